// Output files that appear complete or not at all: the bytes go to a
// temporary file in the target's folder, which takes the target's place
// only once everything has been written and flushed, and the files of one
// run take their places together or not at all. The temporary name is short
// and fixed in length, so any name the folder can hold can be written.
#ifndef DEPTHCLOUD_TOOL_ATOMIC_FILE_H
#define DEPTHCLOUD_TOOL_ATOMIC_FILE_H

#include <cstdio>
#include <string>
#include <vector>

#include "system/paths.h"

namespace depthcloud::tool {

class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();  // removes the temporary file unless published
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file for `target`. Refuses a target that is one of
  // `inputs` (same device and inode) or a folder. A regular file at the
  // target lends the new one its mode, and its owner and group where the
  // process may set them; a symbolic link there is replaced, not followed.
  // Returns "" or the reason.
  std::string open(const std::string& target, const std::vector<FileId>& inputs);
  std::FILE* stream() const { return stream_; }
  const std::string& target() const { return target_; }
  const std::string& folder() const { return folder_; }  // the target's
  // Hands what is buffered to the system, so that a full disk or a file too
  // large is found by the thread that wrote (errno is per thread) before
  // another finishes the file; on failure the file is discarded, as by
  // finish(). Returns "" or the reason.
  std::string flush();
  // Flushes, syncs and closes the temporary file; the target is not touched
  // yet, so that files that belong together are published only once all of
  // them are complete. Returns "" or the reason.
  std::string finish();
  // publish_together() of this file alone.
  std::string publish();

 private:
  friend std::string publish_together(const std::vector<AtomicFile*>& files, const AtomicFile*& failed);
  enum class Placed { no, exchanged, held_aside, fresh };

  void discard();
  int place();             // 0 or the errno
  std::string put_back();  // "" or what is left where
  void settle();

  std::string target_;
  std::string folder_;
  std::string temp_;
  std::string held_;  // the previous file's name while it is held aside
  std::FILE* stream_ = nullptr;
  bool finished_ = false;
  Placed placed_ = Placed::no;
  int cleanup_slot_ = -1;
};

// Puts every finished file in its target's place, or none: when one cannot
// be (a bind-mounted target, an immutable one), those already in place are
// put back and each target holds what it held before. Once all are in place
// each of their folders is synced, once, so that a crash after a successful
// return finds the new files under their names; a folder that cannot be
// synced counts as a file that cannot be put in place. Signals that would end
// the command wait until the files are all in place or all put back. Returns
// "" or the reason, with `failed` the file that could not be published.
std::string publish_together(const std::vector<AtomicFile*>& files, const AtomicFile*& failed);

// Call once at start, before any thread: new files get the permissions
// the user's umask allows, as files made by other tools do.
void remember_umask();

}  // namespace depthcloud::tool

#endif
