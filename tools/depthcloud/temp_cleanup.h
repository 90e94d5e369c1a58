// Temporary files removed when a signal ends the command. A batch interrupted
// by Ctrl-C, a kill or a closed pipe would otherwise leave each thread's
// half-written hidden file behind, tens of megabytes each, that no later run
// removes.
#ifndef DEPTHCLOUD_TOOL_TEMP_CLEANUP_H
#define DEPTHCLOUD_TOOL_TEMP_CLEANUP_H

namespace depthcloud::tool {

// Catches SIGINT, SIGTERM, SIGHUP and SIGPIPE (those not ignored when the
// command started): the handler unlinks every registered temporary file, then
// the command dies by the same signal. Call once at start, before any thread.
void remove_temporaries_on_signals();

// mkstemp on `name` (a path ending in XXXXXX, NUL-terminated), with the new
// file registered for removal before any handler can run; returns the
// descriptor, or -1 with errno set (EINTR once a signal is ending the
// command). `slot` is -1 when the file could not be registered (the table is
// full or the path too long), when it simply is not removed on a signal.
int make_registered_temporary(char* name, int& slot);
// Forgets the slot once the file is renamed into place or removed.
void unregister_temporary(int slot);

}  // namespace depthcloud::tool

#endif
