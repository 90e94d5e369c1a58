/*
 * Reads a file whole: opens it, refuses what is not a regular file of 1 to max_bytes bytes, then
 * reads until that size or the end is reached. Failed system calls become worded reasons, and the
 * caller's buffer is left empty on each refusal. The text variant goes through the byte one and
 * copies its result.
 */
#include "io/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace depthcloud::tool {

namespace {

std::string errno_reason(int err) {
  if (err == ENOENT) return "no such file";
  if (err == EISDIR) return "is a directory, not a file";
  if (err == EACCES) return "permission denied";
  return std::strerror(err);
}

// Closes the descriptor on every return after the open; a copy would close the same number twice,
// hence no copying.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() { ::close(fd_); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

// "1 GiB", "1 MiB": the limits are powers of two.
std::string size_text(uint64_t bytes) {
  // Only whole multiples get a unit: 1073741824 gives "1 GiB", 1572864 stays "1572864 bytes".
  if (bytes >= (uint64_t{1} << 30) && bytes % (uint64_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
  if (bytes >= (uint64_t{1} << 20) && bytes % (uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

std::string read_file_bytes(const std::string& path, std::vector<uint8_t>& bytes, uint64_t max_bytes) {
  bytes.clear();
  // Without blocking: opening a FIFO for reading would wait for a writer
  // forever. Regular files ignore the flag; anything else is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno_reason(errno);
  const FdCloser closer(fd);
  struct stat st {};
  // Asks about the open descriptor, not the path, so the checks hold for the very file that is
  // read.
  if (::fstat(fd, &st) != 0) return errno_reason(errno);
  if (S_ISDIR(st.st_mode)) return "is a directory, not a file";
  if (S_ISFIFO(st.st_mode)) return "is a FIFO, not a regular file";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device, not a regular file";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size == 0) return "empty file";
  if (size > max_bytes) return "file too large (over " + size_text(max_bytes) + ")";
  bytes.resize(static_cast<size_t>(size));
  size_t done = 0;
  // One read may return fewer bytes than asked, so done marks where the next piece goes. Bytes
  // appended after fstat are not read.
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string reason = errno_reason(errno);
      bytes.clear();
      return "cannot read: " + reason;
    }
    if (n == 0) break;  // the file shrank while being read
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  if (bytes.empty()) return "empty file";
  return "";
}

std::string read_file_text(const std::string& path, std::string& text, uint64_t max_bytes) {
  text.clear();
  std::vector<uint8_t> bytes;
  const std::string error = read_file_bytes(path, bytes, max_bytes);
  if (error.empty()) text.assign(bytes.begin(), bytes.end());
  return error;
}

}  // namespace depthcloud::tool
