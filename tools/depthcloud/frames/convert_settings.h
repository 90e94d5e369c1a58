// What convert makes of each frame, resolved from its command line.
#ifndef DEPTHCLOUD_TOOL_CONVERT_SETTINGS_H
#define DEPTHCLOUD_TOOL_CONVERT_SETTINGS_H

#include <cstdint>
#include <string>

#include "frames/preview.h"
#include "io/cloud_format.h"

namespace depthcloud::tool {

struct Settings {
  CloudFormat format = CloudFormat::ply;
  bool ascii = false;
  InvalidPoints invalid = InvalidPoints::drop;
  std::string preview;
  PreviewView preview_view = PreviewView::oblique;
  UncolouredPoints uncoloured = UncolouredPoints::keep;
  std::string registered_depth;
  std::string html;          // the interactive page, one frame only
  uint64_t html_points = 0;  // its point budget
  bool summaries = true;
  bool valid_median = true;  // each frame's median valid depth, for the unit warnings
};

}  // namespace depthcloud::tool

#endif
