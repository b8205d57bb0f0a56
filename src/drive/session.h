// The drive layer's process-wide session state and operation objects.
//
// UUtilRuntime holds the current local folder, user, remote folder and
// drive (filled by the service start-up). DefaultFile, DefaultDrive and
// DefaultUser are the operation objects the commands call; their
// operations live in further files of this module (file_*.cpp, drive.cpp,
// user.cpp), which add their declarations to these classes. All of these
// objects are built before the entry point runs and never replaced; the
// objects themselves carry no lock (their operations share nothing mutable
// but the timing record, which guards itself).
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace orvo::drive {

// Upload part size (15 MiB) and download range size (20 MiB).
inline constexpr int64_t PartUploadMaxSize = 15728640;
inline constexpr int64_t PartDownloadMaxSize = 20971520;

struct UtilRuntime {
  std::string CurPath;         // current local folder
  std::string CurUser;         // id of the user the session acts as
  std::string CurRemotePath;   // current folder on the drive
  std::string CurRemoteDrive;  // current drive id
};

using BaseHeaderMap = std::map<std::string, std::string>;

// The base-header reference every operation object carries.
template <class Self>
class WithBaseHeaders {
 public:
  // Stores a reference to m; returns the same object.
  Self& SetBaseHeaders(BaseHeaderMap& m) {
    BaseHeaders = &m;
    return static_cast<Self&>(*this);
  }

  BaseHeaderMap* BaseHeaders = nullptr;
};

// File operations (path lookup, listing, content, upload, download, copy,
// move, delete). Embeds a UtilRuntime, which no operation consults.
class File : public UtilRuntime, public WithBaseHeaders<File> {};

// Drive administration.
class Drive : public WithBaseHeaders<Drive> {};

// User administration.
class User : public WithBaseHeaders<User> {};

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
