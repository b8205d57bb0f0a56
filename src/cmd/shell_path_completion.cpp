/*
 * Turns the last word of an edited line into candidate paths, remote, local or both.
 * completeWithCountWhere is the common entry: it splits the line, checks the word count, parses
 * the last word and calls remote() or local(). Each of these lists the folder the word names or,
 * when that does not exist, its parent, and matches the partly typed name there. The file type
 * filter and the set of candidates known to be folders are members reset at each completion, so
 * one object serves one completion at a time.
 */
#include "cmd/shell_path_completion.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "cmd/lineedit.h"
#include "cmd/path.h"
#include "cmd/session.h"
#include "cmd/shell_words.h"
#include "drive/context.h"
#include "drive/session.h"
#include "tools/linux.h"
#include "tools/tools.h"

namespace orvo::cmd {

namespace {

// A local folder entry; isDir follows symbolic links, so a link to a folder counts as a folder.
struct LocalEntry {
  std::string name;
  bool isDir = false;
};

// A folder's entries sorted by name; errno-style failure in `err`.
std::vector<LocalEntry> readLocalDir(const std::string& dir, int& err) {
  std::vector<LocalEntry> out;
  err = 0;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    err = errno;
    return out;
  }
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // Left out because local() adds its own "@." and "@.." words.
    if (n == "." || n == "..") continue;
    struct stat st {};
    // A dangling link makes fstatat fail; the entry is still listed, as a non-folder.
    bool isDir = fstatat(dirfd(d), n.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
    out.push_back({n, isDir});
  }
  closedir(d);
  // readdir promises no order, so the sort keeps the candidates stable. It compares bytes, which
  // puts upper case before lower case in ASCII names.
  std::sort(out.begin(), out.end(), [](const LocalEntry& a, const LocalEntry& b) { return a.name < b.name; });
  return out;
}

bool isAbsolute(const std::string& p) { return !p.empty() && p[0] == '/'; }

// The folder part of a path: everything before its last "/" ("." when there
// is none, "/" for the root).
std::string parentOf(const std::string& p) {
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

// The last element of a "/"-separated path ("/" for the root).
std::string lastElement(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return p;
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// An empty tail never matches, unlike with std::string::ends_with.
bool endsWith(const std::string& s, const std::string& tail) {
  return !tail.empty() && s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string dropOneTrailing(std::string s, const std::string& sep) {
  if (endsWith(s, sep)) s.resize(s.size() - sep.size());
  return s;
}

}  // namespace

// Any text other than "file" and "folder" means no filter.
int PathCompletion::Type() const {
  if (fileType == "file") return 1;
  if (fileType == "folder") return 2;
  return 0;
}

// Filters by the drive's type text. An item without a type arrives as "" and passes only when
// there is no filter.
bool PathCompletion::passes(const std::string& itemType) const {
  switch (Type()) {
    case 1:
      return itemType == "file";
    case 2:
      return itemType == "folder";
    default:
      return true;
  }
}

// The local side knows only folder or not, so everything that is no folder counts as a file.
bool PathCompletion::localPasses(bool isDir) const {
  switch (Type()) {
    case 1:
      return !isDir;
    case 2:
      return isDir;
    default:
      return true;
  }
}

std::vector<std::string> PathCompletion::CompleteWithCount(const std::string& cmdName, const std::string& name,
                                                           const std::string& ft, int count) {
  return completeWithCountWhere(cmdName, name, ft, count, kLocalAndRemote);
}

std::vector<std::string> PathCompletion::Complete(const std::string& cmdName, const std::string& name,
                                                  const std::string& ft) {
  // Two words is the default limit, enough for commands with a source and a target path.
  return CompleteWithCount(cmdName, name, ft, 2);
}

std::vector<std::string> PathCompletion::CompleteRemoteOnly(const std::string& cmdName, const std::string& name,
                                                            const std::string& ft) {
  return completeWithCountWhere(cmdName, name, ft, 2, kRemoteOnly);
}

std::vector<std::string> PathCompletion::CompleteLocalOnly(const std::string& cmdName, const std::string& name,
                                                           const std::string& ft) {
  return completeWithCountWhere(cmdName, name, ft, 2, kLocalOnly);
}

std::vector<std::string> PathCompletion::completeWithCountWhere(const std::string& cmdName, const std::string& name,
                                                                const std::string& ft, int count, int where) {
  // Must be set before remote() or local() runs, because passes() and localPasses() read it
  // through Type().
  fileType = ft;
  folders_.clear();
  std::vector<std::string> words;
  if (!HasQuoting(name)) {
    // Skips the command's name and the blank after it: for "cd /a" that is 3 characters, leaving
    // "/a". The size test keeps substr from throwing on a shorter line.
    const size_t skip = cmdName.size() + 1;
    const std::string rest = tools::MutilSpaceReplaceSingle(name.size() > skip ? name.substr(skip) : "");
    words = tools::Split(rest, " ");
  } else {
    // Quoted words may hold blanks: the shell's own split, without the command's name.
    ShellWords split = SplitShellWords(name);
    // A blank after the last word means that a new word has begun, so an empty one is added to be
    // completed.
    if (split.endsInBlank) split.words.emplace_back();
    words.assign(split.words.begin() + (split.words.size() > 1 ? 1 : 0), split.words.end());
  }
  if (words.empty()) words.push_back("");  // nothing typed yet
  // A count of -1 means no limit. With a limit of 2, a third word prints "3" through the line
  // editor and gives no candidates.
  if (count != -1 && static_cast<int>(words.size()) > count) {
    lineedit::PrintLine(std::to_string(words.size()));
    return {};
  }
  const std::string& last = words.back();
  // With no word to go by, the current folders are listed; where both sides are allowed the remote
  // candidates come first.
  if (last.empty() || last == " ") {
    switch (where) {
      case kRemoteOnly:
        return remote(CurRemoteDrive, "");
      case kLocalOnly:
        return local("");
      default: {
        std::vector<std::string> out = remote(CurRemoteDrive, "");
        std::vector<std::string> loc = local("");
        out.insert(out.end(), loc.begin(), loc.end());
        return out;
      }
    }
  }
  PathArg p = parsePathForShell(last);
  if (p.e) {
    lineedit::PrintLine(p.e.text());
    return {};
  }
  if (!p.remote) return where == kRemoteOnly ? std::vector<std::string>{} : local(p.spath);
  if (where == kLocalOnly) return {};
  // The candidates name paths; a typed drive part ("1:", "orvo://2:") is
  // kept in front of them, so that every candidate begins with the word.
  std::string lead;
  // For "2:/docs" with the parsed path "/docs" the lead is "2:", and a candidate "/docs/a" becomes
  // "2:/docs/a". The second branch is for a bare "2:" whose path was parsed as "/": the typed word
  // does not end in that "/", so the whole word is the lead.
  if (last.ends_with(p.spath)) {
    lead = last.substr(0, last.size() - p.spath.size());
  } else if (p.spath == "/" && last.ends_with(":")) {
    lead = last;
  }
  std::vector<std::string> out = remote(p.driveID, p.spath);
  if (!lead.empty()) {
    std::set<std::string> folders;
    for (auto& w : out) {
      // Asked before the lead is added, since the folder set still holds the words without it. The
      // set is then replaced by one with the final words.
      const bool folder = NamesFolder(w);
      w = lead + w;
      if (folder) folders.insert(w);
    }
    folders_ = std::move(folders);
  }
  return out;
}

// Uses two forms of the word: the absolute path for listing, and spath as typed for building
// candidates, so a relative word stays relative.
std::vector<std::string> PathCompletion::remote(const std::string& driveID, const std::string& spath) {
  std::string folder = spath.empty() ? CurRemotePath : spath;
  if (folder.empty() || folder[0] != '/') folder = dropOneTrailing(CurRemotePath, "/") + "/" + folder;
  const std::string path = tools::LiunxPathAbs(folder, CurRemotePath);

  drive::Context ctx("");
  auto [listing, err] = drive::DefaultFile.ListFilesByPathAndFilter(&ctx, path, driveID, nullptr);
  // A missing path is expected while a name is half typed and goes on to the parent lookup below.
  // The root has no parent to try, so there even "not found" is printed.
  if (err && (!tools::ErrIsNotFoundFile(err) || path == "/")) {
    lineedit::PrintLine(tools::EscapeControlsInLines(err.text()));
    return {};
  }
  std::vector<std::string> out;
  if (!err) {
    const auto& items = listing.Items ? *listing.Items : drive::FileList{};
    // A word naming a file lists the file itself: offer the word as it stands.
    if (items.size() == 1 && items[0] && items[0]->Type.value_or("") != "folder" && !endsWith(spath, "/") &&
        items[0]->Name.value_or("") == lastElement(path)) {
      if (passes(items[0]->Type.value_or(""))) out.push_back(spath);
      return out;
    }
    // An empty word in the root gives "/docs", in another folder just "docs". A typed "docs" gets
    // its slash and gives "docs/a".
    std::string prefix = (CurRemotePath == "/" && spath.empty()) ? "/" : spath;
    if (!prefix.empty() && prefix.back() != '/') prefix += "/";
    for (const auto& it : items) {
      if (!it || !passes(it->Type.value_or(""))) continue;
      out.push_back(prefix + it->Name.value_or(""));
      if (it->Type.value_or("") == "folder") folders_.insert(out.back());
    }
    return out;
  }
  // Nothing there: the word is a partly typed name in its parent folder.
  if (endsWith(path, "/")) return out;
  drive::Context pctx("");
  auto [parent, perr] = drive::DefaultFile.ListFilesByPathAndFilter(&pctx, parentOf(path), driveID, nullptr);
  // Stays silent: a parent that cannot be listed simply means no candidates.
  if (perr) return out;
  const std::string suffix = lastElement(path);
  for (const auto& it : parent.Items ? *parent.Items : drive::FileList{}) {
    if (!it) continue;
    const std::string n = it->Name.value_or("");
    if (!n.starts_with(suffix) || !passes(it->Type.value_or(""))) continue;
    // Only the untyped rest is added, so the typed part is kept: for "/do" the suffix is "do", and
    // "docs" gives "/do" plus "cs".
    out.push_back(spath + n.substr(suffix.size()));
    if (it->Type.value_or("") == "folder") folders_.insert(out.back());
  }
  return out;
}

std::vector<std::string> PathCompletion::local(const std::string& name) {
  const bool noName = name.empty() || name == " ";
  std::string folder = noName ? CurPath : name;
  if (!isAbsolute(folder)) {
    const std::string sep = tools::PathSpearetor(folder);
    // The trailing separator is dropped before joining, so a CurPath of "/" and the word "a" give
    // "/a".
    std::string cur = dropOneTrailing(tools::ReplaceAllInvalidSeparetor(CurPath, sep), sep);
    folder = cur + sep + folder;
  }
  int err = 0;
  bool readParent = false;
  std::vector<LocalEntry> entries = readLocalDir(folder, err);
  // Only a missing path falls back to the parent. Other failures, such as a word that names a
  // plain file (ENOTDIR), end with no candidates at the check below. The second read sets err
  // afresh.
  if (err == ENOENT) {
    readParent = true;
    entries = readLocalDir(parentOf(folder), err);
  }
  if (err != 0) return {};

  const std::string sep = tools::PathSpearetor(name);
  const std::string emptySep = tools::PathSpearetor("");
  std::string prefix;
  std::string suffix;
  if (name.empty()) {
    prefix = "@." + emptySep;
  } else {
    // In "/w", a typed "sr" that does not exist keeps the prefix "@sr" and the suffix "sr", so the
    // entry "src" gives "@src". An existing folder "src" gets the prefix "@src/" and an empty
    // suffix, so its entry "a" gives "@src/a".
    prefix = readParent ? name : dropOneTrailing(name, sep) + sep;
    if (!prefix.starts_with("@")) prefix = "@" + prefix;
    // A partly typed name is matched against the parent's entries; a folder
    // read as it stands offers all of its entries.
    if (readParent && !endsWith(name, sep)) {
      size_t cut = name.rfind(sep);
      suffix = cut == std::string::npos ? name : name.substr(cut + sep.size());
    }
  }
  // These three are offered after each successful read, whatever was typed and even when only
  // files are wanted, since they do not pass through localPasses().
  std::vector<std::string> out = {"@.", "@." + emptySep, "@.."};
  folders_.insert(out.begin(), out.end());
  for (const auto& e : entries) {
    if (!e.name.starts_with(suffix) || !localPasses(e.isDir)) continue;
    out.push_back(prefix + e.name.substr(suffix.size()));
    if (e.isDir) folders_.insert(out.back());
  }
  return out;
}

}  // namespace orvo::cmd
