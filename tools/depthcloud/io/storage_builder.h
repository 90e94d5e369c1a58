// Builds a StorageNode tree from a parser's events, and holds the bounds a
// camera file must keep whatever the parser accepts: nesting of at most
// kMaxStorageNesting levels, map keys that are text and appear once.
#ifndef DEPTHCLOUD_TOOL_STORAGE_BUILDER_H
#define DEPTHCLOUD_TOOL_STORAGE_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "io/storage_tree.h"

namespace depthcloud::tool {

class StorageBuilder {
 public:
  explicit StorageBuilder(StorageNode& root) : root_(root) {}

  // Each returns "" or the reason to stop the parse at.
  std::string open(StorageNode::Kind kind, uint64_t line);
  std::string close();
  // A key of the innermost open map (JSON, XML: keys are events of their own).
  std::string key(std::string name, uint64_t line);
  // A scalar; where the innermost open map waits for a key, it is that key
  // (YAML: keys are nodes like any other).
  std::string scalar(StorageNode node);

  // The depth of the innermost open map or sequence, 0 at the top.
  int depth() const { return static_cast<int>(stack_.size()); }

 private:
  struct Open {
    StorageNode node;
    bool has_key = false;
  };
  std::string add(StorageNode node);

  StorageNode& root_;
  std::vector<Open> stack_;
  bool have_root_ = false;
};

}  // namespace depthcloud::tool

#endif
