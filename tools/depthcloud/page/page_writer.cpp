/*
 * Checks a cloud and writes it as a single HTML page. After the checks the points are quantized,
 * and the page goes out front to back: markup and styles, then the metadata and the base64 blocks,
 * then the scripts that use them. Writes go through a small wrapper that remembers the first
 * failure, so the long sequence of puts needs one check at its end. Problems come back as text,
 * and an empty string means success.
 */
#include "page_writer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>

#include "page_assets.h"
#include "page_points.h"
#include "page_text.h"

namespace depthcloud::page {

namespace {

// Shortest text that reads back to the same value, whatever the locale.
template <typename T>
std::string number(T value) {
  // The shortest form of a double takes at most 24 characters and a 64-bit integer at most 20, so
  // the conversion cannot run out of room. to_chars writes no terminator, hence the length from
  // result.ptr.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// A JSON array of three numbers. They must be finite, since to_chars would write nan or inf, which
// JSON does not have.
std::string triple(const float* v) { return "[" + number(v[0]) + "," + number(v[1]) + "," + number(v[2]) + "]"; }

bool all_finite(const std::vector<float>& values) {
  for (const float v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// What the viewer reads with JSON.parse: never run, and inert inside its
// <script> block whatever the name holds (json_string).
std::string page_meta(const PageCloud& cloud, const QuantizedPoints& points) {
  const uint64_t count = cloud.xyz.size() / 3;
  // Only the name and the unit need escaping; the other values are numbers, fixed words or arrays
  // of numbers.
  std::string meta = "{\"name\":" + json_string(cloud.name) + ",\"unit\":" + json_string(cloud.unit) +
                     ",\"points\":" + number(count) +
                     ",\"source\":" + number(cloud.source_points == 0 ? count : cloud.source_points) +
                     ",\"low\":" + triple(points.low) + ",\"high\":" + triple(points.high) +
                     ",\"coloured\":" + (cloud.rgb.empty() ? "false" : "true") + ",\"intrinsics\":";
  if (cloud.intrinsics) {
    const PageIntrinsics& k = *cloud.intrinsics;
    meta += "{\"fx\":" + number(k.fx) + ",\"fy\":" + number(k.fy) + ",\"cx\":" + number(k.cx) +
            ",\"cy\":" + number(k.cy) + ",\"width\":" + number(k.width) + ",\"height\":" + number(k.height) + "}";
  } else {
    meta += "null";
  }
  meta += ",\"cameras\":[";
  // The test adds to i rather than subtracting from the size, which would wrap for an empty list.
  // Six floats give two triples with one comma between them.
  for (size_t i = 0; i + 2 < cloud.cameras.size(); i += 3) meta += (i ? "," : "") + triple(&cloud.cameras[i]);
  return meta + "]}";
}

// Borrows the stream and does not close it. After a short write ok_ stays false and later puts do
// nothing, so no text follows a gap.
class PageOutput {
 public:
  explicit PageOutput(std::FILE* out) : out_(out) {}
  void put(std::string_view text) {
    if (ok_ && !text.empty() && std::fwrite(text.data(), 1, text.size(), out_) != text.size()) ok_ = false;
  }
  // In slices, so that a large cloud is never held twice as text.
  void put_base64(const std::vector<uint8_t>& bytes) {
    // Must be a multiple of 3: padding may then appear only in the last slice, and the joined
    // slices equal one encoding of the whole. A full slice of 196608 bytes becomes 262144
    // characters.
    constexpr size_t kSlice = 3 * 65536;
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += kSlice) {
      text.clear();
      append_base64(bytes.data() + i, std::min(kSlice, bytes.size() - i), text);
      put(text);
    }
  }
  // Small writes may sit in the stream's buffer until now, so a full disk can first show up at
  // this flush.
  bool finish() { return ok_ && std::fflush(out_) == 0 && !std::ferror(out_); }

 private:
  std::FILE* out_;
  bool ok_ = true;
};

// Expects a cloud that page_cloud_problem has accepted; neither the quantizing nor the metadata
// checks the values again.
std::string write_page(std::FILE* out, const PageCloud& cloud) {
  // Done before the first put, so running out of memory here leaves the stream untouched.
  const QuantizedPoints points = quantize_points(cloud.xyz);
  const std::string name = escape_html(cloud.name);
  PageOutput page(out);
  // The policy has to allow inline scripts and styles, because the page carries all of its own
  // inside itself.
  page.put(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "script-src 'unsafe-inline'; style-src 'unsafe-inline'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>");
  page.put(name);
  page.put(" \xe2\x80\x94 depthcloud</title>\n<style>\n");
  page.put(viewer_css());
  page.put(
      "</style>\n</head>\n<body>\n<div id=\"dc-ui\">\n<div id=\"dc-info\" class=\"dc-panel\">\n<h1 id=\"dc-name\">");
  page.put(name);
  page.put(
      "</h1>\n<p id=\"dc-count\"></p>\n<p id=\"dc-bounds\"></p>\n</div>\n"
      "<div id=\"dc-controls\" class=\"dc-panel\">\n"
      "<button id=\"dc-view-start\" type=\"button\"></button>\n"
      "<button id=\"dc-view-top\" type=\"button\">top</button>\n"
      "<button id=\"dc-view-side\" type=\"button\">side</button>\n"
      "<button id=\"dc-reset\" type=\"button\">reset</button>\n"
      "<label>size <input id=\"dc-size\" type=\"range\" min=\"1\" max=\"10\" step=\"1\" value=\"2\"></label>\n"
      "<label id=\"dc-colour-choice\">colour <select id=\"dc-colour\"><option value=\"own\">own</option>"
      "<option value=\"depth\">depth</option></select></label>\n"
      "</div>\n<div id=\"dc-legend\" class=\"dc-panel\">\n<div id=\"dc-ramp\"></div>\n"
      "<span id=\"dc-near\"></span><span id=\"dc-far\"></span>\n</div>\n</div>\n"
      "<script type=\"application/json\" id=\"dc-meta\">");
  page.put(page_meta(cloud, points));
  // A script element with a type that is not a script's is kept as data and not run. Base64 has no
  // '<' among its digits, so the content cannot end the element early.
  page.put("</script>\n<script type=\"application/octet-stream\" id=\"dc-positions\">");
  page.put_base64(points.bytes);
  page.put("</script>\n<script type=\"application/octet-stream\" id=\"dc-colours\">");
  // An uncoloured cloud leaves this block empty, and the metadata says coloured is false.
  page.put_base64(cloud.rgb);
  page.put("</script>\n<script>\n/*\n");
  // Goes out inside a JavaScript comment, so the licence text must not contain the marks that end
  // one.
  page.put(three_licence());
  page.put("*/\n");
  // Inline scripts run in document order, so the library comes before the controls and the viewer
  // last, when the data blocks above are already parsed.
  page.put(three_js());
  page.put("\n</script>\n<script>\n");
  page.put(orbit_controls_js());
  page.put("\n</script>\n<script>\n");
  page.put(viewer_js());
  page.put("</script>\n</body>\n</html>\n");
  if (!page.finish()) return std::string("could not write the page: ") + std::strerror(errno);
  return "";
}

}  // namespace

std::string page_cloud_problem(const PageCloud& cloud) {
  // Comes first because the point count below is exact only for a multiple of 3.
  if (cloud.xyz.size() % 3 != 0) return "the points are not 3 floats each (" + number(cloud.xyz.size()) + " floats)";
  const uint64_t count = cloud.xyz.size() / 3;
  if (!all_finite(cloud.xyz)) return "a point is not finite (NaN or infinite points must be left out)";
  // No colours at all is allowed. Otherwise the sizes must match, as a point has three floats and
  // three bytes: 2 points need 6 of each.
  if (!cloud.rgb.empty() && cloud.rgb.size() != cloud.xyz.size()) {
    return "the colours are not 3 bytes a point (" + number(cloud.rgb.size()) + " bytes for " + number(count) +
           " points)";
  }
  if (cloud.cameras.size() % 3 != 0 || !all_finite(cloud.cameras)) {
    return "the camera positions are not 3 finite floats each";
  }
  // Zero stands for a source count that was not given, and page_meta then writes the number of
  // points shown.
  if (cloud.source_points != 0 && cloud.source_points < count) {
    return "the source has fewer points (" + number(cloud.source_points) + ") than the page shows (" + number(count) +
           ")";
  }
  if (cloud.intrinsics) {
    const PageIntrinsics& k = *cloud.intrinsics;
    // The centre cx, cy only has to be finite and may lie outside the frame.
    const bool camera = std::isfinite(k.fx) && std::isfinite(k.fy) && std::isfinite(k.cx) && std::isfinite(k.cy) &&
                        k.fx > 0.0 && k.fy > 0.0 && k.width > 0 && k.height > 0;
    if (!camera) return "the intrinsics are not a camera's (positive, finite focal lengths and frame size)";
  }
  return "";
}

std::string write_cloud_page(std::FILE* out, const PageCloud& cloud) noexcept {
  try {
    if (out == nullptr) return "no file to write the page to";
    // Checked before anything is written, so a refused cloud leaves the file as it was.
    std::string problem = page_cloud_problem(cloud);
    if (!problem.empty()) return problem;
    return write_page(out, cloud);
  } catch (const std::bad_alloc&) {
    return "out of memory for the page";
  }
}

}  // namespace depthcloud::page
