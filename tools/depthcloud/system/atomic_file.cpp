#include "system/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "system/paths.h"
#include "system/temp_cleanup.h"

namespace depthcloud::tool {

namespace {

mode_t g_new_file_mode = 0644;

std::string cannot_write(int err) { return std::string("cannot write: ") + std::strerror(err); }

// A new file's mode, or the mode of the regular file it replaces with its
// owner and group where the process may set them. Permissions meant for an
// owner or a group the new file could not keep do not go to its own.
int take_attributes(int fd, const struct stat* previous) {
  if (previous == nullptr) return ::fchmod(fd, g_new_file_mode);
  struct stat now {};
  if (::fstat(fd, &now) != 0) return -1;
  bool owner_kept = now.st_uid == previous->st_uid;
  bool group_kept = now.st_gid == previous->st_gid;
  // Owner before mode: a change of owner clears the set-ID bits.
  if (!owner_kept || !group_kept) {
    if (::fchown(fd, previous->st_uid, previous->st_gid) == 0) {
      owner_kept = group_kept = true;
    } else if (!group_kept && ::fchown(fd, static_cast<uid_t>(-1), previous->st_gid) == 0) {
      group_kept = true;
    }
  }
  mode_t mode = previous->st_mode & 07777;
  if (!owner_kept) mode &= static_cast<mode_t>(~S_ISUID);
  if (!group_kept) {
    const mode_t others = static_cast<mode_t>((mode & S_IRWXO) << 3);
    mode = static_cast<mode_t>((mode & ~(S_ISGID | S_IRWXG)) | (mode & S_IRWXG & others));
  }
  return ::fchmod(fd, mode);
}

std::vector<char> temporary_pattern(const std::string& target) {
  const std::string pattern = folder_of(target) + "/.depthcloud-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  return name;
}

}  // namespace

void remember_umask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  g_new_file_mode = static_cast<mode_t>(0666 & ~mask);
}

AtomicFile::~AtomicFile() { discard(); }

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
  placed_ = Placed::no;
}

std::string AtomicFile::open(const std::string& target, const std::vector<FileId>& inputs) {
  discard();
  target_ = target;
  if (target.empty() || target.back() == '/') return "not a file name";
  folder_ = folder_of(target);
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "is a directory, cannot write a file there";
    for (const FileId& input : inputs) {
      if (input.device == st.st_dev && input.inode == st.st_ino) return "is an input, refusing to overwrite it";
    }
  }
  // A symbolic link is not followed: the file it names is left alone.
  struct stat previous {};
  const bool replaces = ::lstat(target.c_str(), &previous) == 0 && S_ISREG(previous.st_mode);
  std::vector<char> name = temporary_pattern(target);
  // Room for the name first: keeping it must not fail once the file exists,
  // or nothing would remove it.
  temp_.reserve(name.size());
  const int fd = make_registered_temporary(name.data(), cleanup_slot_);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return "cannot write: no such folder";
    if (err == ENOTDIR) return "cannot write: " + folder_of(target) + " is not a folder";
    return cannot_write(err);
  }
  temp_ = name.data();
  if (take_attributes(fd, replaces ? &previous : nullptr) != 0 || (stream_ = ::fdopen(fd, "wb")) == nullptr) {
    const int err = errno;
    ::close(fd);
    discard();
    return cannot_write(err);
  }
  static_cast<void>(std::setvbuf(stream_, nullptr, _IOFBF, 1 << 20));
  return "";
}

std::string AtomicFile::flush() {
  if (stream_ == nullptr) return "cannot write: not open";
  if (std::fflush(stream_) == 0 && std::ferror(stream_) == 0) return "";
  const int err = errno != 0 ? errno : EIO;
  discard();
  return cannot_write(err);
}

std::string AtomicFile::finish() {
  if (stream_ == nullptr) return "cannot write: not open";
  int err = 0;
  if (std::fflush(stream_) != 0 || std::ferror(stream_) != 0) err = errno != 0 ? errno : EIO;
  if (err == 0 && ::fsync(::fileno(stream_)) != 0 && errno != EINVAL) err = errno;
  if (std::fclose(stream_) != 0 && err == 0) err = errno != 0 ? errno : EIO;
  stream_ = nullptr;
  if (err != 0) {
    discard();
    return cannot_write(err);
  }
  finished_ = true;
  return "";
}

