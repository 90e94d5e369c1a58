// depthcloud's benchmark: both jobs at 640x480, 1280x720 and 1920x1080, on an
// all-valid frame, a frame with a quarter of its pixels invalid, and real
// frames when the data folder is there. Each job is timed as its rooflines,
// its literal implementation, every kernel path this CPU runs, the shipped
// entry point and the peers found at build time. bench/make_report.py turns
// the JSON output into ratios to the roofline of the same run.
//
// Names are job/frame/size/implementation. Extra flag: --real_dir=PATH.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if defined(DEPTHCLOUD_BENCH_HAVE_IMGCODECS)
#  include <opencv2/imgcodecs.hpp>
#endif

#include "allocation_counter.h"
#include "depthcloud.h"
#include "jobs.h"
#include "kernels/kernels.h"

namespace {

namespace detail = depthcloud::detail;

// The name() text, such as 1280x720, becomes the size part of every benchmark name, between the
// frame and the implementation.
struct Size {
  int width, height;
  std::string name() const { return std::to_string(width) + "x" + std::to_string(height); }
};

struct Frame {
  std::string name;
  Size size;
  std::vector<std::uint16_t> samples;
  bench::Camera camera;
};

// Depth-to-colour extrinsics of an F200-class camera, in mm.
const bench::Rigid kRigid = {{0.999997556f, 0.00112038769f, -0.00188242714f, -0.00110958668f, 0.999982953f,
                              0.00572911976f, 0.00188881392f, -0.0057270173f, 0.999981821f},
                             {25.7000010f, -0.7332635f, 4.27287677f}};

// Both focal lengths grow with the width alone, which keeps fx equal to fy when the aspect ratio
// changes. At 1280x720 the scale is 2, so fx and fy are 1140.6844, cx is 639.5 and cy is 359.5,
// the middle of a pixel grid counted from 0.
bench::Camera camera_for(Size s) {
  const double scale = s.width / 640.0;
  return {570.3422 * scale, s.width / 2.0 - 0.5, 570.3422 * scale, s.height / 2.0 - 0.5};
}

// Valid depths everywhere, or with a share of pixels (scattered) outside the window.
Frame synthetic(Size s, double invalid_share, std::uint32_t seed) {
  // A fixed seed makes the frame repeat from run to run, so timings of the same build compare
  // equal input.
  std::mt19937 rng(seed);
  // Both ends are included, which matches the window literal_convert tests: 200 and 1500 count as
  // valid.
  std::uniform_int_distribution<int> depth(200, 1500);
  std::bernoulli_distribution invalid(invalid_share);
  // Only a share of exactly 0.0 is named valid; every other share gets the name invalid25, so a
  // new share needs a name of its own here. The samples start empty and are sized next.
  Frame f{invalid_share == 0.0 ? "valid" : "invalid25", s, {}, camera_for(s)};
  f.samples.resize(static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height));
  // One draw decides whether the pixel is invalid, a second picks its value. An invalid pixel is 0
  // or 3000 with equal chance, so both sides of the window are exercised.
  for (auto& d : f.samples)
    d = invalid(rng) ? static_cast<std::uint16_t>(rng() % 2 == 0 ? 0 : 3000) : static_cast<std::uint16_t>(depth(rng));
  return f;
}

