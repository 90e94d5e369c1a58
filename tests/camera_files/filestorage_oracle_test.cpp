// The command's camera-file readers against OpenCV's FileStorage as the
// oracle: every form FileStorage writes (YAML, JSON, XML; matrices as maps,
// as lists, as base64; every element type; with and without the optional
// keys) must read back to the numbers FileStorage itself reads, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <opencv2/core.hpp>
#include <random>
#include <string>
#include <vector>

#include "io/camera_reader.h"
#include "io/storage_tree.h"
#include "io/storage_values.h"

namespace {

using depthcloud::tool::StorageMatrix;
using depthcloud::tool::StorageNode;

// Writes random matrices, lists and whole calibration files with FileStorage into a string, then
// reads that string twice: once with FileStorage and once with the command's reader. The expected
// numbers come from FileStorage's own read, not from the values generated, so what the text format
// loses in writing is not held against the reader. Doubles are compared through bits_of. The
// generators run on fixed seeds, so a failure comes back on the next run. These extensions pick
// the format in written().
constexpr const char* kFormats[] = {".yml", ".json", ".xml"};

// Comparing bits tells -0.0 from 0.0, which == takes as equal, and lets a mismatch in the last
// place show.
uint64_t bits_of(double v) {
  uint64_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// What FileStorage writes for `write`, in memory.
template <typename Write>
std::string written(const char* format, bool base64, Write write) {
  // With WRITE and MEMORY together no file is made: the name serves only to choose the format by
  // its extension.
  cv::FileStorage fs(format, cv::FileStorage::WRITE | cv::FileStorage::MEMORY | (base64 ? cv::FileStorage::BASE64 : 0));
  write(fs);
  // Releasing the storage closes the document, so the text is complete only after this call.
  return fs.releaseAndGetString();
}

// A finite value of every magnitude the type has: random bits, rejected
// while not finite, subnormals included.
double random_value(int depth, std::mt19937_64& rng) {
  switch (depth) {
    case CV_8U:
      return static_cast<double>(rng() % 256);
    case CV_8S:
      // Shifts 0..255 down to -128..127; the 16-bit case below does the same with 32768.
      return static_cast<double>(static_cast<int>(rng() % 256) - 128);
    case CV_16U:
      return static_cast<double>(rng() % 65536);
    case CV_16S:
      return static_cast<double>(static_cast<int>(rng() % 65536) - 32768);
    case CV_32S:
      // Keeps the low 32 bits and reads them as two's complement, so 0xFFFFFFFF becomes -1.
      return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(rng())));
    case CV_32F: {
      float f = 0.0f;
      // A float with all eight exponent bits set is an infinity or a NaN, so about one draw in 256
      // is thrown away. The result widens to double without loss.
      do {
        const uint32_t b = static_cast<uint32_t>(rng());
        std::memcpy(&f, &b, sizeof f);
      } while (!std::isfinite(f));
      return f;
    }
    default: {
      double d = 0.0;
      do {
        const uint64_t b = rng();
        std::memcpy(&d, &b, sizeof d);
      } while (!std::isfinite(d));
      return d;
    }
  }
}

// Values travel as double, which holds each of these element types exactly, so the casts back lose
// nothing. The single index walks the matrix row by row. A depth without a case of its own is
// treated as CV_64F, here and in exact_values, so a new depth needs a case in both.
cv::Mat random_matrix(int rows, int cols, int depth, std::mt19937_64& rng) {
  cv::Mat m(rows, cols, CV_MAKETYPE(depth, 1));
  for (int i = 0; i < rows * cols; ++i) {
    const double v = random_value(depth, rng);
    switch (depth) {
      case CV_8U:
        m.at<uint8_t>(i) = static_cast<uint8_t>(v);
        break;
      case CV_8S:
        m.at<int8_t>(i) = static_cast<int8_t>(v);
        break;
      case CV_16U:
        m.at<uint16_t>(i) = static_cast<uint16_t>(v);
        break;
      case CV_16S:
        m.at<int16_t>(i) = static_cast<int16_t>(v);
        break;
      case CV_32S:
        m.at<int32_t>(i) = static_cast<int32_t>(v);
        break;
      case CV_32F:
        m.at<float>(i) = static_cast<float>(v);
        break;
      default:
        m.at<double>(i) = v;
        break;
    }
  }
  return m;
}

