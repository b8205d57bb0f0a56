// Drive administration and the drive table.
#include "drive/drive.h"

#include "config/config.h"
#include "drive/call.h"
#include "orvolog/log.h"
#include "tools/tools.h"
#include "vesk/convert.h"
#include "vesk/util.h"

namespace orvo::drive {

namespace {

// Logged when a call succeeds without a body. Create and Get then return an error as well, while
// List and Update return success.
constexpr const char* kNoBody = "resp or resp.Body is nil";

}  // namespace

Result<client::CreateDriveResponse> Drive::Create(Context* ctx, const ListMap& fields) {
  client::CreateDriveRequest req;
  // Set before the fields are filled in, so that a size given among them can replace it.
  req.TotalSize = -1;
  vesk::FillStructWithMap(req, fields);
  auto [resp, err] = callService(ctx, "orvoClient.CreateDrive", req, &client::Client::CreateDrive);
  if (err) return {{}, err};
  if (!resp.Body) {
    orvolog::Errorv("Call", "orvoClient.CreateDrive", "Error", kNoBody);
    return {{}, Error::New("Create, resp or resp.Body is nil")};
  }
  return {*resp.Body, Error()};
}

// A given fn receives the page and nothing is printed here; without one the page goes to
// FormatList. If the answer has no body, fn is not called.
Error Drive::List(Context* ctx, const ListMap& fields, const ListDriveFn& fn) {
  client::ListDriveRequest req;
  vesk::FillStructWithMap(req, fields);
  auto [resp, err] = callService(ctx, "orvoClient.ListDrives", req, &client::Client::ListDrives);
  if (err) return err;
  if (!resp.Body) {
    orvolog::Errorv("Call", "orvoClient.ListDrives", "Error", kNoBody);
    return Error();
  }
  if (fn) {
    fn(*resp.Body);
    return Error();
  }
  // Works on a copy, so the size unit taken from "h" does not change the shared default. Without
  // "h" the unit is empty text.
  Showoption op = DefaultShowoptionForDriveList;
  auto h = fields.find("h");
  op.Size = h == fields.end() ? std::string() : h->second;
  FormatList(*resp.Body, &op);
  return Error();
}

// The returned function keeps this object and op by pointer, so both must live as long as it may
// be called. A null op is allowed, since FormatList falls back to the defaults.
Drive::ListDriveFn Drive::FormatWhithOp(Showoption* op) {
  return [this, op](const client::ListDriveResponse& resp) { FormatList(resp, op); };
}

void Drive::FormatList(const client::ListDriveResponse& resp, Showoption* op) {
  Showoption fallback = DefaultShowoptionForDriveList;
  if (op == nullptr) op = &fallback;
  // A page without items prints nothing at all, not even the line about the next page.
  if (!resp.Items || resp.Items->empty()) return;
  // Written into the caller's options when op was given, replacing the alignment set there.
  op->RightOutput = RightMap{{"DriveId", true}, {"total_size", true}, {"used_size", true}};
  OutputItems table;
  table.InitTitle(op->Fields);
  std::string out;
  for (const auto& item : *resp.Items) {
    if (!item) continue;
    nlohmann::json m = vesk::StructToMap(*item);
    std::vector<std::string> row;
    for (const auto& field : op->Fields) {
      auto it = m.find(field);
      if (it == m.end()) {
        // The field is missing from this drive: say so and leave the cell out.
        writeOut(field + " " + tools::EscapeControls(vesk::GoValueText(m)) + " not exist\n");
        continue;
      }
      // The two sizes are taken from the typed record, because SizeHuman needs the number and the
      // unit; other fields use the text of their mapped value.
      if (field == "used_size") row.push_back(tools::SizeHuman(item->UsedSize.value_or(0), op->Size));
      else if (field == "total_size") row.push_back(tools::SizeHuman(item->TotalSize.value_or(0), op->Size));
      else row.push_back(vesk::GoValueText(*it));
    }
    table.InsertRow(std::move(row));
  }
  // The table is written only once all rows are in, so its column layout can cover the whole page;
  // messages about missing fields therefore appear above it.
  writeOut(table.Format(&*op->RightOutput) + nextPageLine(resp.NextMarker));
}

Result<client::GetDriveResponse> Drive::Get(Context* ctx, const std::string& driveID) {
  client::GetDriveRequest req;
  req.DriveId = driveID;
  auto [resp, err] = callService(ctx, "orvoClient.GetDrive", req, &client::Client::GetDrive);
  if (err) return {{}, err};
  if (!resp.Body) {
    orvolog::Errorv("Call", "orvoClient.GetDrive", "Error", kNoBody);
    return {{}, Error::New("Get, resp or resp.Body is nil")};
  }
  return {*resp.Body, Error()};
}

// Prints the service's answer itself, with control characters escaped, so the caller gets only the
// error state.
Error Drive::Update(Context* ctx, const ListMap& fields) {
  client::UpdateDriveRequest req;
  vesk::FillStructWithMap(req, fields);
  auto [resp, err] = callService(ctx, "orvoClient.UpdateDrive", req, &client::Client::UpdateDrive);
  if (err) return err;
  if (!resp.Body) {
    orvolog::Errorv("Call", "orvoClient.UpdateDrive", "Error", kNoBody);
    return Error();
  }
  writeOut(tools::EscapeControlsInLines(resp.Body->String()) + "\n");
  return Error();
}

Error Drive::Delete(Context* ctx, const std::string& driveID) {
  client::DeleteDriveRequest req;
  req.DriveId = driveID;
  // Only the error is passed on; a missing body is not checked here, unlike in the other calls.
  return callService(ctx, "orvoClient.DeleteDrive", req, &client::Client::DeleteDrive).err;
}

// A successful call without a body gives an empty optional and no error, so callers must test the
// value as well as the error.
Result<std::optional<client::GetDriveResponse>> Drive::GetDefaultDrive(Context* ctx) {
  client::GetDefaultDriveRequest req;
  const std::string& user = config::Conf().AccessTokenUserID;
  // With no user id in the configuration, the request is made for "superadmin".
  req.UserId = user.empty() ? "superadmin" : user;
  auto [resp, err] = callService(ctx, "orvoClient.GetDefaultDrive", req, &client::Client::GetDefaultDrive);
  if (err) return {std::nullopt, err};
  return {resp.Body, Error()};
}

}  // namespace orvo::drive
