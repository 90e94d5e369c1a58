#include "progress.h"

#include <cstdio>

#include "diagnostics.h"

namespace depthcloud::tool {

namespace {
// A few redraws a second read as smooth; one per frame floods a terminal
// (a batch of 10,000 small frames would write a megabyte of bars).
constexpr std::chrono::milliseconds kRedrawInterval{100};
}  // namespace

Progress::Progress(size_t total, bool bar) : total_(total), bar_(bar) { draw_bar(); }

Progress::~Progress() {
  const std::lock_guard<std::mutex> lock(mutex_);
  print_ready_summaries();
  clear_bar();
}

// Erases the bar before a line goes out on either stream; flushed at once,
// since stdout and stderr may be the same terminal.
void Progress::clear_bar() {
  if (!bar_shown_) return;
  std::fputs("\r\033[K", diagnostics());
  std::fflush(diagnostics());
  bar_shown_ = false;
}

bool Progress::redraw_due() const {
  return !bar_shown_ || std::chrono::steady_clock::now() - last_draw_ >= kRedrawInterval;
}

void Progress::draw_bar() {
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

void Progress::error(const std::string& file, const std::string& reason) {
  const std::lock_guard<std::mutex> lock(mutex_);
  clear_bar();
  std::fprintf(diagnostics(), "depthcloud: %s: %s\n", printable(file).c_str(), printable(reason).c_str());
  draw_bar();
}

void Progress::warn_once(const std::string& file, const std::string& text) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (warned_) return;
  warned_ = true;
  clear_bar();
  std::fprintf(diagnostics(), "depthcloud: warning: %s: %s\n", printable(file).c_str(), printable(text).c_str());
  draw_bar();
}

void Progress::print_ready_summaries() {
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

void Progress::frame_done(size_t index, const std::string& summary) {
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
