// The page library: the subsample's determinism and budget, the escaping of
// names, the encoding of points, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "page_sampler.h"
#include "page_text.h"
#include "page_writer.h"

namespace {

using namespace depthcloud::page;

// Runs a cloud through the real writer into an anonymous temporary file and returns the bytes. The
// writer's return value is an error message, so the empty string means success; a cloud passed
// here must be one the writer accepts.
std::string page_of(const PageCloud& cloud) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  EXPECT_EQ(write_cloud_page(file, cloud), "");
  std::string text;
  // Repositioning is required between writing and reading the same stream, and it makes the read
  // start at the first byte.
  std::rewind(file);
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return text;
}

// Cuts out the body of the script element whose opening tag ends with this id. The id must be
// present; the body ends at the next closing tag, which base64 text cannot contain.
std::string block(const std::string& page, const std::string& id) {
  const std::string open = "id=\"" + id + "\">";
  const size_t begin = page.find(open) + open.size();
  return page.substr(begin, page.find("</script>", begin) - begin);
}

// Each digit's position in the alphabet is its 6-bit value, and a byte leaves as soon as 8 bits
// are held. For "Zg==", 25 and 38 make 1638 with 12 bits held; shifting right by 4 gives 102,
// which is 'f'. Bits already output stay in the accumulator, and the cast to a byte drops them.
std::vector<uint8_t> from_base64(const std::string& text) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | static_cast<uint32_t>(digits.find(c));
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<uint8_t>(bits >> held));
    }
  }
  return out;
}

// Frames 0..2 of 64 x 48 pixels, every pixel a point with a colour of its own.
void feed(PageSampler& sampler, uint32_t frame, uint32_t first, uint32_t last) {
  for (uint32_t pixel = first; pixel < last; ++pixel) {
    // Depth carries the frame number, so a test can tell from a kept point which frame it came
    // from.
    const float xyz[3] = {static_cast<float>(pixel % 64), static_cast<float>(pixel / 64), 500.0f + frame};
    const uint8_t rgb[3] = {static_cast<uint8_t>(pixel), static_cast<uint8_t>(frame), 7};
    sampler.offer(frame, pixel, xyz, rgb);
  }
}

// Gives each worker its own sampler and a band of every frame, then merges them all into the
// first. The returned page must depend on the budget alone, not on the number of workers or the
// order of frames.
std::string sampled_page(int workers, bool backwards, uint64_t budget) {
  constexpr uint32_t kPixels = 64 * 48;
  std::vector<PageSampler> samplers(static_cast<size_t>(workers), PageSampler(budget, true));
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    // The worker index is captured by value because the loop changes it while threads run;
    // everything captured by reference outlives the joins below.
    threads.emplace_back([&, w] {
      for (uint32_t f = 0; f < 3; ++f) {
        const uint32_t frame = backwards ? 2 - f : f;
        // One band's end is the next band's start, so rounding leaves no gap or overlap: five
        // workers split 3072 pixels at 614, 1228, 1843 and 2457.
        feed(samplers[static_cast<size_t>(w)], frame, kPixels * static_cast<uint32_t>(w) / workers,
             kPixels * static_cast<uint32_t>(w + 1) / workers);
      }
    });
  }
  // Merging reads the samplers that the threads fill, so every thread must have finished first.
  for (std::thread& t : threads) t.join();
  for (size_t w = 1; w < samplers.size(); ++w) samplers[0].merge(std::move(samplers[w]));
  PageCloud cloud;
  cloud.name = "fused";
  EXPECT_EQ(samplers[0].fill(cloud), "");
  // The source count covers all 9216 points offered, however few the budget keeps.
  EXPECT_EQ(cloud.source_points, 3u * kPixels);
  EXPECT_EQ(cloud.xyz.size(), 3 * std::min<uint64_t>(budget, 3u * kPixels));
  return page_of(cloud);
}

