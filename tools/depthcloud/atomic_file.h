// Output files that appear complete or not at all: the bytes go to a
// temporary file in the target's folder, which is renamed over the target
// only once everything has been written and flushed. The temporary name is
// short and fixed in length, so any name the folder can hold can be written.
#ifndef DEPTHCLOUD_TOOL_ATOMIC_FILE_H
#define DEPTHCLOUD_TOOL_ATOMIC_FILE_H

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace depthcloud::tool {

// Device and inode of a file, to tell whether two names are the same file.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
};
bool file_id_of(const std::string& path, FileId& id);

class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();  // removes the temporary file unless published
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file for `target`. Refuses a target that is one of
  // `inputs` (same device and inode) or a folder. Returns "" or the reason.
  std::string open(const std::string& target, const std::vector<FileId>& inputs);
  std::FILE* stream() const { return stream_; }
  // Flushes, syncs and closes the temporary file; the target is not touched
  // yet, so that files that belong together are published only once all of
  // them are complete. Returns "" or the reason.
  std::string finish();
  // Renames the finished temporary file onto the target. Returns "" or the
  // reason.
  std::string publish();

 private:
  void discard();

  std::string target_;
  std::string temp_;
  std::FILE* stream_ = nullptr;
  bool finished_ = false;
  int cleanup_slot_ = -1;
};

// Call once at start, before any thread: new files get the permissions
// the user's umask allows, as files made by other tools do.
void remember_umask();

}  // namespace depthcloud::tool

#endif
