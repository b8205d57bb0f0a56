// The basics every operation object of the drive layer shares: the session
// state record, the base-header reference, the option maps and the part
// sizes of the transfers (drive/part_size.h). Plain declarations; see
// session.h for the process-wide instances.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/models.h"
#include "drive/part_size.h"

namespace orvo::drive {

struct UtilRuntime {
  std::string CurPath;         // current local folder
  std::string CurUser;         // id of the user the session acts as
  std::string CurRemotePath;   // current folder on the drive
  std::string CurRemoteDrive;  // current drive id
};

using BaseHeaderMap = std::map<std::string, std::string>;

// An option or listing map: JSON names of request fields (plus "spec" for
// listings) to texts. The front end's SsMap derives from it.
using ListMap = std::map<std::string, std::string>;

// File records as the service lists them (null elements allowed).
using FileList = client::RecList<client::BaseFileResponse>;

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

}  // namespace orvo::drive
