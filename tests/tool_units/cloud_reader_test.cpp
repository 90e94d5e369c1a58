// The cloud reader: every file the command's own writers make reads back bit
// for bit, files written by Open3D read as Open3D reads them, files as PCL
// writes them (organized, NaN, padding, compressed) read as PCL's format
// defines, and a table of malformed files is refused with its reason.
#include "io/cloud_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "depthcloud.h"
#include "io/cloud_writers.h"

namespace dt = depthcloud::tool;

namespace {

// Checks the cloud reader from three sides: round trips through the command's writers, fixture
// files with a binary record of the expected cloud beside them, and hand-built bytes that must be
// refused. The first two build a reference cloud of their own and meet in expect_same_cloud, which
// compares values, colours and dimensions. The refusals go through small header builders whose
// fixed line layout decides the line numbers in the expected messages. The LZF unpacker is also
// called directly, with streams short enough to follow by hand.
std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Copies the representation, because == would call 0 and -0 equal although their bits are
// 0x00000000 and 0x80000000.
uint32_t bits(float v) {
  uint32_t b = 0;
  std::memcpy(&b, &v, 4);
  return b;
}

// Equal bit for bit, or both NaN (ASCII writes every NaN as "nan").
bool same_float(float a, float b) { return bits(a) == bits(b) || (std::isnan(a) && std::isnan(b)); }

// A failed ASSERT returns from this helper only, so the calling test goes on with its next case;
// `what` has to identify the case. The size check comes first because the loop indexes both
// vectors by the length of xyz.
void expect_same_cloud(const dt::CloudData& got, const std::vector<float>& xyz, const std::vector<uint8_t>& rgb,
                       int64_t width, int64_t height, const std::string& what) {
  ASSERT_EQ(got.xyz.size(), xyz.size()) << what;
  for (size_t i = 0; i < xyz.size(); ++i) {
    ASSERT_TRUE(same_float(got.xyz[i], xyz[i])) << what << " value " << i << ": " << got.xyz[i] << " vs " << xyz[i];
  }
  EXPECT_EQ(got.rgb, rgb) << what;
  EXPECT_EQ(got.width, width) << what;
  EXPECT_EQ(got.height, height) << what;
}

// Runs a writer on an unnamed temporary file and returns the bytes. The writer is a plain function
// pointer, so a lambda passed here can't capture and takes its inputs through `context`. It must
// leave the position at the end of the file, since ftell there gives the size to read back.
std::vector<uint8_t> written(void (*write)(std::FILE*, const void*), const void* context) {
  std::FILE* file = std::tmpfile();
  write(file, context);
  std::fflush(file);
  std::vector<uint8_t> out(static_cast<size_t>(std::ftell(file)));
  std::rewind(file);
  EXPECT_EQ(std::fread(out.data(), 1, out.size(), file), out.size());
  std::fclose(file);
  return out;
}

// A 5 x 4 frame's cloud: valid and invalid samples, awkward floats (a
// third, -0, a subnormal, near the largest float), colours, uncoloured points.
struct Frame {
  static constexpr int64_t kW = 5, kH = 4, kN = kW * kH;
  std::vector<float> points;
  std::vector<uint16_t> samples;
  std::vector<uint8_t> rgb, coloured;
  // The factor 1, 2 or 3 varies the repeated values and takes 3.4e38 past the largest float: point
  // 8, a valid one, gets x = 3.4e38 * 3, which is infinity.
  Frame() {
    const float awkward[] = {1.0f / 3.0f, -0.0f, 1e-40f, 3.4e38f, -123.456f, 0.1f, 1500.0f};
    for (int64_t i = 0; i < kN; ++i) {
      for (int k = 0; k < 3; ++k) points.push_back(awkward[(3 * i + k) % 7] * static_cast<float>(1 + (i % 3)));
      // Pixels 1, 5, 9, 13 and 17 get 0, pixels 3 and 10 get 1501; 17 matches both tests and the
      // first wins. The other 13 run from 200 at pixel 0 to 1150 at pixel 19.
      samples.push_back(i % 4 == 1 ? 0 : i % 7 == 3 ? 1501 : static_cast<uint16_t>(200 + 50 * i));
      // The cast wraps modulo 256: point 19, channel 2 gives 703 + 182 = 885, stored as 117.
      for (int k = 0; k < 3; ++k) rgb.push_back(static_cast<uint8_t>(37 * i + 91 * k));
      // Pixels 2, 7, 12 and 17 are uncoloured. 17 is also invalid, so dropping both kinds leaves
      // 20 - 7 - 3 = 10 points.
      coloured.push_back(i % 5 == 2 ? 0 : 1);
    }
  }
  // The view borrows this frame's vectors, so the frame must outlive it. Without colour, the two
  // colour pointers keep the defaults of CloudView.
  dt::CloudView view(bool colour) const {
    dt::CloudView v;
    v.width = kW;
    v.height = kH;
    v.points = points.data();
    v.samples = samples.data();
    if (colour) {
      v.rgb = rgb.data();
      v.coloured = coloured.data();
    }
    return v;
  }
};

// Carries one combination through the void pointer of written(). It holds a pointer to the frame,
// not a copy, so both must live until the write returns.
struct WriteCase {
  const Frame* frame;
  dt::CloudFormat format;
  bool ascii, colour, streamed;
  dt::InvalidPoints invalid;
  dt::UncolouredPoints uncoloured;
};

// Goes through the option combinations, predicts the cloud for each from the frame's arrays,
// writes the file in one call or streamed, and compares what is read back. The prediction doesn't
// use the writers' output, so an error shared by writer and reader still shows.
TEST(CloudReader, ReadsEveryFileTheWritersMakeBitForBit) {
  const Frame frame;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  int cases = 0;
  for (const dt::CloudFormat format : {dt::CloudFormat::ply, dt::CloudFormat::pcd}) {
    for (const bool ascii : {false, true}) {
      for (const bool colour : {false, true}) {
        for (const dt::InvalidPoints invalid :
             {dt::InvalidPoints::drop, dt::InvalidPoints::nan, dt::InvalidPoints::keep}) {
          for (const dt::UncolouredPoints uncoloured : {dt::UncolouredPoints::keep, dt::UncolouredPoints::drop}) {
            for (const bool streamed : {false, true}) {
              const bool pcd = format == dt::CloudFormat::pcd;
              if (pcd && !streamed && (invalid == dt::InvalidPoints::drop || uncoloured == dt::UncolouredPoints::drop))
                continue;  // an organized PCD keeps every pixel
              // Without colour there is nothing to tell uncoloured points by, so this combination
              // would only repeat the `keep` one.
              if (!colour && uncoloured == dt::UncolouredPoints::drop) continue;
              // The reference: the writers' rule, point by point.
              std::vector<float> xyz;
              std::vector<uint8_t> rgb;
              for (int64_t i = 0; i < Frame::kN; ++i) {
                const bool valid = dt::is_valid_sample(frame.samples[i]);
                // The colour rule applies to valid pixels only. Pixel 17, invalid and uncoloured,
                // therefore stays when uncoloured points are dropped but invalid ones are kept or
                // written as NaN.
                if (valid && colour && uncoloured == dt::UncolouredPoints::drop && frame.coloured[i] == 0) continue;
                if (!valid && invalid == dt::InvalidPoints::drop) continue;
                for (int k = 0; k < 3; ++k) {
                  xyz.push_back(!valid && invalid == dt::InvalidPoints::nan ? nan : frame.points[3 * i + k]);
                  // An invalid pixel that stays in the file is expected black, whatever colour the
                  // frame holds for it.
                  if (colour) rgb.push_back(valid ? frame.rgb[3 * i + k] : 0);
                }
              }
              const WriteCase c{&frame, format, ascii, colour, streamed, invalid, uncoloured};
              const std::vector<uint8_t> file = written(
                  [](std::FILE* out, const void* context) {
                    const WriteCase& w = *static_cast<const WriteCase*>(context);
                    const dt::CloudView view = w.frame->view(w.colour);
                    if (!w.streamed) {
                      dt::write_cloud(out, view, w.format, w.ascii, w.invalid, w.uncoloured);
                      return;
                    }
                    // As fuse writes: a padded header first, written again once counted.
                    dt::write_cloud_header(out, w.format, w.ascii, w.colour, -1, 1, 0, true);
                    const uint64_t n = dt::write_cloud_points(out, view, w.format, w.ascii, w.invalid, w.uncoloured);
                    std::rewind(out);
                    // This header is written over the first one, so it must take the same number
                    // of bytes whatever the count; a longer one would run into the points, a
                    // shorter one would leave old header bytes before them.
                    dt::write_cloud_header(out, w.format, w.ascii, w.colour, -1, 1, n, true);
                    // Without this, the position would stay behind the header and written() would
                    // take the header's length for the size of the file.
                    std::fseek(out, 0, SEEK_END);
                  },
                  &c);
              dt::CloudData cloud;
              const std::string what = std::string(pcd ? "pcd" : "ply") + (ascii ? " ascii" : " binary") +
                                       (colour ? " colour" : "") + " invalid " + std::to_string(int(invalid)) +
                                       " uncoloured " + std::to_string(int(uncoloured)) + (streamed ? " streamed" : "");
              ASSERT_EQ(dt::read_cloud_buffer(file.data(), file.size(), cloud), "") << what;
              const int64_t n = static_cast<int64_t>(xyz.size() / 3);
              // An organized file keeps the 5 x 4 shape, which fits because no pixel was dropped
              // from it. The others come back as one row of n points.
              const bool organized = pcd && !streamed;
              expect_same_cloud(cloud, xyz, rgb, organized ? Frame::kW : n, organized ? Frame::kH : 1, what);
              ++cases;
            }
          }
        }
      }
    }
  }
  // PLY gives 2 encodings x (6 without colour + 12 with) = 36. PCD gives 2 x 9 = 18 streamed and 2
  // x 2 x 2 = 8 organized. The count catches a skip condition that grows too wide and silently
  // drops cases.
  EXPECT_EQ(cases, 62);  // every combination the writers allow
}

// ---- Open3D's files and PCL's format ---------------------------------------

std::vector<uint8_t> read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(CloudReader, ReadsOpen3dFilesAsOpen3dDoesAndPclFilesAsTheirFormatSays) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("depthcloud-cloud-fixtures-" + std::to_string(::getpid()));
  const std::string command = "/usr/bin/python3 '" DEPTHCLOUD_SOURCE_DIR
                              "/tests/tool_units/write_cloud_fixtures.py' '" +
                              folder.string() + "' > /dev/null";
  // Asked before the script runs, so that a machine without numpy skips the test, while a script
  // that fails where numpy is present counts as a failure.
  if (std::system("/usr/bin/python3 -c 'import numpy' 2> /dev/null") != 0) GTEST_SKIP() << "no python3 with numpy";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  int open3d = 0, pcl = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::filesystem::path path = entry.path();
    // The loop goes by the expectation files; the cloud beside each is found from its name.
    if (path.extension() != ".expected") continue;
    const std::vector<uint8_t> expected = read_all(path);
    // The record starts with three 8-byte counts (points, width, height) and one flag byte for
    // colour, 25 bytes in all. The size must be known before they are copied out.
    ASSERT_GE(expected.size(), 25u);
    uint64_t n = 0, width = 0, height = 0;
    std::memcpy(&n, expected.data(), 8);
    std::memcpy(&width, expected.data() + 8, 8);
    std::memcpy(&height, expected.data() + 16, 8);
    const bool coloured = expected[24] != 0;
    // Twelve bytes of floats per point follow, then three of colour if flagged: two coloured
    // points make 25 + 24 + 6 = 55 bytes. This exact match keeps the copies below within the
    // buffer.
    ASSERT_EQ(expected.size(), 25 + n * 12 + (coloured ? n * 3 : 0)) << path;
    std::vector<float> xyz(n * 3);
    std::memcpy(xyz.data(), expected.data() + 25, n * 12);
    // Without colour both iterators are the end, which gives an empty vector, as expected of a
    // cloud read without colours.
    const std::vector<uint8_t> rgb(coloured ? expected.begin() + 25 + n * 12 : expected.end(), expected.end());
    std::filesystem::path cloud_path = path;
    // With no argument this removes the last extension, so "a.ply.expected" becomes "a.ply".
    cloud_path.replace_extension();
    dt::CloudData cloud;
    ASSERT_EQ(dt::read_cloud_file(cloud_path.string(), cloud), "") << cloud_path;
    expect_same_cloud(cloud, xyz, rgb, static_cast<int64_t>(width), static_cast<int64_t>(height), cloud_path.string());
    (cloud_path.filename().string().rfind("open3d-", 0) == 0 ? open3d : pcl) += 1;
  }
  // Reached only when no ASSERT of this test failed; after such a failure the fixtures stay on
  // disk.
  std::filesystem::remove_all(folder);
  EXPECT_EQ(pcl, 7);
  // The skip comes after the PCL count, so a missing Open3D doesn't hide a failure in PCL's files.
  if (open3d == 0) GTEST_SKIP() << "open3d is not installed: only PCL's format was compared";
  EXPECT_EQ(open3d, 20);
}

