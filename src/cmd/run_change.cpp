// touch, mkdir, rm and mv.
#include "cmd/run_change.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "cmd/path.h"
#include "cmd/root.h"
#include "cmd/run_admin.h"
#include "cmd/session.h"
#include "drive/context.h"
#include "drive/session.h"
#include "orvolog/log.h"
#include "tools/gofmt.h"
#include "tools/tools.h"

namespace orvo::cmd {

namespace {

// Writes by length, so zero bytes inside the text are kept. The text goes into the stdout buffer
// of the C library, which RunProgram flushes before it starts a child.
void out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Builds "op path: reason" with the first letter of the system's text in lower case, so
// "Permission denied" ends the line as "permission denied". The cast to unsigned char is needed
// because tolower is undefined for negative values.
Error sysError(const std::string& op, const std::string& path, int errnum) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return Error::New(op + " " + path + ": " + reason);
}

// The last element of a "/" path (trailing "/" ignored; "." for an empty path).
std::string lastElement(const std::string& path) {
  std::string clean = CleanSlashPath(path);
  size_t pos = clean.find_last_of('/');
  // "/a/b" gives "b". A path without a slash is returned whole, and "/" stays "/", since cutting
  // after its slash would leave an empty name.
  return pos == std::string::npos || clean == "/" ? clean : clean.substr(pos + 1);
}

// A failed lookup is turned into empty text, so callers cannot tell an unknown flag from an empty
// one.
std::string flagText(const cli::Command& cmd, const std::string& name) {
  auto [v, err] = cmd.GetString(name);
  return err ? std::string() : v;
}

// The parent's record for a new item at path; the failure is logged.
Result<client::BaseFileResponse> parentRecord(drive::Context& ctx, const std::string& path,
                                              const std::string& driveId) {
  auto [parent, err] = drive::DefaultFile.GetFileInfoByPath(&ctx, RemoteParentOf(path), driveId);
  if (err) orvolog::Errorv("Call", "drive.DefaultFile.GetFileInfoByPath", "Error", err);
  return {std::move(parent), err};
}

// The create request map of a new file or folder named after path's last element.
SsMap createMap(const std::string& type, const std::string& driveId, const std::string& path,
                const client::BaseFileResponse& parent) {
  // Holds the fields that files and folders have in common; touchRun adds its data options to the
  // returned map afterwards.
  SsMap m;
  m.Set("content_type", "text/plain")
      .Set("size", "0")
      .Set("type", type)
      .Set("drive_id", driveId)
      .Set("name", lastElement(path))
      .Set("parent_file_id", parent.FileId.value_or(""));
  return m;
}

Result<client::CreateFileResponse> createLogged(drive::Context& ctx, const SsMap& m) {
  auto [created, err] = drive::DefaultFile.CreateFile(&ctx, m);
  if (err) orvolog::Errorv("Call", "drive.DefaultFile.CreateFile", "Error", err);
  return {std::move(created), err};
}

Error deleteLogged(drive::Context& ctx, const std::string& driveId, const std::string& fileId) {
  Error err = drive::DefaultFile.DeleteFile(&ctx, driveId, fileId);
  if (err) orvolog::Errorv("Call", "drive.DefaultFile.DeleteFile", "Error", err);
  return err;
}

}  // namespace

std::string RemoteParentOf(const std::string& path) {
  if (path.empty() || path[0] != '/') return "/";
  std::string clean = CleanSlashPath(path);
  size_t pos = clean.find_last_of('/');
  // "/a/b" gives "/a". For "/a" the only slash is at position 0, and cutting there would leave an
  // empty path, so "/" is returned instead.
  return pos == 0 || pos == std::string::npos ? "/" : clean.substr(0, pos);
}

Error touchLocal(const std::string& path) {
  auto [full, err] = LocalFullPath(path);
  if (err) return err;
  // O_CREAT makes a missing file and O_TRUNC empties an existing one, so its old content is lost.
  // The mode 0666 is reduced by the process umask.
  int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return sysError("open", full, errno);
  if (::close(fd) != 0) return sysError("close", full, errno);
  return Error();
}

