// The two ends of a batch transfer: a local folder tree and a remote one.
// Each lists one folder at a time into compact entries (a remote folder is
// read page by page and never held as whole records, so a folder of a
// million files costs its names, ids and sizes, not its full records) and
// makes folders.
//
// Plain functions and values; the functions keep no state and may run in
// several threads at once.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/models.h"
#include "drive/context.h"
#include "drive/temp_names.h"
#include "tools/error.h"

namespace orvo::drive {

class File;

// One entry of a listed folder.
struct Entry {
  enum class Kind : uint8_t {
    kFile,
    kFolder,
    kSkip,  // a local entry no batch transfers (skip says why)
    kLink,  // a local symbolic link, in a listing that does not follow links
  };
  std::string name;
  Kind kind = Kind::kFile;
  int64_t size = -1;  // bytes of a file; -1 when unknown
  // A remote entry: its record's id, open upload ("" once completed),
  // content hash and the hash's name, as the listing gave them.
  std::string id, uploadId, hash, hashName;
  // A remote entry's user_meta as listed (record_meta.h).
  std::string userMeta;
  // A temporary of ours: a remote entry whose name has the form and whose
  // record carries the mark (temp_names.h, record_meta.h); a local entry
  // whose name has the form of a local aside.
  TempKind temp = TempKind::kNone;
  // A local entry: what a skipped one is ("named pipe", "broken symbolic
  // link", ...), and the identity of a file or folder (links followed).
  std::string skip;
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t mtimeNs = 0, ctimeNs = 0;

  bool isFile() const { return kind == Kind::kFile; }
  bool isFolder() const { return kind == Kind::kFolder; }
  // A local file entry's status as far as the walk read it (type, identity,
  // size and times: what the hash cache keys on).
  struct stat Stat() const;
  // The remote record the transfers of one file need, made from the entry.
  client::BaseFileResponse Record(const std::string& driveId, const std::string& parentId) const;
};
using Entries = std::vector<Entry>;

// The entries of the local folder path, in the order the system gives them.
// Symbolic links are followed: a link to a folder is a folder, a link to a
// file a file; a broken link, a link loop, and named pipes, sockets and
// devices are kSkip entries. An entry removed while it is listed is left out.
Result<Entries> ListLocal(const std::string& path);
// The entries of the open local folder at (path names it in errors), links
// not followed: every symbolic link is a kLink entry; names of local
// asides are marked as such.
Result<Entries> ListLocalAt(int at, const std::string& path);

// Every entry of the remote folder folderId (all pages), in listing order.
// folder names it in errors. A listing that goes round in circles or does
// not end stops with a ListingLoopError (File::forEachListed).
Result<Entries> ListRemote(File& f, Context* ctx, const std::string& driveId, const std::string& folderId,
                           const std::string& folder);

// A new remote record name of type ("file" or "folder") in the folder
// parentId, made with the service's name check "refuse": when the folder
// holds that name already, the existing record comes back and existed is
// set. size (0 or more) is declared for a file. The record carries the
// name, id, type and open upload (no size: a record just made has nothing
// of an earlier run to resume).
struct Made {
  client::BaseFileResponse rec;
  bool existed = false;
};
// userMeta, when not empty, is the record's user_meta.
Result<Made> MakeRemote(File& f, Context* ctx, const std::string& driveId, const std::string& parentId,
                        const std::string& name, const std::string& type, int64_t size = -1,
                        const std::string& userMeta = "");

// How many entries the remote folder folderId holds, at every depth (its
// folders listed in turn, each at most once); folder names it in errors.
Result<int64_t> CountRemoteBelow(File& f, Context* ctx, const std::string& driveId, const std::string& folderId,
                                 const std::string& folder);

// Renames the remote entry e to aside in its folder, marked as an aside of
// ours (its other user_meta kept), with the name check "refuse".
Error SetAsideRemote(Context* ctx, const std::string& driveId, const Entry& e, const std::string& aside);
// Gives the remote entry id its name and user_meta back.
Error PutBackRemote(Context* ctx, const std::string& driveId, const std::string& id, const std::string& name,
                    const std::string& userMeta);

// The name the service gets when a request carries name: name itself when
// it is UTF-8, else name with every byte that is no part of a character
// turned into U+FFFD by the request's JSON encoding.
std::string SentName(const std::string& name);

// What a local entry that is no regular file or folder is, for messages
// ("named pipe", "socket", "character device", "block device").
const char* SpecialKind(mode_t mode);

// Why a name from the service may not be a local name, or "": empty, ".",
// "..", or holding "/" or NUL (any other byte is a byte of a local name).
std::string UnsafeName(const std::string& name);

// The last name of a remote or local path (one trailing "/" ignored), and
// the path without it ("/" for a name right below the root).
std::string LastName(std::string path);
std::string ParentPath(const std::string& path);

}  // namespace orvo::drive
