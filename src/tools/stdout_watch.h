// Standard output, watched: one writer under everything the program prints
// there (the C stream stdout and std::cout, from every module and thread), so
// that a write that fails is seen where it fails, with its reason, whoever
// made it, and the command can end as a failure instead of going on as if
// it had been read.
//
// The first failed write since the last ClearStdoutError is remembered. A
// reader that has gone away (EPIPE: `orvocli tree 1:/big | head -1`) also
// asks the running command to stop (tools/cancel.h, on behalf of SIGPIPE):
// nothing it prints can be read any more, so it ends at once through its
// usual clean-up (its workers end, its temporary files go) rather than
// writing on for nothing or being killed half-way. For that SIGPIPE is
// ignored once the watch is on; the programs run for local paths get its
// default back (cmd/program.h). Any other failure (a full disk) leaves the
// command to finish its work, and the frame then reports it.
//
// WatchStdout runs once, at the start of main, before anything is printed
// and before other threads start. The rest is safe from any thread: the
// writer runs under the stream's own lock and the failure is an atomic cell.
#pragma once

#include <string>

namespace orvo::tools {

// Puts the watching writer under stdout and std::cout, and ignores SIGPIPE.
void WatchStdout();

// Flushes standard output, then gives the reason (an errno value) of the
// first write to it that failed since the last ClearStdoutError; 0 when none
// did. Without the watch, a failure the C stream noted counts as EIO.
int StdoutError();
// Forgets the failure (and the C stream's error mark), for a shell that
// goes on with its next line.
void ClearStdoutError();

// The line that names a failed write: "write error on standard output: " and
// the system's text for err, then a line end.
std::string StdoutErrorLine(int err);

}  // namespace orvo::tools