TEST(PageSampler, SameBytesForAnySplitAndOrderAndExactBudget) {
  // The budgets cover an empty cloud, a single point, a real subsample, and more room than there
  // are points.
  for (const uint64_t budget : {uint64_t{0}, uint64_t{1}, uint64_t{500}, uint64_t{100000}}) {
    const std::string reference = sampled_page(1, false, budget);
    for (const int workers : {2, 5, 8}) {
      EXPECT_EQ(sampled_page(workers, true, budget), reference) << workers << " workers, budget " << budget;
    }
  }
}

// Each frame offers 3072 of the 9216 points, so 3000 kept points should hold about 1000 of each. A
// uniform random draw would have a standard deviation near 21, well inside the tolerance of 100.
TEST(PageSampler, KeepsAnEvenSpreadOfFrames) {
  PageSampler sampler(3000, false);
  for (uint32_t frame = 0; frame < 3; ++frame) feed(sampler, frame, 0, 64 * 48);
  PageCloud cloud;
  ASSERT_EQ(sampler.fill(cloud), "");
  size_t per_frame[3] = {0, 0, 0};
  for (size_t i = 0; i < cloud.xyz.size(); i += 3) ++per_frame[static_cast<size_t>(cloud.xyz[i + 2] - 500.0f)];
  for (const size_t n : per_frame) EXPECT_NEAR(static_cast<double>(n), 1000.0, 100.0);
}

// Lengths 0 to 6 meet every remainder modulo 3, and so each form of padding.
TEST(PageText, Base64MatchesTheStandardVectors) {
  const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& [bytes, text] : cases) {
    std::string out;
    append_base64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
    EXPECT_EQ(out, text);
  }
}

TEST(PageText, NamesAreInertInHtmlAndInScripts) {
  // Angle brackets become escapes so that no name can close or open a tag inside a script. Valid
  // UTF-8 passes through unchanged, while each malformed byte yields its own replacement
  // character.
  const std::pair<std::string, std::string> json[] = {
      {"</script><img src=x onerror=alert(1)>", R"("\u003c/script\u003e\u003cimg src=x onerror=alert(1)\u003e")"},
      {"a\"b\\c\n<!--", R"("a\"b\\c\u000a\u003c!--")"},
      {"line\xe2\x80\xa8sep\xe2\x80\xa9", R"("line\u2028sep\u2029")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"bad\xff\xc3", R"("bad\ufffd\ufffd")"},
      {"\xc0\xaf\xed\xa0\x80", R"("\ufffd\ufffd\ufffd\ufffd\ufffd")"},  // overlong '/', a surrogate
  };
  for (const auto& [text, expected] : json) EXPECT_EQ(json_string(text), expected);
  EXPECT_EQ(escape_html("</title><b a='1' b=\"2\">&"), "&lt;/title&gt;&lt;b a=&#39;1&#39; b=&quot;2&quot;&gt;&amp;");
}

// A minimal cloud the writer accepts, with the optional fields left at their defaults.
PageCloud two_points() {
  PageCloud cloud;
  cloud.name = "two";
  cloud.xyz = {-1.5f, 2.0f, 300.0f, 4.25f, 2.0f, 1500.0f};
  return cloud;
}

TEST(PageWriter, RefusesWhatIsNotACloudPage) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<std::pair<const char*, PageCloud>> cases;
  // Applies a single change to an otherwise acceptable cloud, so a refusal can only come from that
  // change.
  const auto with = [&](const char* what, auto change) {
    PageCloud cloud = two_points();
    change(cloud);
    cases.emplace_back(what, cloud);
  };
  with("floats not 3 a point", [](PageCloud& c) { c.xyz.pop_back(); });
  with("a NaN point", [&](PageCloud& c) { c.xyz[4] = nan; });
  with("an infinite point", [&](PageCloud& c) { c.xyz[0] = -inf; });
  with("colours for one point of two", [](PageCloud& c) { c.rgb = {1, 2, 3}; });
  with("a camera of two floats", [](PageCloud& c) { c.cameras = {0.0f, 1.0f}; });
  with("a NaN camera", [&](PageCloud& c) { c.cameras = {0.0f, nan, 1.0f}; });
  with("fewer source points than shown", [](PageCloud& c) { c.source_points = 1; });
  with("a zero focal length", [](PageCloud& c) { c.intrinsics = PageIntrinsics{0.0, 500.0, 320.0, 240.0, 640, 480}; });
  with("a NaN principal point", [&](PageCloud& c) { c.intrinsics = PageIntrinsics{500, 500, nan, 240, 640, 480}; });
  with("a frame of no rows", [](PageCloud& c) { c.intrinsics = PageIntrinsics{500, 500, 320, 240, 640, 0}; });
  for (const auto& [what, cloud] : cases) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_NE(write_cloud_page(file, cloud), "") << what;
    // A position of zero shows that validation finishes before the first byte goes out.
    EXPECT_EQ(std::ftell(file), 0) << what << ": nothing is written for a refused cloud";
    std::fclose(file);
  }
  EXPECT_NE(write_cloud_page(nullptr, two_points()), "");
}

