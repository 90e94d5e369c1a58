/*
 * Assembles a tree from parse events by keeping unfinished maps and sequences on a stack. A closed
 * container is popped and handed to add, which appends it to its parent, or stores it in root_
 * once the stack is empty. In a map has_key alternates: key sets it and the next value clears it,
 * which keeps keys and items paired by index.
 */
#include "io/storage_builder.h"

#include <utility>

namespace depthcloud::tool {

std::string StorageBuilder::open(StorageNode::Kind kind, uint64_t line) {
  if (depth() + 1 > kMaxStorageNesting) return too_deep(line);
  if (!stack_.empty() && stack_.back().node.kind == StorageNode::Kind::kMap && !stack_.back().has_key) {
    return at_line(line, "a key must be text, not a map or a list");
  }
  Open opened;
  opened.node.kind = kind;
  opened.node.line = line;
  stack_.push_back(std::move(opened));
  return "";
}

std::string StorageBuilder::close() {
  if (stack_.empty()) return "the file closes more than it opens";
  StorageNode node = std::move(stack_.back().node);
  const bool dangling_key = stack_.back().has_key;
  stack_.pop_back();
  if (dangling_key) return at_line(node.line, "a key without a value");
  // Repeats are looked for once, when the map is complete, not at each key.
  const std::string repeated = repeated_key(node);
  if (!repeated.empty()) return repeated;
  return add(std::move(node));
}

std::string StorageBuilder::key(std::string name, uint64_t line) {
  if (stack_.empty() || stack_.back().node.kind != StorageNode::Kind::kMap || stack_.back().has_key) {
    return at_line(line, "a key where a value belongs");
  }
  stack_.back().node.keys.push_back(std::move(name));
  stack_.back().has_key = true;
  return "";
}

std::string StorageBuilder::scalar(StorageNode node) {
  if (!stack_.empty() && stack_.back().node.kind == StorageNode::Kind::kMap && !stack_.back().has_key) {
    // Only the text and line carry over: a key keeps no quoted or base64 flag.
    return key(std::move(node.text), node.line);
  }
  return add(std::move(node));
}

std::string StorageBuilder::add(StorageNode node) {
  if (stack_.empty()) {
    if (have_root_) return at_line(node.line, "a second value after the file's top level");
    root_ = std::move(node);
    have_root_ = true;
    return "";
  }
  Open& parent = stack_.back();
  if (parent.node.kind == StorageNode::Kind::kMap) {
    if (!parent.has_key) return at_line(node.line, "a key must be text, not a map or a list");
    // The key now has its value. Left set, the next scalar would be added as a second value
    // instead of becoming a key.
    parent.has_key = false;
  }
  parent.node.items.push_back(std::move(node));
  return "";
}

}  // namespace depthcloud::tool
