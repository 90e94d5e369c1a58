// Both functions allocate nothing, on accepted and refused calls alike, and
// keep their promises when every N-th allocation fails: the conversion gives
// the full cloud or 101 with the buffer untouched, the alignment the full
// transform or the buffer exactly as it was. The counter is armed exactly
// around each call, never around GoogleTest's own work.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "allocation_hooks.h"
#include "depthcloud.h"
#include "fixtures.h"
#include "reference.h"

namespace {

using allocation_hooks::Scope;

const CameraIntrinsics kCamera = {570.3422, 319.5, 570.3422, 239.5};

// One conversion call: the frame it hands over and the status it must get.
struct ConvertCase {
  std::string name;
  int32_t width;
  int32_t height;
  int32_t format;
  bool null_image, null_intrinsics, null_samples, null_points;
  int32_t status;
  std::vector<uint16_t> samples;  // at least one, so a refused call still gets a real buffer
};

std::vector<ConvertCase> convert_cases() {
  std::vector<ConvertCase> cases = {
      {"null image", 4, 4, 2, true, false, false, false, 101, {}},
      {"bad format", 4, 4, 1, false, false, false, false, 102, {}},
      {"null intrinsics", 4, 4, 2, false, true, false, false, 101, {}},
      {"null samples", 4, 4, 2, false, false, true, false, 101, {}},
      {"null points", 4, 4, 2, false, false, false, true, 101, {}},
      {"zero width", 0, 4, 2, false, false, false, false, 0, {}},
      {"both negative", -3, -5, 2, false, false, false, false, 0, {}},
      {"INT32_MIN", INT32_MIN, INT32_MIN, 2, false, false, false, false, 0, {}},
  };
  for (const fixtures::Shape& s : fixtures::shapes())
    cases.push_back({std::to_string(s.width) + "x" + std::to_string(s.height),
                     s.width,
                     s.height,
                     2,
                     false,
                     false,
                     false,
                     false,
                     0,
                     {}});
  uint32_t seed = 1;
  for (ConvertCase& c : cases)
    c.samples = fixtures::depth_frame(c.width > 0 ? c.width : 1, c.height > 0 ? c.height : 1, seed++);
  return cases;
}

size_t pixels(int32_t width, int32_t height) {
  return width > 0 && height > 0 ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0;
}

// Runs one conversion with the counter armed around the call alone.
struct ConvertRun {
  int32_t status;
  long allocations;
  std::vector<float> before, after;
};

ConvertRun run_convert(const ConvertCase& c, long fail_every) {
  ConvertRun run;
  run.after.assign(pixels(c.width, c.height) * 3 + 1, -7.0f);
  run.before = run.after;
  const DepthImage image = {c.width, c.height, c.format, c.null_samples ? nullptr : c.samples.data()};
  const DepthImage* image_arg = c.null_image ? nullptr : &image;
  const CameraIntrinsics* camera_arg = c.null_intrinsics ? nullptr : &kCamera;
  float* points_arg = c.null_points ? nullptr : run.after.data();
  {
    const Scope scope(fail_every);
    run.status = CvtDepthImg2PCLData(image_arg, camera_arg, points_arg);
    run.allocations = scope.allocations();
  }
  return run;
}

// The interposer must see allocations made inside other shared libraries,
// or a count of zero would prove nothing.
TEST(AllocationHooks, CountAndFailAllocationsOfSharedLibraries) {
  long counted;
  {
    const Scope scope;
    const cv::Mat m(64, 64, CV_8UC1);  // OpenCV's aligned allocator, inside libopencv_core
    void* volatile p = std::malloc(16);
    std::free(p);
    counted = scope.allocations();
  }
  EXPECT_GE(counted, 2);

  // Results are kept and checked once the scope is closed: GoogleTest
  // allocates too, and would fail under it.
  void* malloc_result;
  bool opencv_threw = false, new_threw = false;
  long failed;
  {
    const Scope failing(1);
    malloc_result = std::malloc(16);
    try {
      const cv::Mat m(64, 64, CV_8UC1);
    } catch (...) {  // cv::Exception, or std::bad_alloc while building it
      opencv_threw = true;
    }
    try {
      int* volatile array = new int[4];  // volatile: keeps the pair from being elided
      delete[] array;
    } catch (const std::bad_alloc&) {
      new_threw = true;
    }
    failed = failing.failures();
  }
  EXPECT_EQ(malloc_result, nullptr);
  EXPECT_TRUE(opencv_threw);
  EXPECT_TRUE(new_threw);
  EXPECT_GE(failed, 3);
}

TEST(Allocations, ConvertAllocatesNothing) {
  for (const ConvertCase& c : convert_cases()) {
    SCOPED_TRACE(c.name);
    const ConvertRun run = run_convert(c, 0);
    EXPECT_EQ(run.allocations, 0);
    EXPECT_EQ(run.status, c.status);
  }
}

// With every N-th allocation failing, for every N up to one past the count
// (N = 1 fails them all), each call gives its full result or refuses cleanly.
TEST(Allocations, ConvertKeepsItsPromisesWhenAllocationsFail) {
  for (const ConvertCase& c : convert_cases()) {
    SCOPED_TRACE(c.name);
    const long count = run_convert(c, 0).allocations;
    for (long every = 1; every <= count + 1; ++every) {
      SCOPED_TRACE(::testing::Message() << "every " << every << "-th allocation fails");
      const ConvertRun run = run_convert(c, every);
      EXPECT_TRUE(run.status == c.status || (run.status == DEPTHCLOUD_STATUS_FAILED && c.status == 0)) << run.status;
      const size_t n = pixels(c.width, c.height);
      if (run.status == DEPTHCLOUD_STATUS_OK && n != 0 && !c.null_points) {
        EXPECT_TRUE(fixtures::same_bits(reference::convert(c.samples, c.width, c.height, kCamera), run.after.data()));
        EXPECT_EQ(run.after.back(), -7.0f) << "written past the cloud";
      } else {
        EXPECT_EQ(fixtures::first_difference(run.before.data(), run.after.data(), run.after.size()), -1);
      }
      // Nothing to fail today: every allocation failing still gives the full result.
      if (count == 0) {
        EXPECT_EQ(run.status, c.status);
      }
    }
  }
}

struct AlignCase {
  std::string name;
  int32_t width;
  int32_t height;
  bool null_rotation, null_translation, null_points;
};

std::vector<AlignCase> align_cases() {
  std::vector<AlignCase> cases = {
      {"null rotation", 4, 4, true, false, false},    {"null translation", 4, 4, false, true, false},
      {"null points", 4, 4, false, false, true},      {"zero height", 4, 0, false, false, false},
      {"both negative", -3, -5, false, false, false}, {"INT32_MIN", INT32_MIN, INT32_MIN, false, false, false},
  };
  for (const fixtures::Shape& s : fixtures::shapes())
    cases.push_back({std::to_string(s.width) + "x" + std::to_string(s.height), s.width, s.height, false, false, false});
  return cases;
}

struct AlignRun {
  long allocations;
  std::vector<float> before, after;
};

AlignRun run_align(const AlignCase& c, const fixtures::Transform& tf, uint32_t seed, long fail_every) {
  AlignRun run;
  // Refused calls get a small cloud, so that a stray write still shows.
  const size_t n = pixels(c.width, c.height);
  run.after = fixtures::point_cloud(n != 0 ? n : 4, seed);
  run.after.push_back(-7.0f);
  run.before = run.after;
  {
    const Scope scope(fail_every);
    DualCameraDataAlign(c.width, c.height, c.null_rotation ? nullptr : tf.R, c.null_translation ? nullptr : tf.t,
                        c.null_points ? nullptr : run.after.data());
    run.allocations = scope.allocations();
  }
  return run;
}

TEST(Allocations, AlignAllocatesNothing) {
  const fixtures::Transform tf = fixtures::transforms()[4];
  uint32_t seed = 1;
  for (const AlignCase& c : align_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_align(c, tf, seed++, 0).allocations, 0);
  }
}

