/*
 * Holds four process-wide session values that are replaced together, from the drive layer's
 * runtime state or by the defaults.
 */
#include "cmd/session.h"

#include "drive/session.h"

namespace orvo::cmd {

std::string CurPath = "./";
std::string CurUser = "superadmin";
std::string CurRemotePath = "/";
std::string CurRemoteDrive = "1";

void CopySessionFromStartUp() {
  const drive::UtilRuntime& rt = drive::UUtilRuntime;
  CurPath = rt.CurPath;
  CurUser = rt.CurUser;
  CurRemotePath = rt.CurRemotePath;
  CurRemoteDrive = rt.CurRemoteDrive;
}

// These repeat the initialisers above; change both together.
void ResetSession() {
  CurPath = "./";
  CurUser = "superadmin";
  CurRemotePath = "/";
  CurRemoteDrive = "1";
}

}  // namespace orvo::cmd