// What our reader makes of `key` in `text`; fails the test on a refusal.
StorageMatrix ours(const std::string& text, const char* key) {
  StorageNode root;
  const std::string parse_problem = depthcloud::tool::parse_storage(text, root);
  EXPECT_EQ(parse_problem, "") << text;
  StorageMatrix m;
  const StorageNode* node = root.find(key);
  EXPECT_NE(node, nullptr) << text;
  // EXPECT_NE records the failure but does not stop, and ASSERT cannot be used in a function that
  // returns a value. Without this return the null node would be dereferenced below.
  if (node == nullptr) return m;
  const std::string problem = depthcloud::tool::read_storage_matrix(*node, key, m);
  EXPECT_EQ(problem, "") << text;
  return m;
}

// Each element as a double, read in its own type: convertTo is no part of
// the oracle (OpenCV 4.6 on aarch64 rounds int32 through float in it).
std::vector<double> exact_values(const cv::Mat& m) {
  std::vector<double> values;
  // One channel and one row: a 3x3 matrix becomes 1x9 in row order, so a single loop serves every
  // shape.
  const cv::Mat flat = m.reshape(1, 1);
  for (int i = 0; i < flat.cols; ++i) {
    switch (m.depth()) {
      case CV_8U:
        values.push_back(flat.at<uint8_t>(i));
        break;
      case CV_8S:
        values.push_back(flat.at<int8_t>(i));
        break;
      case CV_16U:
        values.push_back(flat.at<uint16_t>(i));
        break;
      case CV_16S:
        values.push_back(flat.at<int16_t>(i));
        break;
      case CV_32S:
        values.push_back(flat.at<int32_t>(i));
        break;
      case CV_32F:
        values.push_back(static_cast<double>(flat.at<float>(i)));
        break;
      default:
        values.push_back(flat.at<double>(i));
        break;
    }
  }
  return values;
}

void expect_same_values(const cv::Mat& opencv_read, const StorageMatrix& read, const std::string& text) {
  const std::vector<double> exact = exact_values(opencv_read);
  // Stops before the loop, which indexes both vectors by the reader's size. ASSERT leaves only
  // this helper: the calling test goes on with its next case.
  ASSERT_EQ(exact.size(), read.values.size()) << text;
  for (size_t i = 0; i < read.values.size(); ++i) {
    const double expected = exact[i];
    ASSERT_EQ(bits_of(expected), bits_of(read.values[i]))
        << "value " << i << ": " << expected << " vs " << read.values[i] << "\n"
        << text;
  }
}

struct MatrixCase {
  int rows;
  int cols;
};