TEST(Allocations, AlignKeepsItsPromisesWhenAllocationsFail) {
  const fixtures::Transform tf = fixtures::transforms()[4];
  uint32_t seed = 1;
  for (const AlignCase& c : align_cases()) {
    SCOPED_TRACE(c.name);
    const long count = run_align(c, tf, seed, 0).allocations;
    const bool accepted = pixels(c.width, c.height) != 0 && !c.null_rotation && !c.null_translation && !c.null_points;
    for (long every = 1; every <= count + 1; ++every) {
      SCOPED_TRACE(::testing::Message() << "every " << every << "-th allocation fails");
      const AlignRun run = run_align(c, tf, seed, every);
      std::vector<float> transformed(run.before.begin(), run.before.end() - 1);
      reference::align(transformed, tf.R, tf.t);
      transformed.push_back(-7.0f);
      const bool as_before = fixtures::first_difference(run.before.data(), run.after.data(), run.after.size()) < 0;
      const bool as_reference = fixtures::first_difference(transformed.data(), run.after.data(), run.after.size()) < 0;
      if (!accepted) {
        EXPECT_TRUE(as_before) << "a refused call changed the cloud";
      } else if (count == 0) {
        EXPECT_TRUE(as_reference) << "nothing to fail, yet the cloud is not the transform";
      } else {
        EXPECT_TRUE(as_before || as_reference) << "the cloud is half-transformed";
      }
    }
    ++seed;
  }
}

}  // namespace
