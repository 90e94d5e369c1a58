// OpenCV contrib's rgbd::registerDepth on a depth frame, for the comparison
// with `depthcloud convert --registered-depth` in test_opencv_registration.py.
//
// usage: opencv_register_depth DEPTH.png OUT.png WIDTH HEIGHT
//            FX CX FY CY (depth camera)  FX CX FY CY (colour camera)
//            R00 .. R22 T0 T1 T2 (depth to colour, T in metres)  DILATE(0|1)
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/rgbd/depth.hpp>

int main(int argc, char** argv) {
  if (argc != 26) {
    std::fprintf(stderr, "usage: %s DEPTH.png OUT.png W H fx cx fy cy fx cx fy cy R(9) T(3) DILATE\n", argv[0]);
    return 2;
  }
  try {
    double v[20];
    for (int i = 0; i < 20; ++i) v[i] = std::strtod(argv[5 + i], nullptr);
    const cv::Mat depth = cv::imread(argv[1], cv::IMREAD_UNCHANGED);
    if (depth.empty() || depth.type() != CV_16UC1) {
      std::fprintf(stderr, "%s: not a 16-bit depth frame\n", argv[1]);
      return 1;
    }
    const int width = std::atoi(argv[3]);
    const int height = std::atoi(argv[4]);
    const cv::Matx33d k_depth(v[0], 0, v[1], 0, v[2], v[3], 0, 0, 1);
    const cv::Matx33d k_colour(v[4], 0, v[5], 0, v[6], v[7], 0, 0, 1);
    const cv::Matx44d rt(v[8], v[9], v[10], v[17], v[11], v[12], v[13], v[18], v[14], v[15], v[16], v[19], 0, 0, 0, 1);
    cv::Mat registered;
    cv::rgbd::registerDepth(k_depth, k_colour, cv::Mat(), rt, depth, cv::Size(width, height), registered,
                            std::atoi(argv[25]) != 0);
    return cv::imwrite(argv[2], registered) ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
