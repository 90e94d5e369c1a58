/*
 * Splits and joins path strings, identifies files and output names through the file system, and
 * lists the image files of a folder. The string helpers build on std::filesystem::path, and the
 * extension and stem are taken from what base_name() returns. An output's identity joins that name
 * to its folder's device and inode, so equality and ordering compare places, not spellings.
 * Listing reads a folder's names, filters and sorts them, then appends full paths to the caller's
 * vector.
 */
#include "system/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <tuple>

namespace depthcloud::tool {

namespace {

std::string lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes from 0x80 up are where char is signed.
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

}  // namespace

bool file_id_of(const std::string& path, FileId& id) {
  // stat follows symbolic links, so a link and its target give the same id; on failure `id` is
  // left as it was.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  return true;
}

std::string base_name(const std::string& path) {
  // Trailing slashes go first, since filename() of "a/b/" is empty: "a/b//" becomes "a/b" and
  // gives "b".
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return p;
  return std::filesystem::path(p).filename().string();
}

// std::filesystem already takes ".hidden" as a stem without an extension.
std::string extension_of(const std::string& path) {
  return lower(std::filesystem::path(base_name(path)).extension().string());
}

std::string stem_of(const std::string& path) { return std::filesystem::path(base_name(path)).stem().string(); }

std::string folder_of(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

std::string sibling_path(const std::string& path, const std::string& name) {
  // For a bare name the folder part is empty, and joining to it adds no "./".
  return join_path(std::filesystem::path(path).remove_filename().string(), name);
}

std::string join_path(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}

bool is_directory(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

bool path_exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

FolderEntry folder_entry_of(const std::string& path) {
  FolderEntry entry;
  entry.name = base_name(path);
  const std::string folder = folder_of(path);
  FileId id;
  if (file_id_of(folder, id)) {
    entry.device = id.device;
    entry.inode = id.inode;
  } else {
    // Device and inode stay 0 here, so the path must tell missing folders apart: "./sub//r.png"
    // gives folder "sub", as "sub/r.png" does.
    entry.folder = std::filesystem::path(folder).lexically_normal().string();
  }
  return entry;
}

bool operator==(const FolderEntry& a, const FolderEntry& b) {
  return std::tie(a.device, a.inode, a.folder, a.name) == std::tie(b.device, b.inode, b.folder, b.name);
}

bool operator<(const FolderEntry& a, const FolderEntry& b) {
  return std::tie(a.device, a.inode, a.folder, a.name) < std::tie(b.device, b.inode, b.folder, b.name);
}

namespace {

bool is_frame_name(const std::string& name) {
  const std::string ext = extension_of(name);
  return ext == ".png" || ext == ".tif" || ext == ".tiff";
}

}  // namespace

std::string list_folder(const std::string& folder, bool (*wanted)(const std::string& name),
                        std::vector<std::string>& paths) {
  // opendir, not std::filesystem::directory_iterator: libstdc++'s
  // increment(error_code&) is noexcept, so running out of memory in it ends
  // the process instead of failing the run.
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::string("cannot list folder: ") + std::strerror(errno);
  std::vector<std::string> names;
  try {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name[0] != '.' && wanted(name)) names.push_back(name);
    }
  } catch (...) {
    ::closedir(dir);
    // A DIR* has no destructor, so it is closed before the exception goes on.
    throw;
  }
  ::closedir(dir);
  // readdir promises no order; this one is bytewise, so "f10.png" comes before "f2.png".
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = join_path(folder, name);
    // Links are followed, so a link to a folder is left out too.
    if (!is_directory(path)) paths.push_back(path);
  }
  return "";
}

std::string list_frames(const std::string& folder, std::vector<std::string>& frames) {
  // `frames` may already hold paths from earlier calls, so only growth shows that this folder had
  // any.
  const size_t before = frames.size();
  const std::string error = list_folder(folder, is_frame_name, frames);
  if (!error.empty()) return error;
  return frames.size() == before ? "no .png, .tif or .tiff frames in this folder" : "";
}

}  // namespace depthcloud::tool