// ---- refusals ---------------------------------------------------------------

std::string ply(const std::string& format, const std::string& properties, const std::string& count = "1") {
  return "ply\nformat " + format + " 1.0\nelement vertex " + count + "\n" + properties + "end_header\n";
}
const std::string kXyz = "property float x\nproperty float y\nproperty float z\n";

std::string pcd(const std::string& fields, const std::string& rest) {
  return "# .PCD v0.7\nVERSION 0.7\n" + fields + rest;
}
const std::string kPcdXyz = "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\n";

// Appends the two sizes that open compressed PCD data, packed length first, then unpacked length,
// lowest byte first: 100 becomes 64 00 00 00 in hex.
std::string with_le32(std::string text, uint32_t a, uint32_t b) {
  for (const uint32_t v : {a, b}) {
    for (int k = 0; k < 4; ++k) text += static_cast<char>(v >> (8 * k));
  }
  return text;
}

// `reason` is a part the message must contain, not the whole message. An empty one marks a file
// that must be accepted.
struct Refusal {
  std::string file;
  const char* reason;
};

TEST(CloudReader, RefusesMalformedFilesWithTheirReasonAndLeavesNothing) {
  // The length is given because the bytes are NULs. They make one binary point of three floats.
  const std::string twelve(12, '\0');
  std::string huge_double = ply("binary_little_endian", "property double x\nproperty float y\nproperty float z\n");
  const double big = 1e300;
  // Eight bytes of x and eight zero bytes for y and z fill the vertex exactly, so the value is
  // what is wrong with this file, not its length.
  huge_double.append(reinterpret_cast<const char*>(&big), 8).append(8, '\0');
  // Several entries rest on arithmetic. Two runs of twelve bytes hold at most 2 points. Three LZF
  // bytes can stand for at most 264, which is 22 points of 12 bytes. In the file of 50 faces, the
  // first list takes 8 of the 12 zero bytes and the other 4 read as empty lists, five faces in
  // all. The literal "\x01" is kept apart from "ab" because a and b are hex digits and would be
  // taken into the escape.
  const Refusal refusals[] = {
      {"", "empty file"},
      {"hello, world\n", "not a PLY or PCD cloud"},
      {"ply\nformat ascii 1.0\nelement vertex 1\n" + kXyz, "the PLY header has no end_header line"},
      {"ply\nelement vertex 0\n" + kXyz + "end_header\n", "the PLY header has no format line"},
      {ply("ascii", kXyz).replace(11, 9, "ascii 2.0"), "line 2: not 'format ascii|binary_little_endian|"},
      {ply("binary_middle_endian", kXyz), "line 2: format 'binary_middle_endian' is not ascii,"},
      {"ply\nformat ascii 1.0\nproperty float x\nend_header\n", "line 3: a property before any element"},
      {"ply\nformat ascii 1.0\nelement face 0\nproperty list uchar int v\nend_header\n", "no vertex element"},
      {ply("ascii", "property float x\nproperty float y\n") + "1 2\n", "the vertices have no z"},
      {ply("ascii", "property int x\nproperty float y\nproperty float z\n"), "x is not float or double"},
      {ply("ascii", kXyz + "property float red\n"), "red is not uchar"},
      {ply("ascii", kXyz + "property uchar red\nproperty uchar green\n"), "the vertices have colours but no blue"},
      {ply("ascii", kXyz + "property float x\n"), "line 7: property 'x' is given twice"},
      {ply("ascii", kXyz + "property list uchar float n\n"), "the vertex property 'n' is a list"},
      {ply("ascii", kXyz + "property list float float n\n"), "line 7: a list's count type 'float'"},
      {ply("ascii", kXyz + "property float\n"), "line 7: not 'property TYPE NAME'"},
      {ply("ascii", kXyz, "-1"), "line 3: not 'element NAME COUNT'"},
      {ply("ascii", kXyz + "bogus\n"), "line 7: not a PLY header line: 'bogus'"},
      {ply("binary_little_endian", kXyz, "1000000000") + twelve + twelve,
       "the header claims 1000000000 points; the file holds at most 2"},
      {ply("ascii", kXyz, "99999999999") + "1 2 3\n", "the header claims 99999999999 points; the file holds at most 1"},
      {ply("ascii", kXyz) + "1      2\n", "line 8: 2 values, 3 expected for a vertex"},
      {ply("ascii", kXyz) + "1 2 x\n", "line 8: z 'x' is not a number of its type"},
      {ply("ascii", kXyz) + "1 2 1e39\n", "line 8: z '1e39' is not a number of its type"},
      {ply("ascii", kXyz + "property uchar red\nproperty uchar green\nproperty uchar blue\n") + "1 2 3 4 256 6\n",
       "line 11: colour '256' is not 0..255"},
      {ply("ascii", kXyz, "3") + "1 2 3\n4 5 6\n7 8 9\n10 11 12\n", "line 11: more points than the header's 3"},
      {ply("ascii", kXyz, "3") + "1 2 3\n4 5 6\n7 8 9\n", ""},
      {ply("ascii", kXyz, "2") + "1 2 3\n      \n", "the file ends after 1 of the 2 points"},
      {huge_double, "vertex 0: x is past the largest float"},
      {"ply\nformat binary_little_endian 1.0\nelement face 50\nproperty list uchar int v\nelement vertex 1\n" + kXyz +
           "end_header\n\x02" + twelve,
       "the file ends in element 'face'"},
      {"ply\nformat binary_little_endian 1.0\nelement face 1\nproperty list char int v\nelement vertex 1\n" + kXyz +
           "end_header\n\xff" + twelve,
       "a list of element 'face' has a negative length"},
      {pcd(kPcdXyz, "WIDTH 1\nHEIGHT 1\n"), "the PCD header has no DATA line"},
      {pcd(kPcdXyz, "WIDTH 1\nHEIGHT 1\nDATA binary_lz4\n"), "line 9: DATA 'binary_lz4' is not ascii, binary or"},
      {pcd("SIZE 4 4 4\nTYPE F F F\n", "WIDTH 1\nHEIGHT 1\nDATA ascii\n1 2 3\n"), "the PCD header has no FIELDS line"},
      {pcd(kPcdXyz, "HEIGHT 1\nDATA ascii\n1 2 3\n"), "the PCD header has no WIDTH line"},
      {pcd("FIELDS x y z\nSIZE 4 4\nTYPE F F F\n", "WIDTH 1\nHEIGHT 1\nDATA ascii\n"),
       "FIELDS, SIZE, TYPE and COUNT do not give one value each for the 3 fields"},
      {pcd("FIELDS x y z\nSIZE 4 4 3\nTYPE F F F\n", "WIDTH 1\nHEIGHT 1\nDATA ascii\n"),
       "field 'z' has SIZE '3' and TYPE 'F', not a type of PCD"},
      {pcd("FIELDS x y z\nSIZE 4 4 4\nTYPE F F Q\n", "WIDTH 1\nHEIGHT 1\nDATA ascii\n"), "not a type of PCD"},
      {pcd("FIELDS x y z\nSIZE 4 4 4\nTYPE U F F\n", "WIDTH 1\nHEIGHT 1\nDATA ascii\n"),
       "field x is not F 4 or F 8, COUNT 1"},
      {pcd("FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 0 1\n", "WIDTH 1\nHEIGHT 1\nDATA ascii\n"),
       "field 'y' has COUNT '0'"},
      {pcd("FIELDS x y x\nSIZE 4 4 4\nTYPE F F F\n", "WIDTH 1\nHEIGHT 1\nDATA ascii\n"), "field x is given twice"},
      {pcd("FIELDS x y w\nSIZE 4 4 4\nTYPE F F F\n", "WIDTH 1\nHEIGHT 1\nDATA ascii\n"), "FIELDS has no z"},
      {pcd("FIELDS x y z rgb\nSIZE 4 4 4 2\nTYPE F F F U\n", "WIDTH 1\nHEIGHT 1\nDATA ascii\n"),
       "field rgb is not 4 bytes, COUNT 1"},
      {pcd(kPcdXyz, "WIDTH 2\nHEIGHT 3\nPOINTS 5\nDATA ascii\n"), "POINTS 5 is not WIDTH x HEIGHT (2 x 3)"},
      {pcd(kPcdXyz, "WIDTH 4294967296\nHEIGHT 4294967296\nDATA ascii\n"), "WIDTH x HEIGHT is too large"},
      {pcd(kPcdXyz, "WIDTH 1\nWIDTH 1\nHEIGHT 1\nDATA ascii\n"), "line 8: WIDTH is given twice"},
      {pcd(kPcdXyz, "WIDTH one\nHEIGHT 1\nDATA ascii\n"), "line 7: WIDTH is not a count"},
      {pcd(kPcdXyz, "WIDTH 1\nHEIGHT 1\nCOLOUR 1\nDATA ascii\n"), "line 9: not a PCD header line: 'COLOUR'"},
      {pcd(kPcdXyz, "WIDTH 100000\nHEIGHT 1000\nDATA binary\n") + twelve,
       "the header claims 100000000 points; the file holds at most 1"},
      {pcd(kPcdXyz, "WIDTH 1\nHEIGHT 1\nDATA ascii\n1      2\n"), "line 10: 2 values, 3 expected for a point"},
      {pcd("FIELDS x y z rgb\nSIZE 4 4 4 4\nTYPE F F F F\n", "WIDTH 1\nHEIGHT 1\nDATA ascii\n1 2 3 red\n"),
       "line 9: rgb 'red' is not a packed colour"},
      {pcd("FIELDS x y z rgb\nSIZE 4 4 4 4\nTYPE F F F U\n", "WIDTH 1\nHEIGHT 1\nDATA ascii\n1 2 3 4294967296\n"),
       "line 9: rgb '4294967296' is not a packed colour"},
      {pcd(kPcdXyz, "WIDTH 1\nHEIGHT 1\nDATA binary_compressed\n") + "\x01", "the compressed data has no sizes"},
      {with_le32(pcd(kPcdXyz, "WIDTH 1\nHEIGHT 1\nDATA binary_compressed\n"), 100, 12) + "abc",
       "the compressed data claims 100 bytes; the file holds 3"},
      {with_le32(pcd(kPcdXyz, "WIDTH 2\nHEIGHT 1\nDATA binary_compressed\n"), 3, 12) + "abc",
       "the compressed data unpacks to 12 bytes, not the 2 points of 12 bytes the header claims"},
      {with_le32(pcd(kPcdXyz, "WIDTH 1000000\nHEIGHT 1\nDATA binary_compressed\n"), 3, 12000000) + "abc",
       "the header claims 1000000 points; the file holds at most 22"},
      {with_le32(pcd(kPcdXyz, "WIDTH 1\nHEIGHT 1\nDATA binary_compressed\n"), 3, 12) + "\x01"
                                                                                       "ab",
       "the compressed data is corrupt (LZF)"},
      {with_le32(pcd(kPcdXyz, "WIDTH 1\nHEIGHT 1\nDATA binary_compressed\n"), 3, 12) + std::string("\xe0\x05\x00", 3),
       "the compressed data is corrupt (LZF)"},
  };
  for (const Refusal& r : refusals) {
    dt::CloudData cloud;
    // The cloud starts filled, so that the check for an empty one after a refusal proves that the
    // reader cleared it.
    cloud.xyz = {1.0f, 2.0f, 3.0f};
    cloud.rgb = {4, 5, 6};
    cloud.width = cloud.height = 1;
    const std::vector<uint8_t> file = bytes_of(r.file);
    const std::string reason = dt::read_cloud_buffer(file.data(), file.size(), cloud);
    // This is the counterpart of the entry with one row too many: three rows for a count of 3 must
    // pass, so the limit isn't off by one.
    if (r.reason[0] == '\0') {
      EXPECT_EQ(reason, "") << r.file;
      continue;
    }
    EXPECT_NE(reason.find(r.reason), std::string::npos) << "got: " << reason << "\nwanted: " << r.reason;
    // A reason has to stay on one line, even where it quotes text from the file.
    EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    EXPECT_TRUE(cloud.xyz.empty() && cloud.rgb.empty() && cloud.width == 0 && cloud.height == 0) << r.reason;
  }
}

