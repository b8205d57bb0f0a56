// The JSON forms of ls, ll, tree, df, d list, d get, user list, user get and
// user search: the same calls of the drive layer as the tables, the records
// written as one document.
#include "cmd/run_json.h"

#include "cmd/json_output.h"
#include "cmd/path.h"
#include "cmd/run_admin.h"
#include "cmd/run_listing.h"
#include "drive/drive.h"
#include "drive/file.h"
#include "drive/listing_guard.h"
#include "drive/session.h"
#include "drive/user.h"
#include "orvolog/log.h"

namespace orvo::cmd {

namespace {

using drive::Context;
using drive::DefaultDrive;
using drive::DefaultFile;
using drive::DefaultUser;

// Builds one JSON document for each listing or lookup command and leaves the printing to
// RunJsonFramed. The drive layer delivers listing pages through callbacks, so small fetch
// functions copy each page out and hand it to AppendPages or PagesJson, which gather the records.
// Whether one page or all are wanted depends on whether the user set limit or marker. The tree
// command instead recurses through TreeWalk, nesting each folder's children in its record. An
// error anywhere drops the document built so far and is returned in its place.
bool given(const cli::Command& cmd, const char* flag) {
  cli::Flag* f = cmd.Flags().Lookup(flag);
  return f != nullptr && f->Changed();
}

// One page of a listing is asked for by giving its size or where it starts.
bool onePage(const cli::Command& cmd) { return given(cmd, "limit") || given(cmd, "marker"); }

// The remote path an argument names; a local one is refused (the local
// listings are the system's programs, whose output is no record).
Result<PathArg> remoteArgument(const std::string& arg) {
  // A parse error is returned ahead of the local check, so a malformed argument is not reported as
  // a local path.
  PathArg p = parsePath(arg);
  if (p.e) return {{}, p.e};
  if (!p.remote) return {{}, Error::New("--json lists remote paths only, not " + arg)};
  return {p, {}};
}

// The size test keeps a lone "/", so "/a//" becomes "/a" and "//" becomes "/".
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

Result<client::ListFileResponse> filePage(Context& ctx, const SsMap& fields) {
  client::ListFileResponse page;
  // The callback assigns rather than appends, so page holds the last answer delivered, or stays
  // empty if none came. The caller has to test the error first.
  Error err = DefaultFile.ListFile(&ctx, fields, [&](const client::ListFileResponse& p) { page = p; });
  return {std::move(page), err};
}

// A folder's record with its children nested, each folder's children in it.
struct TreeWalk {
  Context& ctx;
  // One record for the whole recursion: each folder is entered here before it is listed, so an
  // error from Enter stops the walk from descending into it. A new walk needs a new TreeWalk.
  drive::WalkedFolders walked;

