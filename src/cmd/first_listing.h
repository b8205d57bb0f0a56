// The head start of a one-shot command whose path names its drive: before
// the start-up, the front end tells the drive layer which drive's root folder
// the command lists first, so that listing goes out beside the start-up's
// look-ups (drive/listing_ahead.h). Main thread only.
#pragma once

#include <optional>
#include <string>

#include "cli/command.h"

namespace orvo::cmd {

// The drive and the path of the command's first walk from a drive's root,
// when the command line names that drive and the walk lists the root (the
// path is not the root itself); nothing otherwise. The walk is that of:
//   ls, ll, tree, cat, xxd, hex, rm: the first remote argument;
//   touch, mkdir: the folder of the new entry the first remote argument names;
//   cp, sync: the source when it is remote, else the destination;
//   mv: the first source, on the destination's drive.
struct FirstWalk {
  std::string driveID;
  std::string path;
};
std::optional<FirstWalk> FirstWalkOf(const std::string& command, const cli::ArgList& args);

// Asks the drive layer to list the root of the first walk's drive ahead, for
// a command of the one-shot tree (a child of the root).
void ListFirstRootAhead(const cli::Command& cmd, const cli::ArgList& args);

}  // namespace orvo::cmd
