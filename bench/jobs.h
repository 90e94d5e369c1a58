// The jobs the benchmark times besides depthcloud's own kernels: the
// roofline of each job, the literal implementations, and the peers.
#ifndef DEPTHCLOUD_BENCH_JOBS_H
#define DEPTHCLOUD_BENCH_JOBS_H

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Camera {
  double fx, cx, fy, cy;
};

// Rotation row-major and translation, in the units of the cloud.
struct Rigid {
  float R[9];
  float t[3];
};

// The memory traffic of each job and nothing else, with AVX2 loads and
// stores: read 2 B and write 12 B per pixel; read and write 12 B per point
// in place.
void roofline_convert(const std::uint16_t* samples, float* points, std::uint64_t count);
void roofline_align(float* points, std::uint64_t count);
// The same streams with software prefetching, which large frames can
// reward: the report takes the faster of the two as the roofline, so that no
// kernel beats its roofline by prefetching alone.
void roofline_convert_prefetch(const std::uint16_t* samples, float* points, std::uint64_t count);
void roofline_align_prefetch(float* points, std::uint64_t count);
// The four streams again with AVX-512 loads and stores (roofline_avx512.cpp).
void roofline_convert_avx512(const std::uint16_t* samples, float* points, std::uint64_t count);
void roofline_convert_avx512_prefetch(const std::uint16_t* samples, float* points, std::uint64_t count);
void roofline_align_avx512(float* points, std::uint64_t count);
void roofline_align_avx512_prefetch(float* points, std::uint64_t count);

// The two functions written the obvious way over OpenCV headers: a
// cv::Mat::at loop, and cv::transform with the 4x4 matrix plus a copy back.
void literal_convert(const std::uint16_t* samples, float* points, int width, int height, const Camera& k);
void literal_align(float* points, int width, int height, const Rigid& m);
// cv::transform with the 3x4 matrix, in place and into a second buffer.
void opencv_transform_in_place(float* points, int width, int height, const Rigid& m);
void opencv_transform_out_of_place(const float* points, float* out, int width, int height, const Rigid& m);

// A peer's conversion or alignment, set up once over given buffers; run()
// is what gets timed. Peers convert into their own cloud types.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual void run() = 0;
};

struct PeerFactory {
  std::string name;
  // Conversion peers get the frame; alignment peers a cloud of width*height points.
  Peer* (*make_convert)(const std::uint16_t* samples, int width, int height, const Camera& k);
  Peer* (*make_align)(const float* points, int width, int height, const Rigid& m);
};

// The peers this build found (OpenCV contrib rgbd, PCL, Open3D).
std::vector<PeerFactory> available_peers();

}  // namespace bench

#endif
