#include "drive/batch_endpoint.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "drive/file.h"
#include "orvolog/log.h"
#include "tools/gofmt.h"
#include "tools/tools.h"

namespace orvo::drive {

namespace {

Entry localEntry(int dirFd, const std::string& name, bool& gone) {
  Entry e;
  e.name = name;
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    gone = true;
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
  return e;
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
  Entries out;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    Error e = Error::New("Open: " + path + " " + std::strerror(errno), tools::KindOfErrno(errno));
    orvolog::Errorv("Call", tools::GoSprintf("tools.EchoRealFiles(%s)", path), "Error", e);
    return {{}, e};
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    Error e = Error::New("Readdir: " + path + " No such directory");
    orvolog::Errorv("Call", tools::GoSprintf("tools.EchoRealFiles(%s)", path), "Error", e);
    return {{}, e};
  }
  for (;;) {
    errno = 0;
    struct dirent* ent = ::readdir(dir);
    if (ent == nullptr) {
      if (errno != 0) {
        Error e = Error::New("Readdir: " + path + " " + std::strerror(errno), tools::KindOfErrno(errno));
        ::closedir(dir);
        orvolog::Errorv("Call", tools::GoSprintf("tools.EchoRealFiles(%s)", path), "Error", e);
        return {{}, e};
      }
      break;
    }
    std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    bool gone = false;
    Entry e = localEntry(::dirfd(dir), name, gone);
    if (!gone) out.push_back(std::move(e));
  }
  ::closedir(dir);
  return {std::move(out), Error()};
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
                        const std::string& name, const std::string& type, int64_t size) {
  ListMap fields{{"drive_id", driveId},
                 {"name", name},
                 {"type", type},
                 {"parent_file_id", parentId},
                 {"check_name_mode", "refuse"}};
  if (type == "file" && size >= 0 && size <= kMaxDeclaredSize) fields["size"] = std::to_string(size);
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

const char* SpecialKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "named pipe";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  return "special file";
}

std::string UnsafeName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos) {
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
