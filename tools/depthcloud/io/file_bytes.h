// Whole-file reads with a reason a user understands when they fail.
#ifndef DEPTHCLOUD_TOOL_FILE_BYTES_H
#define DEPTHCLOUD_TOOL_FILE_BYTES_H

#include <cstdint>
#include <string>
#include <vector>

namespace depthcloud::tool {

// Files larger than this are refused before reading: no depth frame or camera
// file of a real camera comes close.
constexpr uint64_t kMaxInputFileBytes = uint64_t{1} << 30;

// Reads the whole regular file at `path` into `bytes`, refusing one of more
// than `max_bytes` before reading it. Returns "" on success, else the reason
// ("no such file", "is a directory", "empty file", ...).
std::string read_file_bytes(const std::string& path, std::vector<uint8_t>& bytes,
                            uint64_t max_bytes = kMaxInputFileBytes);

// The same, as text, for the readers of camera, pose and trajectory files.
std::string read_file_text(const std::string& path, std::string& text, uint64_t max_bytes = kMaxInputFileBytes);

}  // namespace depthcloud::tool

#endif
