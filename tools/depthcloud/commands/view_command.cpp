/*
 * Reads cloud files one after another, samples their finite points down to the page's budget and
 * writes them as one HTML page. The output is opened first, so a path that cannot be written is
 * reported before any cloud is read. One sampler and one tally run through all the clouds, while
 * each cloud's own data is dropped before the next is read. A cloud that fails is reported and
 * left out, and the others still make the page, but the exit status then says failure.
 */
#include "commands/view_command.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "frames/frame_page.h"
#include "inputs/frame_list.h"
#include "io/cloud_reader.h"
#include "io/cloud_writers.h"
#include "page/page_cloud.h"
#include "page/page_sampler.h"
#include "page/page_writer.h"
#include "system/atomic_file.h"
#include "system/diagnostics.h"
#include "system/paths.h"
#include "system/reporter.h"

namespace depthcloud::tool {

namespace {

// The clouds as the page names them: the paths as given, the first few.
std::string page_name(const std::vector<std::string>& shown) {
  // Six clouds a to f give "a, b, c, d and 2 more"; up to four are all named.
  constexpr size_t kNamed = 4;
  std::string name;
  for (size_t i = 0; i < shown.size() && i < kNamed; ++i) name += (i == 0 ? "" : ", ") + shown[i];
  if (shown.size() > kNamed) name += " and " + std::to_string(shown.size() - kNamed) + " more";
  return name;
}

// Offers the cloud's finite points to the sampler, keyed by (cloud, point);
// "" or why the cloud cannot go into a page.
std::string offer_cloud(uint32_t index, const CloudData& cloud, page::PageSampler& sampler, CloudTally& tally) {
  const uint64_t n = cloud.points();
  // A point's key holds its index in 32 bits. The check stands before the first offer, so a cloud
  // refused here leaves nothing in the sampler or the tally.
  if (n > std::numeric_limits<uint32_t>::max()) return "more points than a page can key";
  static const uint8_t kNoColour[3] = {0, 0, 0};
  for (uint64_t i = 0; i < n; ++i) {
    const float* p = cloud.xyz.data() + 3 * i;
    // Skipped points still use up their index, so a key is the point's place in its cloud and not
    // a count of the finite ones.
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
    // Black only fills the place of a missing colour; run_view clears the page's colours when a
    // cloud shown has none, so it does not reach the page.
    sampler.offer(index, static_cast<uint32_t>(i), p, cloud.rgb.empty() ? kNoColour : cloud.rgb.data() + 3 * i);
    tally.include(p);
    ++tally.valid;
  }
  return "";
}

std::string summary_line(const std::string& output, size_t shown, size_t given, const page::PageCloud& page,
                         const CloudTally& b) {
  char line[400];
  const uint64_t points = page.xyz.size() / 3;
  std::snprintf(line, sizeof line, ": %zu of %zu clouds, %llu of %llu valid points shown, ", shown, given,
                static_cast<unsigned long long>(points), static_cast<unsigned long long>(b.valid));
  // The path is joined as a string and stays out of the fixed buffer, so a long one is not cut
  // short.
  std::string text = output + line;
  if (b.valid == 0) return text + "no bounds (no point)";
  std::snprintf(line, sizeof line, "bounds x %.6g..%.6g y %.6g..%.6g z %.6g..%.6g", static_cast<double>(b.lo[0]),
                static_cast<double>(b.hi[0]), static_cast<double>(b.lo[1]), static_cast<double>(b.hi[1]),
                static_cast<double>(b.lo[2]), static_cast<double>(b.hi[2]));
  return text + line;
}

}  // namespace

int run_view(const CommandLine& o) {
  if (!is_page_name(o.output)) {
    return report_usage_error("the page " + o.output + " must end in .html or .htm", "view");
  }
  std::vector<FileId> inputs;
  std::vector<const std::string*> read;
  for (const std::string& cloud : o.inputs) read.push_back(&cloud);
  note_inputs(read, inputs);
  AtomicFile file;
  const std::string open_error = file.open(o.output, inputs);
  if (!open_error.empty()) return report_file_error(o.output, open_error);

  const uint64_t budget = page_budget(o.html_points);
  // Every point brings a colour; the page keeps them only when every cloud
  // shown has its own.
  page::PageSampler sampler(budget, true);
  std::vector<std::string> shown;
  bool all_coloured = true;
  bool failed = false;
  CloudTally tally;  // the finite points of the clouds shown
  for (size_t i = 0; i < o.inputs.size(); ++i) {
    CloudData cloud;
    std::string error = read_cloud_file(o.inputs[i], cloud);
    // The key uses the cloud's position on the command line, so a cloud that failed earlier does
    // not shift the keys of those after it.
    if (error.empty()) error = offer_cloud(static_cast<uint32_t>(i), cloud, sampler, tally);
    if (!error.empty()) {
      report_file_error(o.inputs[i], error);
      failed = true;
      continue;
    }
    shown.push_back(o.inputs[i]);
    // Reached only by clouds that are shown: one that failed has no say in whether the page is
    // coloured.
    all_coloured = all_coloured && !cloud.rgb.empty();
  }
  if (shown.empty()) return kExitFailed;  // the temporary file goes with `file`

  page::PageCloud page;
  page.name = page_name(shown);
  page.unit = "";  // a cloud file does not say its unit
  std::string error = sampler.fill(page);
  if (error.empty()) {
    if (!all_coloured) page.rgb.clear();
    error = page::write_cloud_page(file.stream(), page);
  }
  // Each step runs only if those before it succeeded, so publish is not reached with a page that
  // is incomplete.
  if (error.empty()) error = file.finish();
  if (error.empty()) error = file.publish();
  if (!error.empty()) return report_file_error(o.output, error);
  if (!o.quiet) {
    std::printf("%s\n", printable(summary_line(o.output, shown.size(), o.inputs.size(), page, tally)).c_str());
  }
  return failed ? kExitFailed : kExitOk;
}

}  // namespace depthcloud::tool