// The new file takes the target's name; the previous one, if any, keeps a
// name of its own until the whole run is published.
int AtomicFile::place() {
  if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
    placed_ = Placed::exchanged;
    // A folder that took the target's name since open() is not ours to move.
    struct stat st {};
    return ::lstat(temp_.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : 0;
  }
  const int err = errno;
  if (err != ENOENT && err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
  if (err != ENOENT) {
    // A filesystem that cannot exchange two names (NFS): the previous file
    // moves aside first.
    std::vector<char> name = temporary_pattern(target_);
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return errno;
    ::close(fd);
    if (::rename(target_.c_str(), name.data()) != 0) {
      const int moved = errno;
      ::unlink(name.data());
      return moved;
    }
    held_ = name.data();
    placed_ = Placed::held_aside;
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return errno;
  if (placed_ == Placed::no) placed_ = Placed::fresh;
  temp_.clear();
  unregister_temporary(cleanup_slot_);
  cleanup_slot_ = -1;
  return 0;
}

std::string AtomicFile::put_back() {
  const Placed placed = placed_;
  placed_ = Placed::no;
  int err = 0;
  if (placed == Placed::exchanged) {
    if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) return "";
    err = errno;
  } else if (placed == Placed::held_aside) {
    if (::rename(held_.c_str(), target_.c_str()) == 0) {
      held_.clear();
      return "";
    }
    err = errno;
  } else if (placed == Placed::fresh) {
    if (::unlink(target_.c_str()) == 0 || errno == ENOENT) return "";
    return target_ + " could not be removed again (" + std::strerror(errno) + ")";
  } else {
    return "";
  }
  // The previous file must outlive the command, under the name it has now.
  std::string& kept = placed == Placed::exchanged ? temp_ : held_;
  const std::string left =
      "the previous " + target_ + " could not be put back (" + std::strerror(err) + ") and is kept as " + kept;
  kept.clear();
  unregister_temporary(cleanup_slot_);
  cleanup_slot_ = -1;
  return left;
}

void AtomicFile::settle() {
  if (placed_ == Placed::exchanged) ::unlink(temp_.c_str());
  if (placed_ == Placed::held_aside) ::unlink(held_.c_str());
  temp_.clear();
  held_.clear();
  unregister_temporary(cleanup_slot_);
  cleanup_slot_ = -1;
  finished_ = false;
  placed_ = Placed::no;
}

std::string AtomicFile::publish() {
  const AtomicFile* failed = nullptr;
  return publish_together({this}, failed);
}

namespace {

// Each folder the files went into, synced once, so that their new names
// outlive a crash as their contents do (finish() synced those). A folder
// the process may not open for reading, or whose filesystem cannot sync a
// folder (EINVAL), is left as it is. Allocates nothing, as the files are in
// place by now. "" or the reason, with `failed` the first file in a folder
// that could not be synced.
std::string sync_folders(const std::vector<AtomicFile*>& files, const AtomicFile*& failed) {
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& folder = files[i]->folder();
    bool seen = false;
    for (size_t j = 0; j < i && !seen; ++j) seen = files[j]->folder() == folder;
    if (seen) continue;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (err != 0 && err != EINVAL) {
      failed = files[i];
      return std::string("cannot write: cannot sync the folder: ") + std::strerror(err);
    }
  }
  return "";
}

}  // namespace

std::string publish_together(const std::vector<AtomicFile*>& files, const AtomicFile*& failed) {
  failed = nullptr;
  for (AtomicFile* file : files) {
    if (!file->finished_) {
      failed = file;
      return "cannot write: not finished";
    }
  }
  const SignalsHeld held;
  size_t placed = 0;
  int err = held.ending() ? EINTR : 0;
  for (; err == 0 && placed < files.size(); ++placed) err = files[placed]->place();
  std::string reason;
  if (err == 0) {
    reason = sync_folders(files, failed);
    if (reason.empty()) {
      for (AtomicFile* file : files) file->settle();
      return "";
    }
  } else {
    // `placed` is one past the file that failed, which may hold a part done.
    failed = files[placed == 0 ? 0 : placed - 1];
    reason = cannot_write(err);
  }
  for (size_t i = placed; i-- > 0;) {
    const std::string left = files[i]->put_back();
    if (!left.empty()) reason += "; " + left;
  }
  for (AtomicFile* file : files) file->discard();
  return reason;
}

}  // namespace depthcloud::tool
