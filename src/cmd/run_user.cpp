// user create|list|get|search|delete.
#include "cmd/command_table.h"
#include "cmd/run_admin.h"
#include "cmd/run_json.h"
#include "drive/context.h"
#include "drive/session.h"
#include "drive/user.h"
#include "orvolog/log.h"

namespace orvo::cmd {

using drive::Context;
using drive::DefaultUser;

namespace {

// The frame of a user command: the timing record and the "Command" debug record.
Error userFramed(const char* name, const std::function<Error(Context&)>& body) {
  // The debug record is written inside the frame and before the body runs, so a command whose body
  // fails has still been recorded.
  return drive::RunFramed(name, [&](Context& ctx) -> Error {
    orvolog::Debugv("Command", name);
    return body(ctx);
  });
}

}  // namespace

// Passes the named flags to Create as one text map. When Create returns neither an error nor a
// response, nothing is printed and the run still succeeds.
Error userCreateRun(cli::Command& cmd, const std::vector<std::string>&) {
  return userFramed("user create", [&](Context& ctx) -> Error {
    SsMap fields;
    paserFlagToMap(fields, {"user_id", "user_name", "email", "nick_name", "phone", "role", "status"}, cmd.Flags());
    auto [resp, err] = DefaultUser.Create(&ctx, fields);
    if (err) return err;
    if (resp) PrintJson(*resp);
    return {};
  });
}

Error userListRun(cli::Command& cmd, const std::vector<std::string>& args) {
  // Tested before the frame is opened, so a JSON run writes no "user list" record here.
  // userSearchRun hands its JSON case to the same function.
  if (JsonRequested(cmd)) return usersJsonRun(cmd, args);
  return userFramed("user list", [&](Context& ctx) -> Error {
    SsMap fields;
    paserFlagToMap(fields, {"limit", "marker"}, cmd.Flags());
    return DefaultUser.List(&ctx, fields, nullptr);
  });
}

Error userGetRun(cli::Command& cmd, const std::vector<std::string>& args) {
  if (JsonRequested(cmd)) return userGetJsonRun(cmd, args);
  return userFramed("user get", [&](Context& ctx) -> Error {
    // The response is looked at only after the error, and a missing response without an error
    // prints nothing.
    auto [resp, err] = DefaultUser.Get(&ctx, FlagText(cmd, "user_id"));
    if (err) return err;
    if (resp) PrintJson(*resp);
    return {};
  });
}

// Unlike userFramed this has external linkage, so the set of search flags can be shared with other
// files.
SsMap UserSearchFields(const cli::Command& cmd) {
  SsMap fields;
  paserFlagToMap(fields, {"email", "marker", "nick_name", "phone", "role", "status", "user_name", "limit", "spec"},
                 cmd.Flags());
  return fields;
}

Error userSearchRun(cli::Command& cmd, const std::vector<std::string>& args) {
  if (JsonRequested(cmd)) return usersJsonRun(cmd, args);
  return userFramed("user search",
                    [&](Context& ctx) -> Error { return DefaultUser.Search(&ctx, UserSearchFields(cmd), nullptr); });
}

// Delete gives back only an error, so a successful run prints nothing at this level.
Error userDeleteRun(cli::Command& cmd, const std::vector<std::string>&) {
  return userFramed("user delete",
                    [&](Context& ctx) -> Error { return DefaultUser.Delete(&ctx, FlagText(cmd, "user_id")); });
}

}  // namespace orvo::cmd
