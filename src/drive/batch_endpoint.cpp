#include "drive/batch_endpoint.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "drive/call.h"
#include "drive/file.h"
#include "drive/listing_guard.h"
#include "drive/record_meta.h"
#include "orvolog/log.h"
#include "tools/gofmt.h"
#include "tools/tools.h"

namespace orvo::drive {

namespace {

Entry localEntry(int dirFd, const std::string& name, bool follow, bool& gone) {
  Entry e;
  e.name = name;
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    gone = true;
    return e;
  }
  if (S_ISLNK(st.st_mode) && !follow) {
    e.kind = Entry::Kind::kLink;
    return e;
  }
  if (S_ISLNK(st.st_mode)) {
    struct stat to {};
    if (::fstatat(dirFd, name.c_str(), &to, 0) != 0) {
      e.kind = Entry::Kind::kSkip;
      e.skip = errno == ELOOP ? "symbolic link loop" : "broken symbolic link";
      return e;
    }
    st = to;
  }
  e.dev = st.st_dev;
  e.ino = st.st_ino;
  e.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  e.ctimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  if (S_ISDIR(st.st_mode)) {
    e.kind = Entry::Kind::kFolder;
  } else if (S_ISREG(st.st_mode)) {
    e.kind = Entry::Kind::kFile;
    e.size = static_cast<int64_t>(st.st_size);
  } else {
    e.kind = Entry::Kind::kSkip;
    e.skip = SpecialKind(st.st_mode);
  }
  return e;
}

// The compact entry of a listed record.
Entry remoteEntry(const client::BaseFileResponse& r) {
  Entry e;
  e.name = r.Name.value_or("");
  e.kind = r.Type.value_or("") == "file" ? Entry::Kind::kFile : Entry::Kind::kFolder;
  e.size = r.Size.value_or(e.isFile() ? 0 : -1);
  e.id = r.FileId.value_or("");
  e.uploadId = r.UploadId.value_or("");
  e.hash = r.ContentHash.value_or("");
  e.hashName = r.ContentHashName.value_or("");
  e.userMeta = r.UserMeta.value_or("");
  // Ours only when the name has the form and the record the mark of one kind.
  TempForm form = RemoteTempForm(e.name);
  if (form.kind != TempKind::kNone && !e.userMeta.empty()) {
    std::string mark = RecordMeta(e.userMeta).Temp();
    if ((form.kind == TempKind::kReplace && mark == RecordMeta::kReplace) ||
        (form.kind == TempKind::kAside && mark == RecordMeta::kAside)) {
      e.temp = form.kind;
    }
  }
  return e;
}

// The entries of the folder fd (which it takes), path naming it in errors.
Result<Entries> listFolder(int fd, const std::string& path, bool follow) {
  Entries out;
  auto failed = [&](const Error& e) -> Result<Entries> {
    orvolog::Errorv("Call", tools::GoSprintf("tools.EchoRealFiles(%s)", path), "Error", e);
    return {{}, e};
  };
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return failed(Error::New("Readdir: " + path + " No such directory"));
  }
  for (;;) {
    errno = 0;
    struct dirent* ent = ::readdir(dir);
    if (ent == nullptr) {
      if (errno != 0) {
        Error e = Error::New("Readdir: " + path + " " + std::strerror(errno), tools::KindOfErrno(errno));
        ::closedir(dir);
        return failed(e);
      }
      break;
    }
    std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    bool gone = false;
    Entry e = localEntry(::dirfd(dir), name, follow, gone);
    if (!follow && IsLocalAsideName(name)) e.temp = TempKind::kAside;
    if (!gone) out.push_back(std::move(e));
  }
  ::closedir(dir);
  return {std::move(out), Error()};
}

}  // namespace

struct stat Entry::Stat() const {
  struct stat st {};
  st.st_mode = isFile() ? S_IFREG : (isFolder() ? S_IFDIR : 0);
  st.st_dev = dev;
  st.st_ino = ino;
  st.st_size = static_cast<off_t>(size);
  st.st_mtim.tv_sec = static_cast<time_t>(mtimeNs / 1000000000);
  st.st_mtim.tv_nsec = static_cast<long>(mtimeNs % 1000000000);
  st.st_ctim.tv_sec = static_cast<time_t>(ctimeNs / 1000000000);
  st.st_ctim.tv_nsec = static_cast<long>(ctimeNs % 1000000000);
  return st;
}

client::BaseFileResponse Entry::Record(const std::string& driveId, const std::string& parentId) const {
  client::BaseFileResponse out;
  client::BaseFileResponse* r = &out;
  r->DriveId = driveId;
  r->ParentFileId = parentId;
  r->FileId = id;
  r->Name = name;
  r->Type = isFile() ? "file" : "folder";
  if (isFile()) r->Size = size;
  if (!uploadId.empty()) r->UploadId = uploadId;
  if (!hash.empty()) r->ContentHash = hash;
  if (!hashName.empty()) r->ContentHashName = hashName;
  return out;
}

