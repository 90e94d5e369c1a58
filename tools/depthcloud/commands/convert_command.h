// `depthcloud convert`: frames in, clouds (and a preview) out.
#ifndef DEPTHCLOUD_TOOL_CONVERT_COMMAND_H
#define DEPTHCLOUD_TOOL_CONVERT_COMMAND_H

#include <string>
#include <vector>

#include "cli/options.h"
#include "geometry/camera.h"

namespace depthcloud::tool {

// Runs the conversion the command line describes; returns the exit status.
int run_convert(const CommandLine& line);

// What a run for a caller other than the command did: the clouds written, in
// input order, and the error and the frames' warning lines ("FILE: REASON",
// or a usage error) that the command would have printed.
struct ConvertOutcome {
  std::vector<std::string> written;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// The same run with `camera` given instead of read (the line's camera
// options are not looked at) and `line.output` always a folder, as with
// several inputs; its errors and the frames' warnings go to `outcome`, not to
// stderr (the run's warnings of the depth window still go there). Returns the exit status the command would have given.
int run_convert_into_folder(const CommandLine& line, const Camera& camera, ConvertOutcome& outcome);

}  // namespace depthcloud::tool

#endif
