// Every line the command prints on stderr, in one format ("depthcloud: ..."),
// and while frames convert on several threads: error lines at once,
// summaries in input order, and a progress bar when stderr is a terminal.
#ifndef DEPTHCLOUD_TOOL_REPORTER_H
#define DEPTHCLOUD_TOOL_REPORTER_H

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace depthcloud::tool {

// Exit statuses of the command.
constexpr int kExitOk = 0;      // every frame converted
constexpr int kExitFailed = 1;  // some input or output failed
constexpr int kExitUsage = 2;   // the command line itself is wrong

// Outside a run of frames, each printed at once on the command's stderr.
// "depthcloud: FILE: REASON"; returns kExitFailed.
int report_file_error(const std::string& file, const std::string& reason);
// "depthcloud: warning: FILE: TEXT".
void report_warning(const std::string& file, const std::string& text);
// "depthcloud: MESSAGE (see 'depthcloud COMMAND --help')", COMMAND empty for
// the top level; returns kExitUsage.
int report_usage_error(const std::string& message, const std::string& command);
// "depthcloud: TEXT".
void report_line(const std::string& text);

// A run's error and warning lines as (file, reason), kept instead of printed:
// for a caller (the Python module) that raises or warns with them itself.
struct KeptLines {
  std::vector<std::pair<std::string, std::string>> errors;
  std::vector<std::pair<std::string, std::string>> warnings;
};

// While one lives, what this thread reports outside a run of frames
// (report_file_error, report_warning) is kept in `kept` instead of printed,
// and so are the lines of a Reporter made on this thread without one of its
// own: a caller that runs a command's steps in process keeps all its lines.
class KeepLinesHere {
 public:
  explicit KeepLinesHere(KeptLines& kept);
  ~KeepLinesHere();
  KeepLinesHere(const KeepLinesHere&) = delete;
  KeepLinesHere& operator=(const KeepLinesHere&) = delete;

 private:
  KeptLines* previous_;
};

class Reporter {
 public:
  // With `kept` (or this thread's KeepLinesHere), error and warning lines go
  // there, not to stderr.
  Reporter(size_t total, bool bar, KeptLines* kept = nullptr);
  ~Reporter();  // prints what is still held back, then erases the bar
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  void error(const std::string& file, const std::string& reason);  // "depthcloud: FILE: REASON", at once
  // "depthcloud: warning: FILE: TEXT", the first time only: a batch of frames
  // of one camera would otherwise repeat it for every frame.
  void warn_once(const std::string& file, const std::string& text);
  // Frame `index` (0-based, in input order) is done; `summary` is its line
  // for stdout, or empty. Lines are held until every earlier frame is done, so
  // that two runs over the same inputs print the same lines in the same order.
  void frame_done(size_t index, const std::string& summary);

 private:
  void clear_bar();
  bool redraw_due() const;
  void draw_bar();
  void print_ready_summaries();

  std::mutex mutex_;
  KeptLines* kept_;
  size_t total_;
  size_t done_ = 0;
  bool bar_;
  bool bar_shown_ = false;
  bool warned_ = false;
  std::chrono::steady_clock::time_point last_draw_{};
  size_t next_summary_ = 0;                // the first frame whose line is not out yet
  std::map<size_t, std::string> pending_;  // finished frames after it
};

}  // namespace depthcloud::tool

#endif