// Every element type and shape, as an opencv-matrix map: the numbers read
// back are those FileStorage reads back.
TEST(FileStorageOracle, MatricesOfEveryTypeAndShape) {
  // With 3 formats, base64 on and off, 7 depths and 7 shapes, the loops below check 294 matrices.
  const int depths[] = {CV_8U, CV_8S, CV_16U, CV_16S, CV_32S, CV_32F, CV_64F};
  const MatrixCase shapes[] = {{1, 1}, {3, 3}, {1, 5}, {5, 1}, {3, 1}, {2, 7}, {8, 8}};
  std::mt19937_64 rng(20261224);
  for (const char* format : kFormats) {
    for (const bool base64 : {false, true}) {
      for (const int depth : depths) {
        for (const MatrixCase& shape : shapes) {
          const cv::Mat m = random_matrix(shape.rows, shape.cols, depth, rng);
          const std::string text = written(format, base64, [&](cv::FileStorage& fs) { fs << "m" << m; });
          cv::FileStorage in(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
          cv::Mat back;
          in["m"] >> back;
          const StorageMatrix read = ours(text, "m");
          // Checked apart from the values, because expect_same_values flattens the matrix and
          // could not tell 1x5 from 5x1.
          EXPECT_EQ(read.rows, back.rows) << text;
          EXPECT_EQ(read.cols, back.cols) << text;
          expect_same_values(back, read, text);
        }
      }
    }
  }
}

// Plain lists (std::vector), as calibration tools write distortion
// coefficients, and their base64 form.
TEST(FileStorageOracle, ListsOfDoublesFloatsAndInts) {
  std::mt19937_64 rng(7);
  for (const char* format : kFormats) {
    for (const bool base64 : {false, true}) {
      // 4, 5, 8 and 14 are lengths OpenCV uses for distortion coefficients; 1 is the shortest list
      // that holds a value.
      for (const size_t count : {size_t{1}, size_t{4}, size_t{5}, size_t{8}, size_t{14}}) {
        std::vector<double> doubles(count);
        std::vector<float> floats(count);
        std::vector<int> ints(count);
        for (size_t i = 0; i < count; ++i) {
          doubles[i] = random_value(CV_64F, rng);
          floats[i] = static_cast<float>(random_value(CV_32F, rng));
          ints[i] = static_cast<int>(random_value(CV_32S, rng));
        }
        // All three lists go into one document, so each lookup by key also has to pass over the
        // others.
        const std::string text =
            written(format, base64, [&](cv::FileStorage& fs) { fs << "d" << doubles << "f" << floats << "i" << ints; });
        cv::FileStorage in(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
        for (const char* key : {"d", "f", "i"}) {
          std::vector<double> back;
          // Floats and 32-bit integers widen to double exactly, so one vector type serves the
          // three keys.
          in[key] >> back;
          const StorageMatrix read = ours(text, key);
          // The vector becomes a matrix of one column only to fit the helper. Rows and columns are
          // not compared for lists.
          expect_same_values(cv::Mat(back, true), read, text);
        }
      }
    }
  }
}

// A calibration tool's whole file: K (as a matrix of doubles or floats, or
// a list) under each of its names, the image size and distortion when
// written, read by the command's reader as FileStorage reads them.
TEST(FileStorageOracle, IntrinsicsFilesAsCalibrationToolsWriteThem) {
  std::mt19937_64 rng(11);
  // Focal lengths stay above zero, while the centre may be negative or far outside the 640x480
  // image.
  std::uniform_real_distribution<double> focal(1e-3, 1e5);
  std::uniform_real_distribution<double> centre(-1e4, 1e4);
  for (const char* format : kFormats) {
    for (const bool base64 : {false, true}) {
      for (const char* key : {"camera_matrix", "K", "cameraMatrix"}) {
        for (const int form : {0, 1, 2}) {  // Mat of doubles, Mat of floats, list of doubles
          for (const bool optional_keys : {false, true}) {
            cv::Mat k = (cv::Mat_<double>(3, 3) << focal(rng), 0, centre(rng), 0, focal(rng), centre(rng), 0, 0, 1);
            // Rounds K to float before it is written. The expected numbers are then the floats
            // OpenCV reads back, widened to double, not the doubles drawn above.
            if (form == 1) k.convertTo(k, CV_32F);
            // In OpenCV's order k1, k2, p1, p2, k3: the scaling keeps k1 within 1, k2 within 0.1
            // and k3 within 0.01, with no tangential part.
            const std::vector<double> d = {centre(rng) * 1e-4, centre(rng) * 1e-5, 0, 0, centre(rng) * 1e-6};
            const std::string text = written(format, base64, [&](cv::FileStorage& fs) {
              if (optional_keys) fs << "image_width" << 640 << "image_height" << 480;
              if (form == 2) {
                // Iterating as double is valid because only form 1 turned K into floats. The list
                // holds the nine values in row order.
                fs << key << std::vector<double>(k.begin<double>(), k.end<double>());
              } else {
                fs << key << k;
              }
              if (optional_keys) fs << "distortion_coefficients" << d;
            });
            cv::FileStorage in(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
            cv::Mat back;
            if (form == 2) {
              std::vector<double> values;
              in[key] >> values;
              // The true makes the matrix copy its data. Without the copy it would point into
              // values, which is destroyed at the end of this block.
              back = cv::Mat(values, true);
            } else {
              in[key] >> back;
            }
            const std::vector<double> k_back = exact_values(back);
            // Guards the fixed indices below: in row order fx is 0, cx is 2, fy is 4 and cy is 5.
            ASSERT_EQ(k_back.size(), 9u) << text;
            depthcloud::tool::Intrinsics read;
            ASSERT_EQ(depthcloud::tool::read_intrinsics_text(text, read), "") << text;
            EXPECT_EQ(bits_of(read.matrix.fx), bits_of(k_back[0])) << text;
            EXPECT_EQ(bits_of(read.matrix.cx), bits_of(k_back[2])) << text;
            EXPECT_EQ(bits_of(read.matrix.fy), bits_of(k_back[4])) << text;
            EXPECT_EQ(bits_of(read.matrix.cy), bits_of(k_back[5])) << text;
            // A file without the optional keys must read as size 0 by 0 and an empty distortion
            // key, not as an error.
            EXPECT_EQ(read.image_width, optional_keys ? static_cast<int>(in["image_width"]) : 0) << text;
            EXPECT_EQ(read.image_height, optional_keys ? static_cast<int>(in["image_height"]) : 0) << text;
            EXPECT_EQ(read.distortion_key, optional_keys ? "distortion_coefficients" : "") << text;
          }
        }
      }
    }
  }
}

// A rotation from a unit quaternion, as double.
cv::Mat random_rotation(std::mt19937_64& rng) {
  // Four normal draws favour no direction, so after division by their length the rotations are
  // spread evenly. The quaternion 1, 0, 0, 0 would give the identity matrix.
  std::normal_distribution<double> n(0.0, 1.0);
  double q[4] = {n(rng), n(rng), n(rng), n(rng)};
  const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (double& v : q) v /= norm;
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  return (cv::Mat_<double>(3, 3) << 1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
          2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x), 2 * (x * z - w * y), 2 * (y * z + w * x),
          1 - 2 * (x * x + y * y));
}

// Stereo calibration's R and T (and a pose file's rotation and
// translation), doubles or floats, any format.
TEST(FileStorageOracle, ExtrinsicsAsStereoCalibrationWritesThem) {
  std::mt19937_64 rng(13);
  std::uniform_real_distribution<double> shift(-500.0, 500.0);
  for (const char* format : kFormats) {
    for (const bool base64 : {false, true}) {
      for (const bool floats : {false, true}) {
        for (const bool pose_names : {false, true}) {
          cv::Mat r = random_rotation(rng);
          cv::Mat t = (cv::Mat_<double>(3, 1) << shift(rng), shift(rng), shift(rng));
          // A rotation rounded to float is orthonormal only to float precision, and the reader
          // must still take it.
          if (floats) {
            r.convertTo(r, CV_32F);
            t.convertTo(t, CV_32F);
          }
          const char* r_key = pose_names ? "rotation" : "R";
          const char* t_key = pose_names ? "translation" : "T";
          const std::string text =
              written(format, base64, [&](cv::FileStorage& fs) { fs << r_key << r << t_key << t; });
          cv::FileStorage in(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
          cv::Mat r_back;
          cv::Mat t_back;
          in[r_key] >> r_back;
          in[t_key] >> t_back;
          const std::vector<double> r_exact = exact_values(r_back);
          const std::vector<double> t_exact = exact_values(t_back);
          // Both sizes are settled before the loops index nine and three values.
          ASSERT_EQ(r_exact.size(), 9u) << text;
          ASSERT_EQ(t_exact.size(), 3u) << text;
          depthcloud::tool::Extrinsics read;
          ASSERT_EQ(depthcloud::tool::read_extrinsics_text(text, read), "") << text;
          for (size_t i = 0; i < 9; ++i) {
            // The reader gives the rotation twice: exact keeps the doubles as read, and the other
            // copy must equal those doubles rounded once to float.
            EXPECT_EQ(bits_of(read.exact.rotation[i]), bits_of(r_exact[i])) << text;
            EXPECT_EQ(read.rotation[i], static_cast<float>(r_exact[i])) << text;
          }
          for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(bits_of(read.exact.translation[i]), bits_of(t_exact[i])) << text;
          }
        }
      }
    }
  }
}

}  // namespace
