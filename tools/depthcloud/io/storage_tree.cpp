/*
 * Chooses a parser from the first non-blank character and turns what it throws into a reason,
 * alongside the key lookup and error texts used while building trees.
 */
#include "io/storage_tree.h"

#include <algorithm>
#include <exception>
#include <new>

namespace depthcloud::tool {

const StorageNode* StorageNode::find(const std::string& key) const {
  if (kind != Kind::kMap) return nullptr;
  // The scan relies on keys and items having equal length. The result points into items, so it
  // lasts only while that vector is unchanged.
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return &items[i];
  }
  return nullptr;
}

std::string at_line(uint64_t line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

std::string too_deep(uint64_t line) {
  return at_line(
      line, "nested deeper than " + std::to_string(kMaxStorageNesting) + " levels (camera files nest two or three)");
}

std::string repeated_key(const StorageNode& map) {
  if (map.kind != StorageNode::Kind::kMap) return "";
  // A sorted copy: a map of many keys costs n log n, not n squared.
  std::vector<std::string> sorted = map.keys;
  std::sort(sorted.begin(), sorted.end());
  // Sorting puts equal keys side by side, so comparing neighbours is enough: b, a, b becomes a, b,
  // b.
  const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
  if (twice == sorted.end()) return "";
  return at_line(map.line, "the key '" + *twice + "' appears twice in one map");
}

std::string parse_storage(const std::string& text, StorageNode& root) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  // Empty or all-blank text gives '\0' and so reaches the YAML parser.
  const char lead = first == std::string::npos ? '\0' : text[first];
  try {
    if (lead == '<') return parse_xml_storage(text, root);
    if (lead == '{') return parse_json_storage(text, root);
    return parse_yaml_storage(text, root);
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so its handler must come first to keep its own
    // reason.
    root = StorageNode{};
    return "out of memory while reading the file";
  } catch (const std::exception&) {
    root = StorageNode{};
    return "not a YAML, JSON or XML camera file";
  }
}

}  // namespace depthcloud::tool
