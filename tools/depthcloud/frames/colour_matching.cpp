/*
 * Pairs depth frames with colour images, writing either a path or an error text into each job. A
 * single colour file goes to every job; a folder is listed once and indexed twice, by pairing stem
 * and by timestamp. Each frame tries its stem first and falls back to the nearest time when no
 * name matches. A frame without a match does not fail the call; its job carries the reason, and
 * the others go on.
 */
#include "frames/colour_matching.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "io/nearest_time.h"
#include "io/trajectory_reader.h"
#include "system/paths.h"

namespace depthcloud::tool {

namespace {

bool ends_with(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  // The strict comparison leaves a name that is nothing but the suffix whole: "_depth" stays
  // "_depth" instead of becoming an empty stem.
  return s.size() > n && s.compare(s.size() - n, n, suffix) == 0;
}

bool is_colour_name(const std::string& name) {
  const std::string ext = extension_of(name);
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".tif" || ext == ".tiff";
}

// Compares device and inode, so two spellings of a path, or two hard links, count as one file.
// When either file cannot be identified the answer is false.
bool same_file(const std::string& a, const std::string& b) {
  FileId x;
  FileId y;
  return file_id_of(a, x) && file_id_of(b, y) && x.device == y.device && x.inode == y.inode;
}

struct TimedImage {
  double time = 0.0;
  std::string path;
};

// The images named by their timestamps (TUM's rgb/1305031102.175304.png),
// sorted by time; the frames themselves, in a folder of both, left out.
std::vector<TimedImage> timed_images(const std::vector<std::string>& images, const std::vector<FrameJob>& jobs) {
  std::set<std::pair<dev_t, ino_t>> frames;
  for (const FrameJob& job : jobs) {
    FileId id;
    if (file_id_of(job.input, id)) frames.emplace(id.device, id.inode);
  }
  std::vector<TimedImage> timed;
  for (const std::string& image : images) {
    TimedImage t{0.0, image};
    FileId id;
    if (!timestamp_of_stem(pairing_stem(image, false), t.time)) continue;
    if (file_id_of(image, id) && frames.count({id.device, id.inode}) != 0) continue;
    timed.push_back(t);
  }
  std::stable_sort(timed.begin(), timed.end(),
                   [](const TimedImage& a, const TimedImage& b) { return a.time < b.time; });
  return timed;
}

}  // namespace

std::string pairing_stem(const std::string& path, bool depth) {
  static const char* const kDepth[] = {".depth", "_depth"};
  static const char* const kColour[] = {".color", "_color"};
  const std::string stem = stem_of(path);
  // At most one suffix comes off: "a_depth_depth" gives "a_depth".
  for (const char* suffix : depth ? kDepth : kColour) {
    if (ends_with(stem, suffix)) return stem.substr(0, stem.size() - std::strlen(suffix));
  }
  return stem;
}

std::string match_colour_images(const std::string& colour, std::vector<FrameJob>& jobs) {
  if (!is_directory(colour)) {
    for (FrameJob& job : jobs) job.colour = colour;
    return "";
  }
  std::vector<std::string> images;
  const std::string error = list_folder(colour, is_colour_name, images);
  if (!error.empty()) return error;
  std::multimap<std::string, std::string> by_stem;
  // A multimap keeps duplicates, so frame-7.png and frame-7.color.jpg both stay under "frame-7"
  // and are reported as several instead of one silently winning.
  for (const std::string& image : images) by_stem.emplace(pairing_stem(image, false), image);
  const std::vector<TimedImage> timed = timed_images(images, jobs);
  for (FrameJob& job : jobs) {
    const std::string stem = pairing_stem(job.input, true);
    std::vector<std::string> found;
    const auto range = by_stem.equal_range(stem);
    // A folder holding both kinds of files also offers the frame itself.
    for (auto it = range.first; it != range.second; ++it) {
      if (!same_file(it->second, job.input)) found.push_back(it->second);
    }
    double time = 0.0;
    // With no timestamped image in the folder, or a stem that is no timestamp, control falls
    // through to the plain "no colour image" error below.
    if (found.empty() && !timed.empty() && timestamp_of_stem(stem, time)) {
      double distance = 0.0;
      // `distance` is also used when no image is near enough: the error text then quotes it.
      if (const TimedImage* nearest = nearest_in_time(
              timed, time, [](const TimedImage& t) { return t.time; }, distance)) {
        job.colour = nearest->path;
      } else {
        char tolerance[32];
        char nearest_text[32];
        std::snprintf(tolerance, sizeof tolerance, "%g", kTimestampTolerance);
        std::snprintf(nearest_text, sizeof nearest_text, "%.3g", distance);
        job.colour_error = "no colour image named " + stem + "[.color|_color].EXT in " + colour + ", nor one within " +
                           tolerance + " s of " + stem + " (the nearest is " + nearest_text + " s away)";
      }
    } else if (found.size() == 1) {
      job.colour = found.front();
    } else if (found.empty()) {
      job.colour_error = "no colour image named " + stem + "[.color|_color].EXT in " + colour;
    } else {
      job.colour_error = "several colour images in " + colour + " pair with it:";
      for (const std::string& f : found) job.colour_error += " " + base_name(f);
    }
  }
  return "";
}

}  // namespace depthcloud::tool