  Result<JsonDoc> node(const client::BaseFileResponse& rec, const std::string& driveId, const std::string& path) {
    JsonDoc doc = RecordJson(rec);
    // Only the type "file" ends the recursion; a record with no type is listed like a folder.
    if (rec.Type.value_or("") == "file") return {std::move(doc), {}};
    if (Error loop = walked.Enter(rec.DriveId.value_or(driveId), rec.FileId.value_or(""), path)) return {{}, loop};
    auto [children, err] = DefaultFile.listDirByFileIDAndFilter(&ctx, driveId, rec.FileId.value_or(""), nullptr);
    if (err) {
      orvolog::Errorv("Call", "f.listDirByFileID", "Error", err);
      return {{}, err};
    }
    JsonDoc kids = JsonDoc::array();
    for (const auto& child : children) {
      if (!child) continue;
      const std::string name = child->Name.value_or("");
      // The root's own slash is dropped before joining, so child "a" of "/" gets "/a" rather than
      // "//a", and "b" below it gets "/a/b".
      auto [kid, kerr] = node(*child, child->DriveId.value_or(""), (path == "/" ? "" : path) + "/" + name);
      if (kerr) return {{}, kerr};
      kids.push_back(std::move(kid));
    }
    // Set even when the folder is empty, so a folder has a "children" array and a file has no such
    // key.
    doc["children"] = std::move(kids);
    return {std::move(doc), {}};
  }
};

}  // namespace

Error lsJsonRun(cli::Command& cmd, const std::vector<std::string>& args) {
  return RunJsonFramed("ls", [&](Context& ctx) -> Result<JsonDoc> {
    SsMap collected;
    paserFlagToMap(collected, {"marker", "spec", "limit"}, cmd.Flags());
    const std::vector<std::string> paths = withDefaultArgument(args);
    const bool one = onePage(cmd);
    // A marker belongs to one folder's listing, so several paths are refused here, before the
    // first request is made.
    if (one && paths.size() > 1) return {{}, Error::New("--limit and --marker page one folder: give one path")};
    JsonDoc items = JsonDoc::array();
    std::string next;
    for (const std::string& arg : paths) {
      auto [p, perr] = remoteArgument(arg);
      if (perr) return {{}, perr};
      std::string path = p.spath;
      // The root is looked up as the empty path in this command, since "/" loses its only slash.
      if (!path.empty() && path.back() == '/') path.pop_back();
      SsMap fields;
      fields.Set("path", path).Set("drive_id", p.driveID).Set("spec", collected["spec"]);
      auto [item, err] = DefaultFile.GetFileInfoByPathByFilter(&ctx, path, p.driveID, &fields);
      if (err) return {{}, err};
      // An argument naming a file adds its own record and needs no paging.
      if (item.Type.value_or("") == "file") {
        items.push_back(RecordJson(item));
        continue;
      }
      // The same map now carries the listing's fields as well. It is built anew for each argument,
      // so one folder's id does not reach the next.
      fields.Set("parent_file_id", item.FileId.value_or(""))
          .Set("marker", collected["marker"])
          .Set("status", "")
          .Set("limit", collected["limit"]);
      std::function<Result<client::ListFileResponse>(const SsMap&)> fetch = [&](const SsMap& f) {
        return filePage(ctx, f);
      };
      if (Error e = AppendPages(fields, one, arg, fetch, items, next)) return {{}, e};
    }
    JsonDoc doc{{"items", std::move(items)}};
    // Written in one-page mode even when it is empty, for example when the argument named a file.
    if (one) doc["next_marker"] = next;
    return {std::move(doc), {}};
  });
}

Error llJsonRun(cli::Command&, const std::vector<std::string>& args) {
  return RunJsonFramed("ll", [&](Context& ctx) -> Result<JsonDoc> {
    JsonDoc items = JsonDoc::array();
    for (const std::string& arg : withDefaultArgument(args)) {
      auto [p, perr] = remoteArgument(arg);
      if (perr) return {{}, perr};
      // Unlike ls, which drops one slash, this strips them all but leaves "/" for the root.
      auto [entries, err] = DefaultFile.ListDirOrFileByPath(&ctx, p.driveID, withoutTrailingSlashes(p.spath));
      if (err) return {{}, err};
      for (const auto& e : entries)
        if (e) items.push_back(RecordJson(*e));
    }
    return {JsonDoc{{"items", std::move(items)}}, {}};
  });
}

Error treeJsonRun(cli::Command&, const std::vector<std::string>& args) {
  return RunJsonFramed("tree", [&](Context& ctx) -> Result<JsonDoc> {
    // front() has an element even without arguments, because withDefaultArgument then supplies the
    // current remote folder.
    auto [p, perr] = remoteArgument(withDefaultArgument(args).front());  // further arguments are not used
    if (perr) return {{}, perr};
    const std::string path = withoutTrailingSlashes(p.spath);
    auto [info, err] = DefaultFile.GetFileInfoByPath(&ctx, path, p.driveID);
    if (err) return {{}, err};
    TreeWalk walk{ctx, {}};
    return walk.node(info, p.driveID, path);
  });
}

Error drivesJsonRun(cli::Command& cmd, const std::vector<std::string>&) {
  // Both df and the drive list command end up here; the command's name only chooses the label of
  // the frame.
  return RunJsonFramed(cmd.Name() == "df" ? "df" : "drive list", [&](Context& ctx) -> Result<JsonDoc> {
    SsMap fields;
    paserFlagToMap(fields, {"owner", "limit", "marker"}, cmd.Flags());
    std::function<Result<client::ListDriveResponse>(const SsMap&)> fetch = [&](const SsMap& f) {
      client::ListDriveResponse page;
      Error err = DefaultDrive.List(&ctx, f, [&](const client::ListDriveResponse& got) { page = got; });
      return Result<client::ListDriveResponse>{std::move(page), err};
    };
    return PagesJson(fields, onePage(cmd), "the drives", fetch);
  });
}

Error driveGetJsonRun(cli::Command& cmd, const std::vector<std::string>& args) {
  return RunJsonFramed("drive get", [&](Context& ctx) -> Result<JsonDoc> {
    auto [resp, err] = DefaultDrive.Get(&ctx, DriveIdArgument(cmd, args));
    if (err) return {{}, err};
    return {RecordJson(resp), {}};
  });
}

Error usersJsonRun(cli::Command& cmd, const std::vector<std::string>&) {
  // The command's own name selects between searching and listing; label, fields and drive call all
  // follow from this one test.
  const bool search = cmd.Name() == "search";
  const char* name = search ? "user search" : "user list";
  return RunJsonFramed(name, [&](Context& ctx) -> Result<JsonDoc> {
    orvolog::Debugv("Command", name);
    SsMap fields;
    if (search) fields = UserSearchFields(cmd);
    else paserFlagToMap(fields, {"limit", "marker"}, cmd.Flags());
    std::function<Result<client::ListUserResponse>(const SsMap&)> fetch = [&](const SsMap& f) {
      client::ListUserResponse page;
      // keep refers to the local page, so it must not outlive this call of fetch.
      auto keep = [&](const client::ListUserResponse& got) { page = got; };
      Error err = search ? DefaultUser.Search(&ctx, f, keep) : DefaultUser.List(&ctx, f, keep);
      return Result<client::ListUserResponse>{std::move(page), err};
    };
    return PagesJson(fields, onePage(cmd), "the users", fetch);
  });
}

Error userGetJsonRun(cli::Command& cmd, const std::vector<std::string>&) {
  return RunJsonFramed("user get", [&](Context& ctx) -> Result<JsonDoc> {
    orvolog::Debugv("Command", "user get");
    auto [resp, err] = DefaultUser.Get(&ctx, FlagText(cmd, "user_id"));
    if (err) return {{}, err};
    // resp may be null without an error; it is tested before use and then printed as JSON null.
    return {resp ? RecordJson(*resp) : JsonDoc(nullptr), {}};
  });
}

}  // namespace orvo::cmd
