#include "drive/session.h"

namespace orvo::drive {

// Module initialisation, in this order (one file, so the order holds).
BaseHeaderMap orvoBaseHeaders;
Drive DefaultDrive;
File DefaultFile;
const std::map<std::string, std::string> fileType = {{"file", "-"}, {"folder", "d"}, {"", "-"}};
UtilRuntime UUtilRuntime;
User DefaultUser;

namespace {
// Wires the objects in place, so they need not be copyable.
const bool kWired = [] {
  DefaultDrive.SetBaseHeaders(orvoBaseHeaders);
  DefaultFile.SetBaseHeaders(orvoBaseHeaders);
  DefaultUser.SetBaseHeaders(orvoBaseHeaders);
  return true;
}();
}  // namespace

std::string FileTypeLetter(const std::string& type) {
  auto it = fileType.find(type);
  return it == fileType.end() ? std::string() : it->second;
}

}  // namespace orvo::drive