Error mkdirLocal(const std::string& path) {
  auto [full, err] = LocalFullPath(path);
  if (err) return err;
  std::string sofar;
  // Walks the path from the top and creates one level at a time: for "/a/b" sofar becomes "/",
  // "/a" and "/a/b".
  for (const auto& part : std::filesystem::path(full)) {
    sofar = (std::filesystem::path(sofar) / part).string();
    // The root needs no mkdir, and a trailing slash shows up as an empty last element that names
    // no new folder.
    if (part == "/" || part.empty()) continue;
    // EEXIST is accepted because parents usually exist already. It also comes back when a plain
    // file has the name, which the stat check after the loop catches.
    if (::mkdir(sofar.c_str(), 0755) != 0 && errno != EEXIST) return sysError("mkdir", sofar, errno);
  }
  struct stat st {};
  if (::stat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return sysError("mkdir", full, ENOTDIR);
  return Error();
}

Error rmLocal(const std::string& path) {
  auto [full, err] = LocalFullPath(path);
  if (err) return err;
  std::error_code ec;
  // The overload with an error code reports through ec instead of throwing a filesystem_error.
  std::filesystem::remove_all(full, ec);
  if (ec) return Error::New("unlinkat " + full + ": " + ec.message());
  return Error();
}

// Local and remote targets may be mixed. A local failure is remembered and the loop goes on; a bad
// argument or a remote failure returns at once, and targets handled before it stay created.
Error touchRun(cli::Command& cmd, const std::vector<std::string>& args) {
  return drive::RunFramed(cmd.Name(), [&](drive::Context& ctx) -> Error {
    SsMap given;
    paserFlagToMapV2(given, {"file_name", "file_size", "fill_data", "create-only"}, cmd);
    out(tools::GoV(static_cast<const std::map<std::string, std::string>&>(given)) + "\n");
    const std::string prefix = flagText(cmd, "file_name");
    std::vector<std::string> targets = args;
    if (targets.empty()) {
      std::string folder = CurRemotePath;
      // Dropping the trailing slash keeps the joined path free of a double one: "/" becomes "" and
      // gives "/name", while "/docs" gives "/docs/name". The drive prefix makes parsePath treat
      // the result like a typed argument.
      if (!folder.empty() && folder.back() == '/') folder.pop_back();
      targets.push_back(CurRemoteDrive + ":" + folder + "/" + tools::NewFileNameForTouch(prefix));
    }
    Error localFailed;
    for (const auto& arg : targets) {
      PathArg p = parsePath(arg);
      if (p.e) return p.e;
      if (!p.remote) {
        if (Error e = touchLocal(p.spath)) localFailed = drive::AsReported(e);  // silent, as it always was
        continue;
      }
      orvolog::Debugv("Command", "touch");
      std::string path = p.spath;
      // An empty path or one ending in "/" names only a folder, so a generated name is added:
      // "/docs/" becomes "/docs/" plus the name. With an empty path the result has no slash, and
      // RemoteParentOf then answers "/".
      if (path.empty() || path.back() == '/') path += tools::NewFileNameForTouch(prefix);
      auto [parent, err] = parentRecord(ctx, path, p.driveID);
      if (err) return err;
      SsMap m = createMap("file", p.driveID, path, parent);
      if (given.count("fill_data")) m.Set("data", given["fill_data"]);
      if (given.count("create-only")) m.Set("create-only", "create-only");
      // The requested length travels as data-size; the size field keeps the "0" set by createMap.
      if (given.count("file_size")) m.Set("data-size", given["file_size"]);
      auto [created, createErr] = createLogged(ctx, m);
      if (createErr) return createErr;
      // The answer holds the upload links: shown without their signatures.
      PrintJson(created);
      out(tools::GoSprintf("touch %s:%s ok!\n", p.driveID, path));
    }
    return localFailed;
  });
}

// Each remote argument takes one lookup of the direct parent and one create request for the last
// element. The walk over missing levels in mkdirLocal has no counterpart here.
Error mkdirRun(cli::Command& cmd, const std::vector<std::string>& args) {
  return drive::RunFramed(cmd.Name(), [&](drive::Context& ctx) -> Error {
    Error failed;
    for (const auto& arg : args) {
      PathArg p = parsePath(arg);
      if (p.e) return p.e;
      if (!p.remote) {
        if (Error e = mkdirLocal(p.spath)) failed = drive::AsReported(e);  // silent, as it always was
        continue;
      }
      orvolog::Errorv("Command", "mkdir");
      // Trailing slashes are cut before the parent is looked up, so "/a/b/" is handled as folder
      // "b" in "/a".
      std::string path = p.spath;
      while (!path.empty() && path.back() == '/') path.pop_back();
      auto [parent, err] = parentRecord(ctx, path, p.driveID);
      if (err) return err;
      auto [created, createErr] = createLogged(ctx, createMap("folder", p.driveID, path, parent));
      if (createErr) return createErr;
      PrintJson(created);
    }
    return failed;
  });
}

// Works in one of two ways: by file id when -i is given without paths, otherwise by path. Path
// arguments win over an id, which is then only mentioned in a warning.
Error rmRun(cli::Command& cmd, const std::vector<std::string>& args) {
  return drive::RunFramed(cmd.Name(), [&](drive::Context& ctx) -> Error {
    SsMap given;
    paserFlagToMapV2(given, {"file_id", "force", "drive_id"}, cmd);
    // Indexing adds an empty entry for a missing key, so an option that was not given and one
    // given as empty text are treated alike.
    const std::string fileId = given["file_id"];
    if (!fileId.empty()) {
      if (args.empty()) {
        // A file id is passed on together with its drive, so without a drive id nothing is deleted
        // and the error shows the form to use.
        if (!given["drive_id"].empty()) return drive::DefaultFile.DeleteFile(&ctx, given["drive_id"], fileId);
        return Error::New(tools::GoSprintf(
            "Do you mean orvocli rm -d 1 -i %s ?\n你需要为orvocli -i xxx 提供-d参数指定drive_id", fileId));
      }
      out(tools::GoSprintf("Warning 多于的参数列表 -i %s !!!\n", fileId));
    }
    const bool force = !given["force"].empty();
    Error failed;
    for (const auto& arg : args) {
      PathArg p = parsePath(arg);
      if (p.e) return p.e;
      if (!p.remote) {
        if (Error e = rmLocal(p.spath)) failed = drive::AsReported(e);  // silent, as it always was
        continue;
      }
      orvolog::Infov("Command", "rm");
      auto [items, err] = drive::DefaultFile.GetFilesByPath(&ctx, p.spath, p.driveID);
      if (err) {
        orvolog::Errorv("Call", "drive.DefaultFile.GetFilesByPath", "Error", err);
        return err;
      }
      std::vector<std::string> ids;
      for (const auto& item : items)
        if (item) ids.push_back(item->FileId.value_or(""));
      // No match ends the whole command, so later arguments are not tried; items deleted for
      // earlier arguments stay deleted.
      if (ids.empty()) return Error::New(tools::GoSprintf("%s: No such file or directory", p.spath));
      // One path can match several items of the same name. With two matches and no force, the text
      // offers one command with -f for both and two commands by id, and the loop moves on to the
      // next argument.
      if (ids.size() > 1 && !force) {
        std::string text = "同名文件太多，你可以使用如下两种方式进行删除:\n";
        text += tools::GoSprintf(" 1) :\n  orvocli rm %v:%s -f\n", p.driveID, p.spath) + " 2) :\n";
        for (const auto& id : ids)
          text += tools::GoSprintf("  orvocli rm -d %v -i %v\n", p.driveID, tools::EscapeControls(id));
        out(text);
        // Nothing was deleted: the text above is the report.
        failed = drive::AsReported(Error::New(p.spath + ": several files of this name, none deleted"));
        continue;
      }
      // Reached with a single match or with force. The first failed delete returns, leaving the
      // remaining ids untouched.
      for (const auto& id : ids)
        if (Error e = deleteLogged(ctx, p.driveID, id)) return e;
    }
    return failed;
  });
}

Error mvRun(cli::Command& cmd, const std::vector<std::string>& args) {
  return drive::RunFramed(cmd.Name(), [&](drive::Context& ctx) -> Error {
    if (args.empty()) return Error();
    PathArg dst = parsePath(args.back());
    if (dst.e) return dst.e;
    // The last argument is the destination, so the loop stops before it. Writing i + 1 < size
    // avoids an unsigned subtraction, and a single argument gives no pass at all.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      PathArg src = parsePath(args[i]);
      if (src.e) return src.e;
      orvolog::Debugv("Command", tools::GoSprintf("mv %s:%s %s:%s", src.driveID, src.spath, dst.driveID, dst.spath));
      if (!src.remote && !dst.remote) continue;
      if (src.remote != dst.remote) return Error();
      if (Error e = drive::DefaultFile.MoveFile(&ctx, src.spath, dst.spath, dst.driveID)) {
        orvolog::Errorv("Call", "drive.DefaultFile.MoveFile", "Error", e);
        // The first failed move ends the command; sources moved before it are not moved back.
        return e;
      }
    }
    return Error();
  });
}

}  // namespace orvo::cmd
