// YAML camera files through yaml-cpp's event parser: one document, read into
// the tree as the events arrive, so that a file nested too deep is stopped at
// the 17th level instead of being parsed first.
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <exception>
#include <sstream>
#include <utility>

#include "io/storage_builder.h"
#include "io/storage_tree.h"

namespace depthcloud::tool {

namespace {

// Thrown out of a handler to stop yaml-cpp where it is; caught below.
struct Refusal {
  std::string reason;
};

uint64_t line_of(const YAML::Mark& mark) { return mark.line < 0 ? 1 : static_cast<uint64_t>(mark.line) + 1; }

class TreeHandler : public YAML::EventHandler {
 public:
  explicit TreeHandler(StorageNode& root) : builder_(root) {}

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t) override {
    StorageNode node;
    node.line = line_of(mark);
    check(builder_.scalar(std::move(node)));
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override {
    // An alias repeats a node: a few bytes could stand for gigabytes.
    throw Refusal{at_line(line_of(mark), "aliases (*name) have no place in a camera file")};
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t, const std::string& value) override {
    StorageNode node;
    node.line = line_of(mark);
    node.text = value;
    node.quoted = tag == "!";  // yaml-cpp's tag for a quoted scalar without one of its own
    node.base64 = tag == "tag:yaml.org,2002:binary";
    check(builder_.scalar(std::move(node)));
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    check(builder_.open(StorageNode::Kind::kSequence, line_of(mark)));
  }
  void OnSequenceEnd() override { check(builder_.close()); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    check(builder_.open(StorageNode::Kind::kMap, line_of(mark)));
  }
  void OnMapEnd() override { check(builder_.close()); }

 private:
  static void check(std::string reason) {
    if (!reason.empty()) throw Refusal{std::move(reason)};
  }
  StorageBuilder builder_;
};

// A second document is refused at its first event, before it is parsed.
class SecondDocument : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark& mark) override {
    throw Refusal{at_line(line_of(mark), "a second YAML document; a camera file holds one")};
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

}  // namespace

std::string parse_yaml_storage(const std::string& text, StorageNode& root) {
  root = StorageNode{};
  try {
    std::istringstream in(text);
    YAML::Parser parser(in);
    TreeHandler handler(root);
    // Never a loop over documents: yaml-cpp 0.7 finds endless empty ones in
    // some inputs ("",""). One more call tells whether another one follows.
    if (!parser.HandleNextDocument(handler)) return "";
    if (root.kind != StorageNode::Kind::kMap) return "";  // the caller names what a camera file is
    SecondDocument second;
    parser.HandleNextDocument(second);
    return "";
  } catch (const Refusal& refusal) {
    root = StorageNode{};
    return refusal.reason;
  } catch (const YAML::DeepRecursion& e) {
    root = StorageNode{};
    return too_deep(line_of(e.mark));
  } catch (const YAML::Exception& e) {
    root = StorageNode{};
    return at_line(line_of(e.mark), "not valid YAML: " + e.msg);
  }
}

}  // namespace depthcloud::tool
