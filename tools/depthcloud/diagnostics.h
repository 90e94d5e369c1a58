// Where the command's own messages go. Image codecs print their own notes on
// bad files straight to stderr (libpng, OpenCV's decoder); the command moves
// those aside so each bad input gives exactly one line, its own.
#ifndef DEPTHCLOUD_TOOL_DIAGNOSTICS_H
#define DEPTHCLOUD_TOOL_DIAGNOSTICS_H

#include <cstdio>

namespace depthcloud::tool {

// Gives the command a private copy of stderr and points file descriptor 2 at
// /dev/null. Call once at start, before any thread.
void take_over_stderr();

// The command's stderr (the real one, also after take_over_stderr).
std::FILE* diagnostics();
bool diagnostics_is_terminal();

}  // namespace depthcloud::tool

#endif
