// Camera files that OpenCV's FileStorage accepts, and what the command's
// reader does with each, with the reason next to it. Every row is read by
// OpenCV too, so the table cannot claim OpenCV takes what it does not.
#include <gtest/gtest.h>

#include <exception>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "io/camera_reader.h"

namespace {

// Holds one camera file per row with the verdict expected of the command's reader, and runs the
// same text through two readers. The parameterised test first asks opencv_accepts whether OpenCV
// finds a usable K, then calls read_intrinsics_text and compares its reason and focal length with
// the row. An empty reason stands for acceptance. A new case needs only a new row in the table.
struct Decision {
  const char* name;
  const char* text;
  bool accepted;         // by the command's reader
  double fx;             // then its focal length
  // Searched for as a substring of the reason. A refused row needs a non-empty one, since an empty
  // string is found in any reason, even the empty reason of an accepted file.
  const char* fragment;  // else a part of its reason
  const char* why;
};

// Adjacent string literals are joined at compile time, so both arguments must be literals. The
// indentation puts the four keys under K.
#define DC_MATRIX(dt, data) "K: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: " dt "\n   data: [ " data " ]\n"
// Nine values row by row: fx 525.5 at index 0, cx 3.5 at 2, fy 525.5 at 4 and cy 2.5 at 5.
#define DC_K "525.5, 0, 3.5, 0, 525.5, 2.5, 0, 0, 1"

// The first member of a row also becomes its test name, so it must be unique and made of letters,
// digits and underscores.
const Decision kDecisions[] = {
    {"headerless_yaml", "K: [ " DC_K " ]\n", true, 525.5, "", "hand-typed files often lack the %YAML:1.0 line"},
    {"untagged_matrix_map", "%YAML:1.0\nK:\n   rows: 3\n   cols: 3\n   dt: d\n   data: [ " DC_K " ]\n", true, 525.5, "",
     "the !!opencv-matrix tag is often left out by hand; the four keys make the matrix"},
    {"integers_as_doubles", "%YAML:1.0\n" DC_MATRIX("d", "525, 0, 3, 0, 525, 2, 0, 0, 1"), true, 525.0, "",
     "whole numbers in a matrix of doubles are doubles"},
    {"float_matrix_rounds", "%YAML:1.0\n" DC_MATRIX("f", "525.1, 0, 3.5, 0, 525.1, 2.5, 0, 0, 1"), true,
     static_cast<double>(525.1f), "", "dt f is stored as float, as OpenCV stores it"},
    {"json_comments", "{ // written by hand\n  \"K\": [ /* fx */ " DC_K " ]\n}\n", true, 525.5, "",
     "OpenCV's own JSON parser takes // and /* */ comments"},
    {"xml_text_list",
     "<?xml version=\"1.0\"?>\n<opencv_storage>\n<K>525.5 0 3.5 0 525.5 2.5 0 0 1</K>\n</opencv_storage>\n", true,
     525.5, "", "OpenCV writes lists in XML as text separated by white space"},
    {"repeated_key", "%YAML:1.0\nK: [ " DC_K " ]\nK: [ 600, 0, 3.5, 0, 600, 2.5, 0, 0, 1 ]\n", false, 0,
     "appears twice", "which of the two OpenCV takes is not what every reader would take: ambiguous"},
    {"rounded_integer", "%YAML:1.0\n" DC_MATRIX("i", "525.5, 0, 3, 0, 525, 2, 0, 0, 1"), false, 0, "not an integer",
     "OpenCV rounds 525.5 to 526 in silence; a matrix of integers holds integers"},
    {"saturated_byte", "%YAML:1.0\n" DC_MATRIX("u", "300, 0, 3, 0, 200, 2, 0, 0, 1"), false, 0, "out of the range",
     "OpenCV saturates 300 to 255 in silence"},
    {"infinite_value", "%YAML:1.0\n" DC_MATRIX("d", ".Inf, 0, 3.5, 0, 525, 2.5, 0, 0, 1"), false, 0,
     "not a finite number", "no finite cloud comes from an infinite focal length"},
    {"dashes_after_a_key", "%YAML:1.0\nK: [ " DC_K " ]\nextra: - - 1\n", false, 0, "not valid YAML",
     "not YAML: a block list cannot start after a key on its line (OpenCV's parser takes it anyway)"},
    {"n_dimensional_matrix", "%YAML:1.0\nK: !!opencv-nd-matrix\n   sizes: [ 3, 3 ]\n   dt: d\n   data: [ " DC_K " ]\n",
     false, 0, "n-dimensional", "calibration tools write 2-D matrices as rows x cols"},
    {"multichannel_matrix",
     "%YAML:1.0\nK: !!opencv-matrix\n   rows: 1\n   cols: 3\n   dt: \"3d\"\n   data: [ " DC_K " ]\n", false, 0,
     "single-channel", "a camera matrix is single-channel"},
    {"huge_distortion",
     "%YAML:1.0\nK: [ " DC_K " ]\nD: !!opencv-matrix\n   rows: 1\n   cols: 100\n   dt: d\n"
     "   data: [ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,"
     " 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,"
     " 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 ]\n",
     false, 0, "at most 64", "bounded before anything of that size is made: no camera file's matrix has 100 values"},
    {"real_image_width", "%YAML:1.0\nimage_width: 640.0\nimage_height: 480\nK: [ " DC_K " ]\n", false, 0,
     "not a positive integer", "an image size is a whole number of pixels"},
};

#undef DC_MATRIX
#undef DC_K

// OpenCV reads the text (given a %YAML:1.0 line, as OpenCV needs in memory)
// and finds K in it, as a matrix or a list.
bool opencv_accepts(const std::string& text) {
  // The first character that is not white space tells the format: % for a YAML header, < for XML,
  // { for JSON. Anything else, such as the K that opens headerless_yaml, gets the header line put
  // in front.
  const char lead = text.empty() ? '\0' : text[text.find_first_not_of(" \t\r\n")];
  const std::string full = lead == '%' || lead == '<' || lead == '{' ? text : "%YAML:1.0\n" + text;
  try {
    cv::FileStorage fs(full, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    const cv::FileNode k = fs["K"];
    // A list must hold nine numbers. A map is read as a matrix that only has to be non-empty: its
    // shape and type are left to the command's reader, so the 1x3 three-channel row counts as
    // accepted here.
    if (k.isSeq()) {
      std::vector<double> values;
      k >> values;
      return values.size() == 9;
    }
    cv::Mat m;
    k >> m;
    return !m.empty();
  } catch (const std::exception&) {
    return false;
  }
}

class DecisionTable : public testing::TestWithParam<Decision> {};

TEST_P(DecisionTable, OpenCvAcceptsAndTheReaderDecidesAsWritten) {
  const Decision& d = GetParam();
  EXPECT_TRUE(opencv_accepts(d.text)) << "OpenCV refuses it: the row does not belong here";
  depthcloud::tool::Intrinsics read;
  const std::string reason = depthcloud::tool::read_intrinsics_text(d.text, read);
  if (d.accepted) {
    EXPECT_EQ(reason, "") << d.why;
    // Exact equality on purpose: float_matrix_rounds expects 525.1f widened to double, which
    // differs from the double 525.1.
    EXPECT_EQ(read.matrix.fx, d.fx) << d.why;
  } else {
    // If the reader wrongly accepts the file, the reason is empty, the fragment is not found and
    // the check fails.
    EXPECT_NE(reason.find(d.fragment), std::string::npos) << reason << " (" << d.why << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, DecisionTable, testing::ValuesIn(kDecisions),
                         [](const testing::TestParamInfo<Decision>& row) { return std::string(row.param.name); });

}  // namespace