std::vector<Frame> real_frames(const std::string& dir) {
  std::vector<Frame> frames;
#if defined(DEPTHCLOUD_BENCH_HAVE_IMGCODECS)
  // The fields follow Camera's order, fx, cx, fy, cy, not the more usual fx, fy, cx, cy.
  const bench::Camera f200 = {615.1951904296875, 298.44268798828125, 615.19525146484375, 247.51919555664062};
  const bench::Camera primesense = {525.0, 319.5, 525.0, 239.5};
  const struct {
    const char* file;
    bench::Camera camera;
  } known[] = {{"apc-f200-015", f200},
               {"apc-f200-113", f200},
               {"apc-f200-scene0-000", f200},
               {"apc-f200-scene0-010", f200},
               {"person-primesense", primesense},
               {"tum", primesense}};
  for (const auto& k : known) {
    // IMREAD_UNCHANGED keeps the 16-bit samples; the default flag would convert to 8-bit colour
    // and the type test below would drop the frame.
    const cv::Mat img = cv::imread(dir + "/" + k.file + ".depth.png", cv::IMREAD_UNCHANGED);
    // A file that is missing or unreadable comes back as an empty image and is skipped, so a
    // partial data folder still yields the frames it has. Continuity matters because the copy
    // below reads all img.total() samples as one run, without row padding.
    if (img.empty() || img.type() != CV_16UC1 || !img.isContinuous()) continue;
    Frame f{std::string("real-") + k.file, {img.cols, img.rows}, {}, k.camera};
    f.samples.assign(img.ptr<std::uint16_t>(), img.ptr<std::uint16_t>() + img.total());
    frames.push_back(std::move(f));
  }
#else
  (void)dir;
#endif
  return frames;
}

// Buffers shared by the benchmarks of one frame; every call reuses them.
struct Case {
  Frame frame;
  std::vector<float> points;  // conversion output
  std::vector<float> cloud;   // alignment input, rewritten in place
  std::vector<float> spare;   // a second cloud for out-of-place transforms
  // Pixels of the frame, and also points of each cloud; the float buffers hold three times as many
  // elements.
  std::uint64_t count() const { return frame.samples.size(); }
};

// Items are pixels times iterations, so the reported item rate reads as pixels (or points) per
// second.
void finish(benchmark::State& state, const Case& c) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(c.count()));
}

