// The command front end's own session state: the current local folder, user,
// remote folder and drive. Path arguments take their defaults from it (see
// cmd/path.h); the interactive shell changes it (cd).
//
// One-shot commands keep the initial values ("./", "superadmin", "/", "1");
// only the shell copies what the service start-up settled into it
// (CopySessionFromStartUp). The values live for the whole process and are
// read and written by the main thread only.
#pragma once

#include <string>

namespace orvo::cmd {

extern std::string CurPath;         // current local folder; "./" at start
extern std::string CurUser;         // current user id; "superadmin" at start
extern std::string CurRemotePath;   // current remote folder, absolute, "/"-separated; "/" at start
extern std::string CurRemoteDrive;  // current drive id; "1" at start

// Copies the four values from the drive layer's session state, which the
// service start-up has filled.
void CopySessionFromStartUp();

// Back to the initial values (for tests and for a fresh shell).
void ResetSession();

}  // namespace orvo::cmd