TEST(CloudReader, FilesThatAreNotCloudsAreRefusedByTheirFileReason) {
  dt::CloudData cloud;
  EXPECT_EQ(dt::read_cloud_file("/no/such/cloud.ply", cloud), "no such file");
  EXPECT_EQ(dt::read_cloud_file("/", cloud), "is a directory, not a file");
}

// A control byte below 0x20 copies that many plus one literal bytes. Otherwise its top three bits
// plus 2 give the length, and its low five bits with the next byte give the distance less one. In
// 0x40 0x01 that is 4 bytes from 2 back, so the copy reads bytes it has just written and must go
// forward byte by byte.
TEST(CloudReader, LzfBackReferencesOverlapAndStayInsideTheOutput) {
  // "ab", then a reference 2 back of 2 + 2 bytes: "ababab".
  const uint8_t ok[] = {0x01, 'a', 'b', 0x40, 0x01};
  uint8_t out[6] = {};
  ASSERT_TRUE(dt::detail::lzf_decompress(ok, sizeof ok, out, 6));
  EXPECT_EQ(std::string(out, out + 6), "ababab");
  EXPECT_FALSE(dt::detail::lzf_decompress(ok, sizeof ok, out, 5));  // would write past the end
  EXPECT_FALSE(dt::detail::lzf_decompress(ok, 4, out, 6));          // the reference cut short
  const uint8_t before_start[] = {0x00, 'a', 0x20, 0x01};           // 2 back with 1 byte out
  // The output has room for the 1 + 3 bytes this stream asks for, so the refusal must come from
  // the reference reaching before the start.
  EXPECT_FALSE(dt::detail::lzf_decompress(before_start, sizeof before_start, out, 4));
  const uint8_t long_run[] = {0x00, 'z', 0xe0, 0xff, 0x00};  // 7 + 255 + 2 copies of 'z'
  // One literal and 264 copies make 265 bytes. Top bits of 7 put an extra length byte, here 255,
  // before the distance byte, and distance 1 repeats the last byte.
  std::vector<uint8_t> run(265);
  ASSERT_TRUE(dt::detail::lzf_decompress(long_run, sizeof long_run, run.data(), run.size()));
  EXPECT_EQ(run, std::vector<uint8_t>(265, 'z'));
}

}  // namespace
