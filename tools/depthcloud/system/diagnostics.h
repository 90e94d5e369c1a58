// Where the command's own messages go. Image codecs print their own notes on
// bad files straight to stderr (libpng, OpenCV's decoder); the command moves
// those aside so each bad input gives exactly one line, its own.
#ifndef DEPTHCLOUD_TOOL_DIAGNOSTICS_H
#define DEPTHCLOUD_TOOL_DIAGNOSTICS_H

#include <cstdio>
#include <string>

namespace depthcloud::tool {

// Opens /dev/null onto any of descriptors 0, 1 and 2 that is closed, as
// careful Unix tools do: otherwise the next file opened takes the number, and
// whatever is printed to stdout or stderr lands inside an output file. Call
// first thing in main.
void ensure_standard_descriptors();

// `text` with control characters written as \n, \t, \r or \xHH and a
// backslash as \\: a file name with a newline keeps its message on one line,
// and escape sequences in a name never reach the terminal. C1 controls
// (U+0080..U+009F, whose CSI and OSC terminals obey like ESC [ and ESC ])
// and every byte that is not part of valid UTF-8 are written as \xHH, byte
// by byte; the rest of UTF-8 is kept as it is.
std::string printable(const std::string& text);

// Gives the command a private copy of stderr and points file descriptor 2 at
// /dev/null. Call once at start, before any thread.
void take_over_stderr();

// The command's stderr (the real one, also after take_over_stderr).
std::FILE* diagnostics();
bool diagnostics_is_terminal();

}  // namespace depthcloud::tool

#endif
