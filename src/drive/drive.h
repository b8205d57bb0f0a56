// Drive administration of the drive layer: create, list, show, change and
// delete the drives of the domain, the user's default drive, and the drive
// table. Operations run on the main thread; each takes the command's timing
// record first (nullptr: none).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "client/models.h"
#include "drive/base.h"
#include "drive/context.h"
#include "drive/output.h"
#include "tools/error.h"

namespace orvo::drive {

class Drive : public WithBaseHeaders<Drive> {
 public:
  using ListDriveFn = std::function<void(const client::ListDriveResponse&)>;

  // CreateDrive with TotalSize -1 unless fields say otherwise.
  Result<client::CreateDriveResponse> Create(Context* ctx, const ListMap& fields);
  // One page of drives; handed to fn, or printed with FormatList and a copy
  // of the default drive options whose Size is the entry "h".
  Error List(Context* ctx, const ListMap& fields, const ListDriveFn& fn);
  // A callback that prints a page with FormatList and op (op must outlive it).
  ListDriveFn FormatWhithOp(Showoption* op);
  // Prints a page of drives as a table and the next-page line (nothing for
  // no items). op nullptr: the default drive options; sets op->RightOutput.
  void FormatList(const client::ListDriveResponse& resp, Showoption* op);
  Result<client::GetDriveResponse> Get(Context* ctx, const std::string& driveID);
  // UpdateDrive from fields; prints the changed drive as JSON.
  Error Update(Context* ctx, const ListMap& fields);
  Error Delete(Context* ctx, const std::string& driveID);
  // The default drive of the configured token user ("superadmin" when none
  // is configured); absent when the answer carries none.
  Result<std::optional<client::GetDriveResponse>> GetDefaultDrive(Context* ctx);
};

}  // namespace orvo::drive