// Every case also reports its allocations per call (allocs_per_call).
template <class F>
void add(const std::string& name, const std::shared_ptr<Case>& c, F body) {
  // The body runs only later, from RunSpecifiedBenchmarks, so the lambda holds its own shared_ptr:
  // the Case must outlive the register function that passed it in.
  benchmark::RegisterBenchmark(name.c_str(),
                               [c, body](benchmark::State& state) {
                                 const long long before = bench::allocations();
                                 for (auto _ : state) {
                                   body(*c);
                                   // Makes the compiler assume the written buffers are read, so it
                                   // cannot drop the stores being timed.
                                   benchmark::ClobberMemory();
                                 }
                                 const long long made = bench::allocations() - before;
                                 finish(state, *c);
                                 // Without the interposed allocator the difference is 0 whatever
                                 // the body did, so the counter is left out rather than shown as a
                                 // real zero.
                                 if (bench::counting_allocations()) {
                                   state.counters["allocs_per_call"] =
                                       static_cast<double>(made) / static_cast<double>(state.iterations());
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

void register_convert(const std::shared_ptr<Case>& c) {
  const std::string prefix = "convert/" + c->frame.name + "/" + c->frame.size.name() + "/";
  const int w = c->frame.size.width, h = c->frame.size.height;
  add(prefix + "roofline-avx2", c,
      [](Case& k) { bench::roofline_convert(k.frame.samples.data(), k.points.data(), k.count()); });
  add(prefix + "roofline-avx2-prefetch", c,
      [](Case& k) { bench::roofline_convert_prefetch(k.frame.samples.data(), k.points.data(), k.count()); });
  // Running AVX-512 instructions on a CPU without them raises an illegal instruction fault, so
  // these rows are registered only after the check.
  if (detail::path_supported(detail::Path::avx512)) {
    add(prefix + "roofline-avx512", c,
        [](Case& k) { bench::roofline_convert_avx512(k.frame.samples.data(), k.points.data(), k.count()); });
    add(prefix + "roofline-avx512-prefetch", c,
        [](Case& k) { bench::roofline_convert_avx512_prefetch(k.frame.samples.data(), k.points.data(), k.count()); });
  }
  add(prefix + "literal", c,
      [w, h](Case& k) { bench::literal_convert(k.frame.samples.data(), k.points.data(), w, h, k.frame.camera); });
  const auto add_kernel = [&](const std::string& name, detail::ConvertFn fn) {
    // fn, w and h are copied because the body runs after this function has returned. The
    // parameters are made inside the body, so their cost is part of the timed call, as it is for a
    // caller who passes plain intrinsics.
    add(prefix + name, c, [fn, w, h](Case& k) {
      const bench::Camera& cam = k.frame.camera;
      fn(k.frame.samples.data(), k.points.data(), static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h),
         detail::make_convert_params(cam.fx, cam.cx, cam.fy, cam.cy));
    });
  };
  for (const detail::Path p : detail::kAllPaths) {
    if (detail::path_supported(p)) add_kernel(detail::path_name(p), detail::convert_kernel(p));
  }
#if defined(DEPTHCLOUD_X86_KERNELS)
  // The quotient method the AVX-512 path does not take, for the comparison.
  if (detail::path_supported(detail::Path::avx512)) add_kernel("avx512-divide", &detail::convert_avx512_divide);
#endif
  add(prefix + "shipped", c, [w, h](Case& k) {
    const DepthImage image = {w, h, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16, k.frame.samples.data()};
    const CameraIntrinsics intr = {k.frame.camera.fx, k.frame.camera.cx, k.frame.camera.fy, k.frame.camera.cy};
    benchmark::DoNotOptimize(CvtDepthImg2PCLData(&image, &intr, k.points.data()));
  });
  for (const bench::PeerFactory& peer : bench::available_peers()) {
    // A null factory marks a peer that does not do this job; opencv-rgbd, for one, has no
    // alignment.
    if (peer.make_convert == nullptr) continue;
    // The peer is built once at registration, outside the timing, and the shared_ptr takes over
    // the object the factory made with new. It may keep a pointer to the samples, so that vector
    // must not be resized afterwards; add() keeps the Case alive alongside it.
    std::shared_ptr<bench::Peer> run(peer.make_convert(c->frame.samples.data(), w, h, c->frame.camera));
    add(prefix + peer.name, c, [run](Case&) { run->run(); });
  }
}

void register_align(const std::shared_ptr<Case>& c) {
  const std::string prefix = "align/" + c->frame.name + "/" + c->frame.size.name() + "/";
  const int w = c->frame.size.width, h = c->frame.size.height;
  // The in-place jobs do not restore the cloud: each iteration, and each later job, starts from
  // the points the one before it left. These rows compare time, not values.
  add(prefix + "roofline-avx2", c, [](Case& k) { bench::roofline_align(k.cloud.data(), k.count()); });
  add(prefix + "roofline-avx2-prefetch", c, [](Case& k) { bench::roofline_align_prefetch(k.cloud.data(), k.count()); });
  if (detail::path_supported(detail::Path::avx512)) {
    add(prefix + "roofline-avx512", c, [](Case& k) { bench::roofline_align_avx512(k.cloud.data(), k.count()); });
    add(prefix + "roofline-avx512-prefetch", c,
        [](Case& k) { bench::roofline_align_avx512_prefetch(k.cloud.data(), k.count()); });
  }
  add(prefix + "literal", c, [w, h](Case& k) { bench::literal_align(k.cloud.data(), w, h, kRigid); });
  add(prefix + "cv-transform-in-place", c,
      [w, h](Case& k) { bench::opencv_transform_in_place(k.cloud.data(), w, h, kRigid); });
  add(prefix + "cv-transform-out-of-place", c,
      [w, h](Case& k) { bench::opencv_transform_out_of_place(k.cloud.data(), k.spare.data(), w, h, kRigid); });
  detail::AlignParams params;
  for (int i = 0; i < 3; ++i) {
    // Packs the 3x4 matrix row by row with the translation as fourth column. For i = 1, R[3..5] go
    // to m[4..6] and t[1] goes to m[7].
    for (int j = 0; j < 3; ++j) params.m[4 * i + j] = kRigid.R[3 * i + j];
    params.m[4 * i + 3] = kRigid.t[i];
  }
  for (const detail::Path p : detail::kAllPaths) {
    if (!detail::path_supported(p)) continue;
    const detail::AlignFn fn = detail::align_kernel(p);
    // Unlike the conversion kernels, the parameters are packed once above and captured by value,
    // so packing is not timed.
    add(prefix + detail::path_name(p), c, [fn, params](Case& k) { fn(k.cloud.data(), k.count(), params); });
  }
  add(prefix + "shipped", c, [w, h](Case& k) { DualCameraDataAlign(w, h, kRigid.R, kRigid.t, k.cloud.data()); });
  for (const bench::PeerFactory& peer : bench::available_peers()) {
    if (peer.make_align == nullptr) continue;
    // Nothing has been timed yet at this point, so the peer's constructor sees the cloud just as
    // make_case converted it.
    std::shared_ptr<bench::Peer> run(peer.make_align(c->cloud.data(), w, h, kRigid));
    add(prefix + peer.name, c, [run](Case&) { run->run(); });
  }
}

std::shared_ptr<Case> make_case(Frame frame) {
  auto c = std::make_shared<Case>();
  // The frame has to move in first, since count() reads the size of its samples and sizes every
  // buffer below.
  c->frame = std::move(frame);
  // Writing the zeros also touches the memory once, so first-use page faults fall outside the
  // timing.
  c->points.assign(c->count() * 3, 0.0f);
  c->spare.assign(c->count() * 3, 0.0f);
  const DepthImage image = {c->frame.size.width, c->frame.size.height, DEPTHCLOUD_PIXEL_FORMAT_DEPTH16,
                            c->frame.samples.data()};
  const CameraIntrinsics intr = {c->frame.camera.fx, c->frame.camera.cx, c->frame.camera.fy, c->frame.camera.cy};
  c->cloud.assign(c->count() * 3, 0.0f);
  // The alignment input is a real conversion of the same frame rather than random floats.
  CvtDepthImg2PCLData(&image, &intr, c->cloud.data());
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  // The real frames: --real_dir=, else DEPTHCLOUD_REAL_DATA as the tests read
  // it, else the folder beside the checkout.
  const char* from_environment = std::getenv("DEPTHCLOUD_REAL_DATA");
  std::string real_dir =
      from_environment != nullptr && *from_environment != '\0' ? from_environment : DEPTHCLOUD_BENCH_REAL_DIR;
  // Arguments left for the benchmark library. Its own flags pass through in order, while
  // --real_dir= is taken out here because the library does not know it; if it is given twice, the
  // last one wins.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const char* flag = "--real_dir=";
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
      real_dir = argv[i] + std::strlen(flag);
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  // Removes the flags it recognises from args and lowers count to match.
  benchmark::Initialize(&count, args.data());

  std::uint32_t seed = 1;
  for (const Size s : {Size{640, 480}, Size{1280, 720}, Size{1920, 1080}}) {
    for (const double invalid : {0.0, 0.25}) {
      // The six synthetic frames take seeds 1 to 6 in loop order, so adding or reordering a size
      // changes the content of the frames after it.
      const std::shared_ptr<Case> c = make_case(synthetic(s, invalid, seed++));
      register_convert(c);
      register_align(c);
    }
  }
  // The cloud a real frame converts to is mostly invalid points, (0, 0, 0).
  std::vector<Frame> real = real_frames(real_dir);
  if (real.empty()) {
    std::fprintf(
        stderr,
        "bench: no real frames in %s (DEPTHCLOUD_REAL_DATA or --real_dir= names them): their rows are left out\n",
        real_dir.c_str());
  }
  for (Frame& f : real) {
    // Moves the samples out of the list, so f must not be used after this.
    const std::shared_ptr<Case> c = make_case(std::move(f));
    register_convert(c);
    register_align(c);
  }

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
