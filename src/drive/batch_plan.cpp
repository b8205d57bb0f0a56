#include "drive/batch_plan.h"

#include "drive/local_dir.h"
#include "tools/gofmt.h"
#include "tools/tools.h"

namespace orvo::drive {

namespace {

class Copy : public PlanRule {
 public:
  bool SkipsDotNames(Direction dir) const override { return dir == Direction::kUp; }
  bool ListsLocalDestination() const override { return false; }
  bool TakesFirstOfRepeated() const override { return true; }
  bool NamesDownloadedFolders() const override { return true; }
  bool SkipsIncomplete() const override { return false; }
  bool NamesFailures() const override { return false; }
  Decision ForFile(Direction, const Entry&, const Entry*, const std::string&) const override {
    return {Decision::Kind::kTransfer, FileAction::kCopy, ""};
  }
  Decision ForFolder(Direction, const Entry&, const Entry*, const std::string&) const override {
    return {Decision::Kind::kWalk, FileAction::kCopy, ""};
  }
};

class Sync : public PlanRule {
 public:
  bool SkipsDotNames(Direction) const override { return false; }
  bool ListsLocalDestination() const override { return true; }
  bool TakesFirstOfRepeated() const override { return false; }
  bool NamesDownloadedFolders() const override { return false; }
  bool SkipsIncomplete() const override { return true; }
  bool NamesFailures() const override { return true; }

  Decision ForFile(Direction dir, const Entry& src, const Entry* dst, const std::string& path) const override {
    if (dst == nullptr) return {Decision::Kind::kTransfer, FileAction::kCopy, ""};
    // A local pipe, socket or device in the way: the download says why it
    // stays. A local link is replaced by the file (what it points to is
    // never written).
    if (dst->kind == Entry::Kind::kSkip || dst->kind == Entry::Kind::kLink) {
      return {Decision::Kind::kTransfer, FileAction::kReplace, ""};
    }
    if (!dst->isFile()) return mixed(path, "a folder", "the source has a file");
    const Entry& remote = dir == Direction::kUp ? *dst : src;
    // An open upload on the drive is an earlier run's, cut short, or
    // another's still going: the upload goes on where it is.
    if (dir == Direction::kUp && !remote.uploadId.empty()) return {Decision::Kind::kTransfer, FileAction::kCopy, ""};
    // Without a hash the remote side cannot be known to be the same.
    bool unknown = remote.hash.empty() || !remote.uploadId.empty() || !sha1Named(remote);
    if (unknown || src.size != dst->size) return {Decision::Kind::kTransfer, FileAction::kReplace, ""};
    return {Decision::Kind::kTransfer, FileAction::kCompare, ""};
  }

  Decision ForFolder(Direction, const Entry&, const Entry* dst, const std::string& path) const override {
    if (dst != nullptr && dst->kind == Entry::Kind::kLink) {
      return {Decision::Kind::kFail, FileAction::kCopy, SymbolicLinkLeft(tools::EscapeControls(path))};
    }
    if (dst != nullptr && !dst->isFolder()) return mixed(path, "a file", "the source has a folder");
    return {Decision::Kind::kWalk, FileAction::kCopy, ""};
  }

 private:
  static bool sha1Named(const Entry& e) {
    std::string n = e.hashName;
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return n.empty() || n == "sha1";
  }
  static Decision mixed(const std::string& path, const char* there, const char* here) {
    return {Decision::Kind::kTypeChange, FileAction::kCopy,
            tools::GoSprintf("%s: the destination holds %s of that name where %s; sync --delete would replace it",
                             tools::EscapeControls(path), there, here)};
  }
};

}  // namespace

const PlanRule& CopyRule() {
  static const Copy rule;
  return rule;
}

const PlanRule& SyncRule() {
  static const Sync rule;
  return rule;
}

}  // namespace orvo::drive
