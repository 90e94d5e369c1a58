// XML camera files through pugixml (a non-recursive parser that takes any
// depth), turned into the tree as OpenCV reads its <opencv_storage> files:
// child elements are a map (a list when all are named "_"), text is one
// scalar or a list of whitespace-separated ones, type_id="binary" marks
// base64 data. The walk stops at the 17th level of elements.
#include <cstdint>
#include <cstring>
#include <exception>
#include <pugixml.hpp>
#include <string>
#include <utility>

#include "io/storage_builder.h"
#include "io/storage_tree.h"

namespace depthcloud::tool {

namespace {

class XmlWalk {
 public:
  explicit XmlWalk(const std::string& text) : text_(text) {}

  uint64_t line_of(ptrdiff_t offset) {
    if (offset < 0) return 1;
    const size_t end = std::min(static_cast<size_t>(offset), text_.size());
    for (; counted_ < end; ++counted_) {
      if (text_[counted_] == '\n') ++line_;
    }
    return line_;
  }

  // The element as a node, its children `depth` levels below the top.
  std::string convert(const pugi::xml_node& element, int depth, StorageNode& out) {
    out = StorageNode{};
    out.line = line_of(element.offset_debug());
    if (depth > kMaxStorageNesting) return too_deep(out.line);
    std::string text;
    bool has_elements = false;
    for (const pugi::xml_node& child : element.children()) {
      if (child.type() == pugi::node_element) {
        has_elements = true;
      } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
        text += child.value();
        text += ' ';
      }
    }
    if (has_elements) {
      if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
        return at_line(out.line, "<" + std::string(element.name()) + "> holds both text and elements");
      }
      return convert_children(element, depth, out);
    }
    if (std::strcmp(element.attribute("type_id").value(), "binary") == 0) {
      out.base64 = true;
      out.text = std::move(text);
      return "";
    }
    return split_text(text, out);
  }

 private:
  std::string convert_children(const pugi::xml_node& element, int depth, StorageNode& out) {
    bool all_items = true;
    for (const pugi::xml_node& child : element.children()) {
      if (child.type() == pugi::node_element && std::strcmp(child.name(), "_") != 0) all_items = false;
    }
    StorageNode node;
    node.kind = all_items ? StorageNode::Kind::kSequence : StorageNode::Kind::kMap;
    node.line = out.line;
    for (const pugi::xml_node& child : element.children()) {
      if (child.type() != pugi::node_element) continue;
      StorageNode item;
      const std::string reason = convert(child, depth + 1, item);
      if (!reason.empty()) return reason;
      if (!all_items) node.keys.emplace_back(child.name());
      node.items.push_back(std::move(item));
    }
    out = std::move(node);
    return repeated_key(out);
  }

  // OpenCV's XML text: values separated by white space, a string with
  // spaces in double quotes. One value is a scalar, several a list.
  static std::string split_text(const std::string& text, StorageNode& out) {
    std::vector<StorageNode> values;
    size_t at = 0;
    while (true) {
      at = text.find_first_not_of(" \t\r\n", at);
      if (at == std::string::npos) break;
      StorageNode value;
      value.line = out.line;
      if (text[at] == '"') {
        const size_t close = text.find('"', at + 1);
        if (close == std::string::npos) return at_line(out.line, "a string without its closing quote");
        value.text = text.substr(at + 1, close - at - 1);
        value.quoted = true;
        at = close + 1;
      } else {
        const size_t end = std::min(text.find_first_of(" \t\r\n", at), text.size());
        value.text = text.substr(at, end - at);
        at = end;
      }
      values.push_back(std::move(value));
    }
    if (values.size() == 1) {
      const uint64_t line = out.line;
      out = std::move(values.front());
      out.line = line;
    } else if (values.size() > 1) {
      out.kind = StorageNode::Kind::kSequence;
      out.items = std::move(values);
    }
    return "";
  }

  const std::string& text_;
  size_t counted_ = 0;
  uint64_t line_ = 1;
};

}  // namespace

std::string parse_xml_storage(const std::string& text, StorageNode& root) {
  root = StorageNode{};
  pugi::xml_document document;
  // Comments, processing instructions and the DOCTYPE are skipped; no
  // entity but XML's five and character references is expanded.
  const pugi::xml_parse_result parsed =
      document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  XmlWalk walk(text);
  if (!parsed) return at_line(walk.line_of(parsed.offset), std::string("not valid XML: ") + parsed.description());
  pugi::xml_node top;
  for (const pugi::xml_node& child : document.children()) {
    if (child.type() != pugi::node_element) continue;
    if (top) return at_line(walk.line_of(child.offset_debug()), "a second top-level element");
    top = child;
  }
  if (!top) return "not valid XML: no element";
  if (std::strcmp(top.name(), "opencv_storage") != 0) {
    return at_line(walk.line_of(top.offset_debug()),
                   "the top-level element is <" + std::string(top.name()) + ">, not <opencv_storage>");
  }
  StorageNode node;
  const std::string reason = walk.convert(top, 1, node);
  if (!reason.empty()) return reason;
  // An empty <opencv_storage> is an empty map, as an empty YAML file is not.
  if (node.kind == StorageNode::Kind::kScalar && node.text.empty() && !node.quoted) {
    node.kind = StorageNode::Kind::kMap;
  }
  root = std::move(node);
  return "";
}

}  // namespace depthcloud::tool
