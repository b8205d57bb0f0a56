// The process-wide request to stop: set by SIGINT or SIGTERM while a command
// runs, or on behalf of SIGPIPE when standard output's reader is gone
// (tools/stdout_watch.h); read by every transfer (the HTTP helpers and the
// request core abort an exchange in flight) and by the loops of long
// operations, and cleared by the shell before its next command.
//
// The flag is a lock-free atomic, safe to read from any thread and to set
// from a signal handler.
#pragma once

#include "tools/error.h"

namespace orvo::tools {

// Whether a stop was asked for.
bool Cancelled();
// The signal that asked for it (SIGINT, SIGTERM), 0 when none did.
int CancelSignal();
// Asks for a stop on behalf of sig (async-signal-safe); a stop asked for
// already keeps its own signal.
void RequestCancel(int sig);
// Forgets an earlier request (the shell, after the cancelled command ended).
void ResetCancel();

// Installs the handlers that ask for a stop. For a one-shot command: SIGINT
// and SIGTERM, and a second signal while the first is still being handled
// ends the process at once with the usual status of that signal (128 + its
// number). For the interactive shell: SIGINT only (the interrupt key cancels
// the running command; the shell goes on), SIGTERM keeps its default.
void InstallCancelHandlers(bool shell);

// The exit status of a process stopped by the signal that asked for the
// stop: 130 for SIGINT, 143 for SIGTERM, 141 for SIGPIPE (as a shell shows a
// process that signal ended); 0 when none did.
int CancelExitStatus();

// The error text of work that stopped because a stop was asked for.
inline constexpr const char* kCancelledText = "cancelled";
// The error of such work: kCancelledText, of kind cancelled.
inline Error CancelledError() { return Error::New(kCancelledText, ErrorKind::kCancelled); }

}  // namespace orvo::tools
