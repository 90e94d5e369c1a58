// Everything the command prints while frames convert on several threads:
// error lines and summaries, and a progress bar when stderr is a terminal.
#ifndef DEPTHCLOUD_TOOL_PROGRESS_H
#define DEPTHCLOUD_TOOL_PROGRESS_H

#include <cstddef>
#include <mutex>
#include <string>

namespace depthcloud::tool {

class Progress {
 public:
  Progress(size_t total, bool bar);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void error(const std::string& file, const std::string& reason);  // "depthcloud: FILE: REASON"
  void summary(const std::string& line);                           // one line on stdout
  void frame_done();

 private:
  void clear_bar();
  void draw_bar();

  std::mutex mutex_;
  size_t total_;
  size_t done_ = 0;
  bool bar_;
};

}  // namespace depthcloud::tool

#endif
