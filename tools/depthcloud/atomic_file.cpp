/*
 * Writes an output through a temporary file beside it and renames that onto the target at the end.
 * An AtomicFile goes through open, writes to stream, finish and publish in that order; publish
 * refuses to run before finish has succeeded. A failure once the temporary exists ends in discard,
 * which closes and removes it, as does the destructor. The temporary also holds a cleanup slot
 * from its creation until it is renamed or removed.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "paths.h"
#include "temp_cleanup.h"

namespace depthcloud::tool {

namespace {

mode_t g_new_file_mode = 0644;

}  // namespace

// The umask can only be read by setting it, so it is changed and put back at once. A mask of 027
// gives new files mode 0640.
void remember_umask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  g_new_file_mode = static_cast<mode_t>(0666 & ~mask);
}

// stat follows symbolic links, so a link and its target get the same id. On failure id is left as
// it was.
bool file_id_of(const std::string& path, FileId& id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  return true;
}

AtomicFile::~AtomicFile() { discard(); }

// May run at any stage and more than once. The slot is given up only after the unlink, so the name
// stays registered while the file exists.
void AtomicFile::discard() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
  unregister_temporary(cleanup_slot_);
  cleanup_slot_ = -1;
  finished_ = false;
}

std::string AtomicFile::open(const std::string& target, const std::vector<FileId>& inputs) {
  discard();
  target_ = target;
  if (target.empty() || target.back() == '/') return "not a file name";
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "is a directory, cannot write a file there";
    for (const FileId& input : inputs) {
      if (input.device == st.st_dev && input.inode == st.st_ino) return "is an input, refusing to overwrite it";
    }
  }
  const std::string folder = folder_of(target);
  std::string pattern = folder + "/.depthcloud-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // Room for the name first: keeping it must not fail once the file exists,
  // or nothing would remove it.
  temp_.reserve(pattern.size());
  const int fd = make_registered_temporary(name.data(), cleanup_slot_);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return "cannot write: no such folder";
    if (err == ENOTDIR) return "cannot write: " + folder + " is not a folder";
    return std::string("cannot write: ") + std::strerror(err);
  }
  temp_ = name.data();
  if (::fchmod(fd, g_new_file_mode) != 0 || (stream_ = ::fdopen(fd, "wb")) == nullptr) {
    // Saved first, because close and discard may change errno.
    const int err = errno;
    ::close(fd);
    discard();
    return std::string("cannot write: ") + std::strerror(err);
  }
  static_cast<void>(std::setvbuf(stream_, nullptr, _IOFBF, 1 << 20));
  return "";
}

std::string AtomicFile::finish() {
  if (stream_ == nullptr) return "cannot write: not open";
  int err = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) err = errno != 0 ? errno : EIO;
  // EINVAL means the file cannot be synced at all, which is not a write error.
  if (err == 0 && ::fsync(::fileno(stream_)) != 0 && errno != EINVAL) err = errno;
  if (std::fclose(stream_) != 0 && err == 0) err = errno != 0 ? errno : EIO;
  // Cleared before discard can run, which would otherwise close the stream twice.
  stream_ = nullptr;
  if (err != 0) {
    discard();
    return std::string("cannot write: ") + std::strerror(err);
  }
  finished_ = true;
  return "";
}

std::string AtomicFile::publish() {
  if (!finished_) return "cannot write: not finished";
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    discard();
    return std::string("cannot write: ") + std::strerror(err);
  }
  // Renamed first, forgotten after: a signal in between unlinks a name that
  // no longer exists, never the published file.
  temp_.clear();
  unregister_temporary(cleanup_slot_);
  cleanup_slot_ = -1;
  finished_ = false;
  return "";
}

}  // namespace depthcloud::tool