// Writes to this device fail for lack of space. Stdio buffers output, so such an error may surface
// only at a flush.
TEST(PageWriter, ReportsAFailedWrite) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full here";
  EXPECT_NE(write_cloud_page(full, two_points()).find("could not write the page"), std::string::npos);
  std::fclose(full);
}

TEST(PageWriter, PointsReadBackWithinHalfAStepAndColoursExactly) {
  PageCloud cloud;
  cloud.name = "ramp";
  for (int i = 0; i < 1000; ++i) {
    // Y is constant, which gives an axis of zero range. Z wraps after i = 996, so its maximum is
    // not at the last point.
    cloud.xyz.insert(cloud.xyz.end(), {-400.0f + 0.77f * i, 5.0f, 200.0f + 1.3f * static_cast<float>(i % 997)});
    cloud.rgb.insert(cloud.rgb.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 2), 9});
  }
  const std::string page = page_of(cloud);
  const std::vector<uint8_t> packed = from_base64(block(page, "dc-positions"));
  // Three 16-bit coordinates take 6 bytes a point.
  ASSERT_EQ(packed.size(), 6u * 1000);
  EXPECT_EQ(from_base64(block(page, "dc-colours")), cloud.rgb);
  const float low[3] = {-400.0f, 5.0f, 200.0f};
  const float high[3] = {-400.0f + 0.77f * 999, 5.0f, 200.0f + 1.3f * 996};
  for (size_t i = 0; i < 3000; ++i) {
    const size_t axis = i % 3;
    // The low byte comes first: 0x34, 0x12 reads as 0x1234.
    const double q = packed[2 * i] | (packed[2 * i + 1] << 8);
    const double step = (double{high[axis]} - low[axis]) / 65535;
    // Rounding to the nearest of 65536 levels errs by at most half a step, about 0.006 for X; the
    // small extra term absorbs float rounding and is the whole allowance for Y, whose step is
    // zero.
    EXPECT_NEAR(low[axis] + q * step, cloud.xyz[i], step / 2 + 1e-4) << "coordinate " << i;
  }
  // The source count was never set here, and the page reports the number of points in its place.
  EXPECT_NE(page.find("\"points\":1000,\"source\":1000,"), std::string::npos);
}

TEST(PageWriter, HostileNameLeavesOnlyThePagesOwnTags) {
  PageCloud cloud = two_points();
  cloud.name = "</script><img src=x onerror=alert(1)>.ply";
  const std::string page = page_of(cloud);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  size_t closes = 0;
  for (size_t at = page.find("</script"); at != std::string::npos; at = page.find("</script", at + 1)) ++closes;
  // A name that escaped its string would add a seventh closing tag.
  EXPECT_EQ(closes, 6u);  // meta, positions, colours, three.js, OrbitControls, viewer
  EXPECT_NE(page.find("<title>&lt;/script&gt;&lt;img src=x onerror=alert(1)&gt;.ply"), std::string::npos);
}

}  // namespace
