// The frames a run reads, and every file it reads, which no output may replace.
#ifndef DEPTHCLOUD_TOOL_FRAME_LIST_H
#define DEPTHCLOUD_TOOL_FRAME_LIST_H

#include <string>
#include <vector>

#include "system/paths.h"

namespace depthcloud::tool {

// Appends the frames the inputs name, a folder standing for its frames
// sorted by name, leaving out the colour images of a recorded sequence
// (names ending in .color or _color before the extension), which both
// commands pair with the frames by --color instead. A file named on the
// command line is taken as it is. Reports a folder that cannot be listed;
// false when one could not.
bool gather_frames(const std::vector<std::string>& inputs, std::vector<std::string>& frames);

// Appends the identity of each file of `files` that exists (empty names skipped).
void note_inputs(const std::vector<const std::string*>& files, std::vector<FileId>& ids);

}  // namespace depthcloud::tool

#endif