Result<Entries> ListLocal(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    Error e = Error::New("Open: " + path + " " + std::strerror(errno), tools::KindOfErrno(errno));
    orvolog::Errorv("Call", tools::GoSprintf("tools.EchoRealFiles(%s)", path), "Error", e);
    return {{}, e};
  }
  return listFolder(fd, path, true);
}

Result<Entries> ListLocalAt(int at, const std::string& path) {
  // A descriptor of its own: reading the folder moves its offset.
  int fd = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    Error e = Error::New("Open: " + path + " " + std::strerror(errno), tools::KindOfErrno(errno));
    orvolog::Errorv("Call", tools::GoSprintf("tools.EchoRealFiles(%s)", path), "Error", e);
    return {{}, e};
  }
  return listFolder(fd, path, false);
}

Result<Entries> ListRemote(File& f, Context* ctx, const std::string& driveId, const std::string& folderId,
                           const std::string& folder) {
  Entries out;
  ListMap m{{"drive_id", driveId}, {"parent_file_id", folderId}};
  Error err = f.forEachListed(ctx, m, folder, [&](const std::shared_ptr<client::BaseFileResponse>& item) {
    out.push_back(remoteEntry(*item));
  });
  if (err) return {{}, err};
  return {std::move(out), Error()};
}

Result<Made> MakeRemote(File& f, Context* ctx, const std::string& driveId, const std::string& parentId,
                        const std::string& name, const std::string& type, int64_t size, const std::string& userMeta) {
  ListMap fields{{"drive_id", driveId},
                 {"name", name},
                 {"type", type},
                 {"parent_file_id", parentId},
                 {"check_name_mode", "refuse"}};
  if (type == "file" && size >= 0 && size <= kMaxDeclaredSize) fields["size"] = std::to_string(size);
  if (!userMeta.empty()) fields["user_meta"] = userMeta;
  auto [created, err] = f.create(ctx, fields);
  if (err) {
    orvolog::Errorv("Call", tools::GoSprintf("f.create(ctx, %+v)", fields), "Error", err);
    return {{}, err};
  }
  Made out;
  out.existed = created.Exist.value_or(false);
  out.rec.DomainId = created.DomainId;
  out.rec.DriveId = created.DriveId ? created.DriveId : std::optional<std::string>(driveId);
  out.rec.FileId = created.FileId;
  out.rec.ParentFileId = created.ParentFileId ? created.ParentFileId : std::optional<std::string>(parentId);
  out.rec.Type = created.Type ? created.Type : std::optional<std::string>(type);
  out.rec.UploadId = created.UploadId;
  out.rec.Name = name;
  return {std::move(out), Error()};
}

Result<int64_t> CountRemoteBelow(File& f, Context* ctx, const std::string& driveId, const std::string& folderId,
                                 const std::string& folder) {
  WalkedFolders walked;
  std::vector<std::pair<std::string, std::string>> todo{{folderId, folder}};
  int64_t count = 0;
  while (!todo.empty()) {
    auto [id, path] = std::move(todo.back());
    todo.pop_back();
    if (Error e = walked.Enter(driveId, id, path)) return {count, e};
    auto [entries, err] = ListRemote(f, ctx, driveId, id, path);
    if (err) return {count, err};
    count += static_cast<int64_t>(entries.size());
    for (const auto& e : entries) {
      if (e.isFolder()) todo.emplace_back(e.id, path + "/" + e.name);
    }
  }
  return {count, Error()};
}

namespace {

Error updateRemote(Context* ctx, const std::string& driveId, const std::string& id, const std::string& name,
                   const std::string& userMeta) {
  client::UpdateFileMetaRequest req;
  req.DriveId = driveId;
  req.FileId = id;
  req.Name = name;
  req.UserMeta = userMeta;
  req.CheckNameMode = "refuse";
  return callService(ctx, "orvoClient.UpdateFile", req, &client::Client::UpdateFile).err;
}

}  // namespace

Error SetAsideRemote(Context* ctx, const std::string& driveId, const Entry& e, const std::string& aside) {
  return updateRemote(ctx, driveId, e.id, aside, RecordMeta(e.userMeta).SetTemp(RecordMeta::kAside).Text());
}

Error PutBackRemote(Context* ctx, const std::string& driveId, const std::string& id, const std::string& name,
                    const std::string& userMeta) {
  return updateRemote(ctx, driveId, id, name, userMeta);
}

std::string SentName(const std::string& name) {
  if (tools::IsValidUtf8(name)) return name;
  std::string text = nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(text).get<std::string>();
}

const char* SpecialKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "named pipe";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  return "special file";
}

std::string UnsafeName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return "refused remote name \"" + tools::EscapeControls(name) + "\": it would leave the destination folder";
  }
  return "";
}

std::string LastName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto at = path.find_last_of('/');
  return at == std::string::npos ? path : path.substr(at + 1);
}

std::string ParentPath(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto at = p.find_last_of('/');
  if (at == std::string::npos || at == 0) return "/";
  return p.substr(0, at);
}

}  // namespace orvo::drive
