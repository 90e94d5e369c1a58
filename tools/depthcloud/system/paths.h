// File names and folders as the command sees them.
#ifndef DEPTHCLOUD_TOOL_PATHS_H
#define DEPTHCLOUD_TOOL_PATHS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace depthcloud::tool {

std::string base_name(const std::string& path);     // "a/b.depth.png" -> "b.depth.png"
std::string extension_of(const std::string& path);  // -> ".png", lower case; "" if none
std::string stem_of(const std::string& path);       // -> "b.depth"
std::string folder_of(const std::string& path);     // -> "a"; "." for a bare name
// `name` in the folder of `path`, written with the folder as the user typed it:
// ("a/b.png", "b.pose.txt") -> "a/b.pose.txt", ("b.png", ...) -> "b.pose.txt".
std::string sibling_path(const std::string& path, const std::string& name);
// `name` in `folder`, as std::filesystem joins them ("out" or "out/" -> "out/name").
std::string join_path(const std::string& folder, const std::string& name);
bool is_directory(const std::string& path);
bool path_exists(const std::string& path);  // anything, a link followed

// Device and inode of a file, to tell whether two names are the same file.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
};
bool file_id_of(const std::string& path, FileId& id);

// A name in a folder, the folder known by its device and inode (or, when it
// does not exist, by its path made lexically normal): two outputs spelled
// differently ("sub/r.png", "./sub//r.png", "link-to-sub/r.png") are the
// same file when their entries are equal.
struct FolderEntry {
  dev_t device = 0;
  ino_t inode = 0;
  std::string folder;  // only when the folder does not exist
  std::string name;
};
FolderEntry folder_entry_of(const std::string& path);
bool operator==(const FolderEntry& a, const FolderEntry& b);
bool operator<(const FolderEntry& a, const FolderEntry& b);

// Appends the paths of the entries of `folder` (not hidden, not folders)
// whose names `wanted` accepts, sorted by name, not recursing. Returns "" or
// the reason the folder cannot be listed.
std::string list_folder(const std::string& folder, bool (*wanted)(const std::string& name),
                        std::vector<std::string>& paths);

// Appends the .png, .tif and .tiff files of `folder`, sorted by name, not
// recursing. Returns "" or the reason (none found included).
std::string list_frames(const std::string& folder, std::vector<std::string>& frames);

}  // namespace depthcloud::tool

#endif
