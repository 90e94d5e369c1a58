// A camera file as a tree of maps, sequences and scalars, whichever of OpenCV
// FileStorage's syntaxes (YAML, JSON or XML) it was written in. The parsers
// behind it are built for untrusted input; what they accept is bounded here:
// the size of the file and how deep it nests.
#ifndef DEPTHCLOUD_TOOL_STORAGE_TREE_H
#define DEPTHCLOUD_TOOL_STORAGE_TREE_H

#include <cstdint>
#include <string>
#include <vector>

namespace depthcloud::tool {

// Calibration files are a few kilobytes; yaml-cpp needs about 140 times its
// input in memory.
constexpr uint64_t kMaxCameraFileBytes = uint64_t{1} << 20;

// Camera files nest two or three levels (the top-level map, a matrix, its
// data). In XML every element counts, <opencv_storage> being the first.
constexpr int kMaxStorageNesting = 16;

struct StorageNode {
  enum class Kind { kMap, kSequence, kScalar };
  Kind kind = Kind::kScalar;
  std::string text;                // a scalar's text, as written (escapes resolved)
  bool quoted = false;             // a quoted string, never a number
  bool base64 = false;             // OpenCV's base64 data: !!binary, type_id="binary" or "$base64$"
  uint64_t line = 0;               // where the node starts, from 1
  std::vector<std::string> keys;   // a map's keys, in order, each once
  std::vector<StorageNode> items;  // a map's values (keys[i] -> items[i]) or a sequence's items

  // The value under `key` in a map, else nullptr.
  const StorageNode* find(const std::string& key) const;
};

// Each returns "" and fills `root` (of any kind: the caller decides what a
// top level that is not a map means), else a one-line reason, mostly
// "line N: ...". They may throw std::bad_alloc and the parsers' own
// exceptions of other kinds; parse_storage, their one caller, catches them.
std::string parse_yaml_storage(const std::string& text, StorageNode& root);
std::string parse_json_storage(const std::string& text, StorageNode& root);
std::string parse_xml_storage(const std::string& text, StorageNode& root);

// By the first character, as OpenCV tells its formats apart: '<' XML, '{'
// JSON, anything else YAML (with or without its "%YAML:1.0" line). Never
// throws: `root` is left empty on a refusal.
std::string parse_storage(const std::string& text, StorageNode& root);

// The reasons the parsers share.
std::string at_line(uint64_t line, const std::string& what);
std::string too_deep(uint64_t line);
// "" unless a map gives one key twice (which of the two would count differs
// from reader to reader).
std::string repeated_key(const StorageNode& map);

}  // namespace depthcloud::tool

#endif
