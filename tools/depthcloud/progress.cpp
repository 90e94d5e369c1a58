#include "progress.h"

#include <cstdio>

#include "diagnostics.h"

namespace depthcloud::tool {

Progress::Progress(size_t total, bool bar) : total_(total), bar_(bar) {
  if (bar_) draw_bar();
}

Progress::~Progress() {
  if (bar_) clear_bar();
}

void Progress::clear_bar() { std::fputs("\r\033[K", diagnostics()); }

void Progress::draw_bar() {
  constexpr size_t kCells = 30;
  const size_t filled = total_ == 0 ? kCells : done_ * kCells / total_;
  char cells[kCells + 1];
  for (size_t i = 0; i < kCells; ++i) cells[i] = i < filled ? '#' : '-';
  cells[kCells] = '\0';
  std::fprintf(diagnostics(), "\r[%s] %zu/%zu frames", cells, done_, total_);
  std::fflush(diagnostics());
}

void Progress::error(const std::string& file, const std::string& reason) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (bar_) clear_bar();
  std::fprintf(diagnostics(), "depthcloud: %s: %s\n", printable(file).c_str(), printable(reason).c_str());
  if (bar_) draw_bar();
}

void Progress::summary(const std::string& line) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (bar_) clear_bar();
  std::fprintf(stdout, "%s\n", printable(line).c_str());
  std::fflush(stdout);
  if (bar_) draw_bar();
}

void Progress::frame_done() {
  const std::lock_guard<std::mutex> lock(mutex_);
  ++done_;
  if (bar_) draw_bar();
}

}  // namespace depthcloud::tool
