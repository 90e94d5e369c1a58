// Numbers separated by white space, as pose files, trajectories and bare
// camera matrices write them.
#ifndef DEPTHCLOUD_TOOL_NUMBER_TOKENS_H
#define DEPTHCLOUD_TOOL_NUMBER_TOKENS_H

namespace depthcloud::tool {

// The separators: a pose file's are all of C's white space; a trajectory is
// read line by line, so only blanks separate its numbers.
bool is_space(char c);
bool is_blank(char c);

// The next token of [p, end), skipping separators: true with [first, p) the
// token and p after it, false at the end.
bool next_token(const char*& p, const char* end, bool (*separator)(char), const char*& first);

// The whole of [first, last) as a number, as from_chars reads it (locale
// free) but also taking a leading '+'.
bool parse_number(const char* first, const char* last, double& value);

}  // namespace depthcloud::tool

#endif
