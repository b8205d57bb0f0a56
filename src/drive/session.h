// The drive layer's process-wide session state and operation objects.
//
// UUtilRuntime holds the current local folder, user, remote folder and
// drive (filled by the service start-up). DefaultFile, DefaultDrive and
// DefaultUser are the operation objects the commands call; their classes
// are declared in file.h, drive.h and user.h. All of these
// objects are built before the entry point runs and never replaced; the
// objects themselves carry no lock (their operations share nothing mutable
// but the timing record, which guards itself).
#pragma once

#include <map>
#include <string>

#include "drive/base.h"
#include "drive/drive.h"
#include "drive/file.h"
#include "drive/user.h"

namespace orvo::drive {

// The shared base-header map (the service start-up may add "Target-Host").
extern BaseHeaderMap orvoBaseHeaders;
extern Drive DefaultDrive;
extern File DefaultFile;
extern User DefaultUser;
extern UtilRuntime UUtilRuntime;

// File type -> listing letter: "folder" -> "d", "file" and "" -> "-".
extern const std::map<std::string, std::string> fileType;
// The letter for type; empty text for a type the table does not know.
std::string FileTypeLetter(const std::string& type);

}  // namespace orvo::drive
