/*
 * Compares translations, the voxel edge and the frames' sample shares with what the samples' unit
 * makes plausible, and reports what looks wrong. median_depth condenses the frames into one depth,
 * translation_looks_tiny holds a length against it, and the warn functions build the text. Strings
 * that need memory are built inside say_quietly, so that these noexcept functions survive a failed
 * allocation.
 */
#include "inputs/unit_checks.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "geometry/cloud_view.h"
#include "system/reporter.h"

namespace depthcloud::tool {

namespace {

double percent(uint64_t part, uint64_t whole) {
  return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

// "the frames' median depth 712 (both in the samples' unit)"
std::string beside_depth(double length, double depth) {
  char text[160];
  std::snprintf(text, sizeof text,
                "%.3g long, under 1/%.0f of the frames' median depth %.0f (both in the samples' unit)", length,
                1.0 / kTinyTranslationShare, depth);
  return text;
}

// A warning that cannot be said for want of memory is left out: it must
// never cost the run its output.
template <typename Say>
void say_quietly(Say say) noexcept {
  try {
    say();
  } catch (...) {
  }
}

}  // namespace

// Fixed-size counters need no allocation, so this can be noexcept, and one pass over them gives
// the median without sorting.
double median_depth(const std::vector<DepthShares>& frames) noexcept {
  // A histogram of the frames' medians, which all lie in the window; 0 is a
  // frame without valid samples, or whose median was not asked for.
  std::array<uint64_t, DEPTHCLOUD_DEPTH_MAX - DEPTHCLOUD_DEPTH_MIN + 1> medians{};
  uint64_t count = 0;
  for (const DepthShares& s : frames) {
    if (!s.counted || s.median_valid < DEPTHCLOUD_DEPTH_MIN || s.median_valid > DEPTHCLOUD_DEPTH_MAX) continue;
    ++medians[s.median_valid - DEPTHCLOUD_DEPTH_MIN];
    ++count;
  }
  uint64_t seen = 0;
  for (size_t i = 0; i < medians.size() && count != 0; ++i) {
    seen += medians[i];
    // The first bin that reaches the half, rounded up, is the lower median: with 4 frames (4 + 1)
    // / 2 is 2, so the second smallest counts; with 5 it is the third.
    if (seen >= (count + 1) / 2) return static_cast<double>(DEPTHCLOUD_DEPTH_MIN + i);
  }
  return 0.0;
}

void warn_of_depth_window(const std::vector<DepthShares>& shares, const std::vector<std::string>& frames) noexcept {
  // shares.size() means no such frame yet. Both vectors must run in the same frame order, as the
  // index found in one names the file in the other.
  size_t first = shares.size();
  size_t others = 0;
  for (size_t i = 0; i < shares.size(); ++i) {
    if (!shares[i].counted || !mostly_outside_window(shares[i])) continue;
    if (first == shares.size()) {
      first = i;
    } else {
      ++others;
    }
  }
  if (first == shares.size()) return;
  const DepthShares& s = shares[first];
  // The four shares are counted as the whole, so the percentages add up to 100 apart from
  // rounding.
  const uint64_t pixels = s.zero + s.below + s.inside + s.above;
  char text[400];
  std::snprintf(text, sizeof text,
                "most of its non-zero samples lie outside the depth window " DEPTHCLOUD_TOOL_DEPTH_WINDOW
                " and make no points: of its %llu pixels %.1f%% are below %d, %.1f%% above %d (the non-zero"
                " samples' median is %u), %.1f%% inside and %.1f%% zero. The window is fixed, in the samples' unit:"
                " convert frames of another unit (0.1 mm, 1/5000 m) to millimetres first",
                static_cast<unsigned long long>(pixels), percent(s.below, pixels), DEPTHCLOUD_DEPTH_MIN,
                percent(s.above, pixels), DEPTHCLOUD_DEPTH_MAX, static_cast<unsigned>(s.median_nonzero),
                percent(s.inside, pixels), percent(s.zero, pixels));
  say_quietly([&] {
    const std::string more = others == 0 ? "" : " (and so do " + std::to_string(others) + " more frames)";
    report_warning(frames[first], text + more);
  });
}

double translation_length(const RigidTransform& t) noexcept {
  // hypot keeps the squares of large or tiny parts from overflowing or vanishing.
  return std::hypot(t.translation[0], t.translation[1], t.translation[2]);
}

bool translation_looks_tiny(double largest, double depth) noexcept {
  // With a depth of 1500 the limit is 15: a translation of 0.8 m read as 0.8 mm is tiny, 20 is
  // not. A depth of 0 (no median) or the -1 of an unposed frame gives false.
  return largest > 0.0 && largest < kTinyTranslationShare * depth;
}

void warn_of_tiny_poses(const std::string& file, double largest, double depth) noexcept {
  say_quietly([&] {
    report_warning(file, "the largest translation of the poses is " + beside_depth(largest, depth) +
                             ": for poses in metres and samples in millimetres give --pose-scale 1000"
                             " (giving --pose-scale, even 1, says the unit is meant)");
  });
}

bool extrinsics_are_checked(const CommandLine& o, const Camera& camera) noexcept {
  return camera.align && !o.extrinsics_scale_given;
}

void warn_of_tiny_extrinsics(const CommandLine& o, const Camera& camera, double depth) noexcept {
  const double length = translation_length(camera.extrinsics.exact);
  if (!extrinsics_are_checked(o, camera) || !translation_looks_tiny(length, depth)) return;
  say_quietly([&] {
    report_warning(o.extrinsics_file, "the translation is " + beside_depth(length, depth) +
                                          ": for T in metres and samples in millimetres give --extrinsics-scale 1000"
                                          " (giving --extrinsics-scale, even 1, says the unit is meant)");
  });
}

void warn_of_small_voxel(double voxel) noexcept {
  // Written as a negation so that NaN returns too. A 5 mm edge given in metres, 0.005, passes on
  // to the warning.
  if (voxel == 0.0 || !(voxel < 1.0)) return;  // 0: no --voxel
  char text[240];
  std::snprintf(text, sizeof text,
                "%g is less than one unit of the samples (a millimetre for most cameras), so hardly any two points"
                " share a cube: give the edge in the samples' unit (--voxel 5 for 5 mm)",
                voxel);
  say_quietly([&] { report_warning("--voxel", text); });
}

}  // namespace depthcloud::tool
