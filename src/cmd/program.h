// Running a local program (ls, tree, ...) for a command on a local path: the
// program is found in PATH and started with an argument vector, never through
// a shell, so no argument is ever read as shell syntax. Its standard output
// and standard error are the program's own (written in order after anything
// this program printed before); its standard input is the null device.
// Main thread only (it waits for the child).
#pragma once

#include <string>
#include <vector>

#include "tools/error.h"

namespace orvo::cmd {

// Runs argv[0] with the arguments argv[1..] and waits for it. Errors:
// "cannot run <name>: no such program on the PATH" (or another reason it
// could not start), "exit status N" for a non-zero exit, "<name> was
// stopped by a signal: <description>".
Error RunProgram(const std::vector<std::string>& argv);

}  // namespace orvo::cmd
