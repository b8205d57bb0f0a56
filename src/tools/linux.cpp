#include "tools/linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvo::tools {

namespace {

// strerror text in the lower-case style of the rest of the program's messages.
std::string errnoText(int err) {
  std::string s = std::strerror(err);
  // A second capital marks an acronym, which keeps its case; "Not a directory" becomes "not a
  // directory".
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

FileInfo infoOf(const std::string& name, const struct stat& st) {
  FileInfo fi;
  fi.name = name;
  fi.size = static_cast<int64_t>(st.st_size);
  fi.is_dir = S_ISDIR(st.st_mode);
  fi.mode = st.st_mode;
  fi.mtime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return fi;
}

std::string baseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // "/a/b//" has become "/a/b" here and yields "b"; "/" keeps its one character and is returned
  // whole.
  size_t slash = p.rfind('/');
  return slash == std::string::npos || p.size() == 1 ? p : p.substr(slash + 1);
}

}  // namespace

Error MkDirAll(const std::string& dir, mode_t mode) {
  if (dir.empty()) return Error();
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return Error::New("mkdir " + dir + ": " + errnoText(ENOTDIR), KindOfErrno(ENOTDIR));
  }
  std::string parent = dir;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  size_t slash = parent.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (Error e = MkDirAll(parent.substr(0, slash), mode)) return e;
  }
  if (mkdir(dir.c_str(), mode) != 0) {
    int err = errno;
    if (err == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Error();
    return Error::New("mkdir " + dir + ": " + errnoText(err), KindOfErrno(err));
  }
  return Error();
}

namespace {

[[noreturn]] void die(const Error& e) {
  std::fprintf(stderr, "%s\n", e.text().c_str());
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace

// Type and special bits come first, with "-" only when none is set: a sticky folder with 0777
// gives "dtrwxrwxrwx", a character device starts with "Dc".
std::string FileInfo::ModeString() const {
  std::string out;
  if (S_ISDIR(mode)) out += 'd';
  if (S_ISLNK(mode)) out += 'L';
  if (S_ISBLK(mode) || S_ISCHR(mode)) out += 'D';
  if (S_ISFIFO(mode)) out += 'p';
  if (S_ISSOCK(mode)) out += 'S';
  if (mode & S_ISUID) out += 'u';
  if (mode & S_ISGID) out += 'g';
  if (S_ISCHR(mode)) out += 'c';
  if (mode & S_ISVTX) out += 't';
  if (out.empty()) out += '-';
  const char* rwx = "rwxrwxrwx";
  // i = 0 tests bit 8 (owner read) and i = 8 tests bit 0, so 0644 gives "rw-r--r--".
  for (int i = 0; i < 9; ++i) out += (mode & (1u << (8 - i))) ? rwx[i] : '-';
  return out;
}

Result<std::string> HomeDir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return {home, Error()};
  struct passwd pw {};
  struct passwd* res = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res != nullptr && res->pw_dir != nullptr &&
      *res->pw_dir != '\0') {
    return {res->pw_dir, Error()};
  }
  return {"", Error::New("$HOME is not defined")};
}

namespace {

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

}  // namespace

Result<std::string> MakeFolderFor(const std::string& filename) {
  if (filename.empty()) return {filename, Error()};
  std::string path = filename;
  if (path.size() > 2 && path.compare(0, 2, "~/") == 0) {
    auto [home, err] = HomeDir();
    if (err) return {"", err};
    path = home + path.substr(1);
  }
  return {path, MkDirAll(folderOf(path), 0755)};
}

std::string MkDir(const std::string& filename, bool witherr) {
  auto [path, err] = MakeFolderFor(filename);
  if (err && witherr) die(err);
  if (err && path.empty() && !filename.empty()) {
    // An unknown home folder counts as empty.
    path = filename.substr(1);
    (void)MkDirAll(folderOf(path), 0755);
  }
  return path;
}

Result<bool> IsDir(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return {false, Error::New("stat: " + errnoText(errno), KindOfErrno(errno))};
  return {S_ISDIR(st.st_mode), Error()};
}

Result<std::vector<FileInfo>> EchoRealFiles(const std::string& path) {
  Result<std::vector<FileInfo>> out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // The fixed text whatever the cause; the kind says what it was.
    out.err = Error::New("Open: " + path + " No such file or directory", KindOfErrno(errno));
    return out;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    out.err = Error::New("Readdir: " + path + " No such directory");
    return out;
  }
  if (!S_ISDIR(st.st_mode)) {
    out.value.push_back(infoOf(baseName(path), st));
    close(fd);
    return out;
  }
  DIR* dir = fdopendir(fd);  // takes over fd
  if (dir == nullptr) {
    close(fd);
    out.err = Error::New("Readdir: " + path + " No such directory");
    return out;
  }
  while (true) {
    errno = 0;
    struct dirent* ent = readdir(dir);
    if (ent == nullptr) {
      if (errno != 0) {
        out.value.clear();
        out.err = Error::New("Readdir: " + path + " No such directory");
      }
      break;
    }
    std::string name = ent->d_name;
    if (name == "." || name == "..") continue;
    struct stat est {};
    // An entry removed between the listing and the lstat is left out.
    if (fstatat(dirfd(dir), name.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
    out.value.push_back(infoOf(name, est));
  }
  closedir(dir);
  return out;
}

bool ErrIsNotFoundFile(const Error& e) { return e.IsNotFound(); }

}  // namespace orvo::tools
