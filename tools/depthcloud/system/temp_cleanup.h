// Temporary files removed when a signal ends the command. A batch interrupted
// by Ctrl-C, a kill, a timer or a closed pipe would otherwise leave each
// thread's half-written hidden file behind, tens of megabytes each, that no
// later run removes.
#ifndef DEPTHCLOUD_TOOL_TEMP_CLEANUP_H
#define DEPTHCLOUD_TOOL_TEMP_CLEANUP_H

#include <signal.h>

namespace depthcloud::tool {

// Catches the signals sent from outside whose default action ends the
// command (INT, TERM, HUP, PIPE, QUIT, ALRM, VTALRM, PROF, XCPU, USR1, USR2,
// POLL), those not ignored or caught when it started: the handler unlinks
// every registered temporary file, then the command dies by the same signal.
// The faults (SEGV, BUS, FPE, ILL, TRAP, SYS, ABRT) keep their own handling,
// on which sanitizer reports rely. SIGXFSZ is ignored, so that a write past
// the file size limit fails with EFBIG and only that file is lost. Call once
// at start, before any thread.
void remove_temporaries_on_signals();

// While one lives, this thread holds the handled signals back, and a handler
// running on another thread waits for it to end: what the thread creates or
// renames meanwhile is never seen half-done. Keep it short.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  // A signal is already ending the command: start nothing new.
  bool ending() const;

 private:
  sigset_t previous_;
};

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
