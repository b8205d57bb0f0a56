// Tab completion of path arguments in the interactive shell: remote paths
// from a folder listing of the service, local paths from the local disk.
//
// Each file shell command embeds one PathCompletion. Main thread only; the
// type filter is set at the start of every completion call and carries
// nothing from one call to the next.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace orvo::cmd {

// Where completion looks.
enum CompletionWhere { kLocalAndRemote = 0, kRemoteOnly = 1, kLocalOnly = 2 };

class PathCompletion {
 public:
  // "file": files only; "folder": folders only; anything else: no filter.
  std::string fileType;

  // 1 for "file", 2 for "folder", else 0.
  int Type() const;

  // Candidates for the last word of `name` (the whole edited line, which
  // begins with cmdName and a blank; with quotes or backslashes its words
  // are the shell's, cmd/shell_words.h); at most `count` argument words are
  // completed (-1: no limit). Messages (a word count over the limit, a path
  // that cannot be read, a remote listing that failed) are printed as one
  // line each through the line editor; completion itself never fails.
  std::vector<std::string> CompleteWithCount(const std::string& cmdName, const std::string& name,
                                             const std::string& fileType, int count);
  std::vector<std::string> Complete(const std::string& cmdName, const std::string& name, const std::string& fileType);
  std::vector<std::string> CompleteRemoteOnly(const std::string& cmdName, const std::string& name,
                                              const std::string& fileType);
  std::vector<std::string> CompleteLocalOnly(const std::string& cmdName, const std::string& name,
                                             const std::string& fileType);
  std::vector<std::string> completeWithCountWhere(const std::string& cmdName, const std::string& name,
                                                  const std::string& fileType, int count, int where);

  // Local candidates for the path part of a local word (without its "@"):
  // "@.", "@./", "@.." and the matching entries, each as an "@" word.
  std::vector<std::string> local(const std::string& name);
  // Remote candidates for a word read as drive driveID and path spath: one
  // listing of the folder it names, or of its parent when it names nothing
  // (a partly typed name).
  std::vector<std::string> remote(const std::string& driveID, const std::string& spath);

  // Whether a candidate of the last completeWithCountWhere call names a
  // folder (so that a completion script can go on below it).
  bool NamesFolder(const std::string& candidate) const { return folders_.count(candidate) != 0; }

 private:
  bool passes(const std::string& itemType) const;
  bool localPasses(bool isDir) const;

  // The candidates of the current call that name folders; emptied at the
  // start of every call.
  std::set<std::string> folders_;
};

}  // namespace orvo::cmd
