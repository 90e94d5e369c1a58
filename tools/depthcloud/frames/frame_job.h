// One input frame and the files it reads and writes.
#ifndef DEPTHCLOUD_TOOL_FRAME_JOB_H
#define DEPTHCLOUD_TOOL_FRAME_JOB_H

#include <string>

namespace depthcloud::tool {

struct FrameJob {
  std::string input;
  std::string output;
  std::string conflict;      // non-empty: another input already writes `output`
  std::string colour;        // the colour image, empty without --color
  std::string colour_error;  // non-empty: no colour image could be matched
};

}  // namespace depthcloud::tool

#endif
