#include "system/reporter.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "system/diagnostics.h"

namespace depthcloud::tool {

namespace {
// A few redraws a second read as smooth; one per frame floods a terminal
// (a batch of 10,000 small frames would write a megabyte of bars).
constexpr std::chrono::milliseconds kRedrawInterval{100};
void print_line(const char* kind, const std::string& file, const std::string& text) {
  std::fprintf(diagnostics(), "depthcloud: %s%s: %s\n", kind, printable(file).c_str(), printable(text).c_str());
}

thread_local KeptLines* kept_here = nullptr;

// Into this thread's KeptLines when it has one; printed when there is none,
// or no memory to keep the line.
void keep_or_print(std::vector<std::pair<std::string, std::string>> KeptLines::*lines, const char* kind,
                   const std::string& file, const std::string& text) {
  if (kept_here != nullptr) {
    try {
      (kept_here->*lines).emplace_back(file, text);
      return;
    } catch (...) {
    }
  }
  print_line(kind, file, text);
}

}  // namespace

KeepLinesHere::KeepLinesHere(KeptLines& kept) : previous_(kept_here) { kept_here = &kept; }
KeepLinesHere::~KeepLinesHere() { kept_here = previous_; }

int report_file_error(const std::string& file, const std::string& reason) {
  keep_or_print(&KeptLines::errors, "", file, reason);
  return kExitFailed;
}

void report_warning(const std::string& file, const std::string& text) {
  keep_or_print(&KeptLines::warnings, "warning: ", file, text);
}

int report_usage_error(const std::string& message, const std::string& command) {
  const std::string help = command.empty() ? "depthcloud --help" : "depthcloud " + command + " --help";
  std::fprintf(diagnostics(), "depthcloud: %s (see '%s')\n", printable(message).c_str(), printable(help).c_str());
  return kExitUsage;
}

void report_line(const std::string& text) { std::fprintf(diagnostics(), "depthcloud: %s\n", printable(text).c_str()); }

Reporter::Reporter(size_t total, bool bar, KeptLines* kept)
    : kept_(kept != nullptr ? kept : kept_here), total_(total), bar_(bar) {
  draw_bar();
}

Reporter::~Reporter() {
  const std::lock_guard<std::mutex> lock(mutex_);
  print_ready_summaries();
  clear_bar();
}

// Erases the bar before a line goes out on either stream; flushed at once,
// since stdout and stderr may be the same terminal.
void Reporter::clear_bar() {
  if (!bar_shown_) return;
  std::fputs("\r\033[K", diagnostics());
  std::fflush(diagnostics());
  bar_shown_ = false;
}

bool Reporter::redraw_due() const {
  return !bar_shown_ || std::chrono::steady_clock::now() - last_draw_ >= kRedrawInterval;
}

void Reporter::draw_bar() {
  if (!bar_) return;
  last_draw_ = std::chrono::steady_clock::now();
  constexpr size_t kCells = 30;
  const size_t filled = total_ == 0 ? kCells : done_ * kCells / total_;
  char cells[kCells + 1];
  for (size_t i = 0; i < kCells; ++i) cells[i] = i < filled ? '#' : '-';
  cells[kCells] = '\0';
  std::fprintf(diagnostics(), "\r[%s] %zu/%zu frames", cells, done_, total_);
  std::fflush(diagnostics());
  bar_shown_ = true;
}

void Reporter::error(const std::string& file, const std::string& reason) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (kept_ != nullptr) {
    kept_->errors.emplace_back(file, reason);
    return;
  }
  clear_bar();
  print_line("", file, reason);
  draw_bar();
}

void Reporter::warn_once(const std::string& file, const std::string& text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (warned_) return;
  warned_ = true;
  if (kept_ != nullptr) {
    kept_->warnings.emplace_back(file, text);
    return;
  }
  clear_bar();
  print_line("warning: ", file, text);
  draw_bar();
}

void Reporter::print_ready_summaries() {
  bool printed = false;
  for (auto it = pending_.begin(); it != pending_.end() && it->first == next_summary_; it = pending_.erase(it)) {
    ++next_summary_;
    if (it->second.empty()) continue;
    if (!printed) clear_bar();
    printed = true;
    std::fprintf(stdout, "%s\n", printable(it->second).c_str());
  }
  if (printed) std::fflush(stdout);
}

void Reporter::frame_done(size_t index, const std::string& summary) {
  const std::lock_guard<std::mutex> lock(mutex_);
  ++done_;
  pending_.emplace(index, summary);
  // Under a bar, lines and redraws go out together a few times a second;
  // without one, each line as soon as its turn comes.
  if (bar_ && done_ != total_ && !redraw_due()) return;
  print_ready_summaries();
  draw_bar();
}

}  // namespace depthcloud::tool
