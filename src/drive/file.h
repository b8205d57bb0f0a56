// File operations of the drive layer: remote path resolution, listings and
// trees (file_resolve.cpp, file_listing.cpp), and the content, upload,
// download and copy/move/delete operations added by further files.
//
// The operations keep no state between calls and may run in several threads
// at once; a listing map must not be shared between concurrent calls, since
// the operations write "drive_id", "parent_file_id" and "marker" into it.
// Every operation takes the command's timing record (nullptr: none).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/models.h"
#include "drive/base.h"
#include "drive/context.h"
#include "drive/output.h"
#include "drive/task.h"
#include "drive/transfer.h"
#include "tools/error.h"
#include "tools/http.h"

namespace orvo::drive {

class BatchIndex;

// File operations (path lookup, listing, content, upload, download, copy,
// move, delete). Embeds a UtilRuntime, which no operation consults.
class File : public UtilRuntime, public WithBaseHeaders<File> {
 public:
  // What ListFile hands a page to.
  using ListFileFn = std::function<void(const client::ListFileResponse&)>;

  // ---- remote path resolution ----

  // One page of a folder listing, the request filled from fields (and its
  // "spec" entry). Adds the server time to ctx.
  Result<client::ListFileResponse> list(Context* ctx, const ListMap& fields);
  // The request of that page: fields (and their "spec" entry) filled in.
  static client::ListFileRequest listRequest(const ListMap& fields);
  // What a listing hands each of its items to.
  using ItemFn = std::function<void(const std::shared_ptr<client::BaseFileResponse>& item)>;
  // Every page of the folder listing m describes, from an empty marker on
  // ("marker" is written into m): each item (null ones left out) goes to
  // fn once the listing's guard (FolderListing, naming folder) has passed
  // it; a marker or file id given twice, or more entries than the cap, ends
  // the listing with a ListingLoopError.
  Error forEachListed(Context* ctx, ListMap& m, const std::string& folder, const ItemFn& fn);
  // Sets the request field named by key ("marker", "status", "category",
  // "drive_id", "order_by", "parent_file_id", "type", "all", "limit"); other
  // keys are ignored.
  static void fillFileListReq(client::ListFileRequest& req, const std::string& key, const std::string& value);
  // All children of a folder, every page. fields may be nullptr (a fresh map
  // is used); otherwise "drive_id", "parent_file_id" and "marker" are written into it.
  // A page marker the service sends twice ends it with a ListingLoopError
  // (drive/listing_guard.h), as in every paging loop below.
  Result<FileList> listDirByFileIDAndFilter(Context* ctx, const std::string& driveId, const std::string& fileId,
                                            ListMap* fields);

  // Records found below the folder fileId along path.
  Result<FileList> GetFilesByFileID(Context* ctx, const std::string& fileId, const std::string& path,
                                    const std::string& driveId);
  // The same; fields narrow the listing of the start folder.
  Result<FileList> GetFilesByFileIDAndFilter(Context* ctx, const std::string& fileId, const std::string& path,
                                             const std::string& driveId, ListMap* fields);
  // Records found along path from the root ("/" alone: the root record).
  Result<FileList> GetFilesByPath(Context* ctx, const std::string& path, const std::string& driveId);
  Result<FileList> GetFilesByPathAndFilter(Context* ctx, const std::string& path, const std::string& driveId,
                                           ListMap* fields);
  // All children of the folder fileId for a walk (fields narrow the listing;
  // may be nullptr). The walks list through listDirByFileIDAndFilter unless
  // given another lister (a batch transfer's own records, batch_index.h).
  using FolderLister = std::function<Result<FileList>(Context* ctx, const std::string& fileId, ListMap* fields)>;

  // The first record found along path; "/" and "\" give the root record without a call.
  Result<client::BaseFileResponse> GetFileInfoByPath(Context* ctx, const std::string& path,
                                                     const std::string& driveId,
                                                     const FolderLister* lister = nullptr);
  // The same; an empty path means "/".
  Result<client::BaseFileResponse> GetFileInfoByPathByFilter(Context* ctx, const std::string& path,
                                                             const std::string& driveId, ListMap* fields);
  // A folder's children (all pages), or the file itself as a one-element list.
  Result<FileList> ListDirOrFileByPath(Context* ctx, const std::string& driveId, const std::string& path);
  // A folder's children (all pages), or the file itself, as one response
  // whose NextMarker stays absent. fields may be nullptr.
  Result<client::ListFileResponse> ListFilesByPathAndFilter(Context* ctx, const std::string& path,
                                                            const std::string& driveId, ListMap* fields);
  Result<client::ListFileResponse> ListFileByPath(Context* ctx, const std::string& path, const std::string& driveId);

  // The two walks behind the lookups: below the folder fileId, and from the root.
  Result<FileList> getFilesByFileIDAndFilterBase(Context* ctx, const std::string& fileId, const std::string& path,
                                                 const std::string& fullPath, const std::string& driveId,
                                                 ListMap* fields, const FolderLister* lister = nullptr);
  Result<FileList> getFilesByPathAndFilterBase(Context* ctx, const std::string& path, const std::string& fullPath,
                                               const std::string& driveId, ListMap* fields,
                                               const FolderLister* lister = nullptr);

  // ---- listing and tree ----

  // One page (list); handed to fn, or printed with ShowListFile and the
  // default file options when fn is empty.
  Error ListFile(Context* ctx, const ListMap& fields, const ListFileFn& fn);
  // A callback that prints a page with ShowListFile and op (op must outlive it).
  ListFileFn ListWithOp(Showoption* op);
  // Prints one page as a table and the next-page line. op nullptr: the
  // default file options. Sets op->RightOutput to {"size": true}.
  void ShowListFile(const client::ListFileResponse& page, Showoption* op);
  // Draws the tree under the folder at path (the folder gets no line). Names
  // are shown with their control characters escaped. A folder met again
  // (the listings go round in circles) ends the drawing with a ListingLoopError.
  Error Tree(Context* ctx, const std::string& prefix, const std::string& driveId, const std::string& path);
  // Draws children with prefix, listing each folder's children in turn.
  Error treeItems(Context* ctx, const std::string& prefix, const FileList& items);
  // Prints the names in a folder as a grid fitted to the console; fields are not used.
  Error LsFile(Context* ctx, const std::string& path, const std::string& driveId, const ListMap* fields);
  // The grid LsFile prints, for a console width (0 or too narrow: one name per line).
  static std::string lsFileGrid(const FileList& entries, int64_t width);

  // ---- upload steps (links, stream put, completion) ----

  // The parts of an upload as the service lists them (null elements allowed).
  using PartList = client::RecList<client::UploadPartInfo>;
  // Fills up to len bytes of buf with the next bytes of a content; 0 at its end.
  using ContentReader = std::function<Result<size_t>(char* buf, size_t len)>;

  // An error when a content of size bytes needs more parts than one upload
  // may hold (MaxUploadParts of 15 MiB).
  static Error checkUploadSize(int64_t size);
  // Upload links for a content of size bytes: part numbers 1..n of the
  // 15 MiB split (none for 0), with the part size; refused by checkUploadSize
  // before anything is asked. Adds the server time to ctx.
  Result<client::GetUploadUrlResponse> GetUploadURLBySize(Context* ctx, const std::string& driveId,
                                                          const std::string& fileId, const std::string& uploadId,
                                                          int64_t size);
  // Completes an upload with parts (nullptr: no part list). Adds the server time to ctx.
  Result<client::CompleteFileResponse> CompleteUploadFile(Context* ctx, const std::string& driveId,
                                                          const std::string& fileId, const std::string& uploadId,
                                                          const PartList* parts);
  // Puts a content of length bytes, read from content, to the links of parts
  // in order, each part holding the bytes the 15 MiB split of length gives it
  // (whatever PartSize the service answered); stores each part's "ETag".
  // Prints " status:<status>" for each accepted part. No renewal.
  Error uploadData(const ContentReader& content, int64_t length, PartList& parts);
  // Bytes of part index (from 0) of a content of length bytes split into 15 MiB parts.
  static int64_t plannedPartSize(int64_t length, size_t index);
  // The parts of a link request: each part's number, and the part size
  // (PartUploadMaxSize) the links are asked for, so the storage takes parts
  // of that size whatever its own default.
  static PartList linkRequestParts(const PartList& parts);

  // ---- creating files and reading content ----

  // Creates one record from fields (JSON names of the create request). Adds the server time to ctx.
  Result<client::CreateFileResponse> create(Context* ctx, const ListMap& fields);
  // create, then for a "type" of "file" (unless "create-only" is set) fills
  // the file with "data" (repeated to "data-size" bytes when that is a
  // number above 0; zero bytes without "data") and completes its upload.
  // A size beyond checkUploadSize is refused before anything is created.
  // A failure after the create leaves the record with its upload open.
  Result<client::CreateFileResponse> CreateFile(Context* ctx, const ListMap& fields);
  // The bytes of a file (rangeText: "first-last" after "bytes=", empty for
  // the whole content). A storage answer outside 2xx is an error carrying
  // the status and the body.
  Result<std::string> GetFileContents(Context* ctx, const std::string& driveId, const std::string& fileId,
                                      const std::string& fileName, const std::string& rangeText);
  Result<client::GetFileResponse> getinfo(const std::string& driveId, const std::string& fileId);
  // Prints the record of "drive_id"/"file_id" as indented JSON.
  Error GetFileInfo(const ListMap& fields);
  Result<client::SearchFileResponse> search(const ListMap& fields);
  // Prints the items and next marker of the search "query" on "drive_id".
  Error SearchFile(const ListMap& fields);
  // Sets "name" and "description" (a missing key sends empty text) of "drive_id"/"file_id".
  Error UpdateFileMeta(const ListMap& fields);

  // ---- remote copy, move and delete ----

  // Copies the item at src on srcDriveId to dst on dstDriveId (a folder
  // destination receives it under its own name); the parent of the target must exist.
  Error CpFile(Context* ctx, const std::string& src, const std::string& srcDriveId, const std::string& dst,
               const std::string& dstDriveId);
  // Moves or renames src to dst on driveId, replacing a same-named target.
  Error MoveFile(Context* ctx, const std::string& src, const std::string& dst, const std::string& driveId);
  Error DeleteFile(Context* ctx, const std::string& driveId, const std::string& fileId);
  Error DeleteFileByPath(Context* ctx, const std::string& driveId, const std::string& path);
  // Copies by ids: "drive_id", "file_id", "to_drive_id", "to_parent_file_id",
  // "new_name" (all sent; a missing key as empty text).
  Error CopyFile(Context* ctx, const ListMap& fields);
  Result<client::BatchResponse> BatchOperation(Context* ctx, const client::BatchRequest& req);

  // ---- upload (file_upload.cpp) ----

  // Fresh links for parts (sent by number, with the part size). Adds the server time to ctx.
  Result<client::GetUploadUrlResponse> RenewGetUploadURL(Context* ctx, const std::string& driveId,
                                                         const std::string& fileId, const std::string& uploadId,
                                                         const PartList& parts);
  // The parts an open upload already holds (every page of ListUploadedParts).
  Result<PartList> ListUploadedParts(Context* ctx, const std::string& driveId, const std::string& fileId,
                                     const std::string& uploadId);
  // Whether a put's answer says its link expired; an answer other than 200
  // without the marker is the error "status:<code>, body:<body>".
  static Result<bool> judgeUploadURLHasExpired(const tools::HTTPResponse* resp);
  // The record at path, creating it with type (and up to budget missing
  // levels: ancestors as folders) when missing. With index, lookups go
  // through the batch's records and what is created is added to them; a
  // size of 0 or more is declared in the create of the target file. With
  // refuse, records are created with the service's name check "refuse", so
  // a record made meanwhile by another run is found instead of doubled.
  Result<client::BaseFileResponse> createRemoteFileRecursiveBase(Context* ctx, std::string path,
                                                                 const std::string& type, const std::string& driveId,
                                                                 int budget, int baseBudget,
                                                                 BatchIndex* index = nullptr, int64_t size = -1,
                                                                 bool refuse = false);
  Result<client::BaseFileResponse> CreateRemoteFileRecursive(Context* ctx, const std::string& path,
                                                             const std::string& type, const std::string& driveId,
                                                             int budget);
  // The same; a newly created file is completed at once (empty) and looked up again.
  Result<client::BaseFileResponse> CreateRemoteFileRecursiveAndCompete(Context* ctx, const std::string& path,
                                                                       const std::string& type,
                                                                       const std::string& driveId, int budget);
  // Starts the upload of one local file (job.src) to job.dst: the target
  // record (job.rec; else made now in job.parentId, or found or made by
  // the path job.dst once the local file is open and known to be a
  // regular file), its links, and the parts to
  // put, which any worker of the pool may send (task.h). Names starting
  // with "." are skipped; a target that exists without an open upload is
  // left as it is ("Error:<path> exist or completed already"). An open
  // upload of the same size is resumed: only the parts the service does not
  // hold yet are sent. Every file's SHA-1, taken as its parts are read, is
  // checked against the hash the service reports on completion.
  JobStart uploadJob(Context* ctx, const batchUploadInfo& job);

  // ---- download (file_download.cpp) ----

  // Opens (a file target: creates and truncates) the local path, creating up
  // to budget missing levels (ancestors as folders).
  Result<UniqueFd> createLocalFileRevise(Context* ctx, const std::string& path, const std::string& type, int budget,
                                         int baseBudget);
  // Starts the download of one remote file (job.rec, found at job.src) to
  // job.dst through a temporary file beside it; its 20 MiB ranges may be
  // fetched by any worker of the pool and are written at their offsets. The
  // target is replaced only when every range arrived and the content's SHA-1
  // equals the record's content hash; an existing target keeps its
  // permission bits (and owner where allowed) and its hard links.
  JobStart downloadJob(Context* ctx, const batchUploadInfo& job);
  // Where a download of remotePath to dst lands.
  Result<std::string> saveToRealLocalPath(Context* ctx, const std::string& remotePath, const std::string& dst,
                                          const std::string& driveId, bool dstIsDir);
  // Where an upload, move or copy of src to dst lands on dstDriveId. With
  // index, the lookup goes through a batch's records.
  std::string saveToRealPathWithDrive(Context* ctx, const std::string& src, const std::string& srcDriveId,
                                      const std::string& dst, const std::string& dstDriveId, bool srcIsDir,
                                      BatchIndex* index = nullptr);

  // ---- batch transfer (file_batch.cpp) ----

  // Uploads a local file or tree with goCount parallel workers; an error
  // when anything failed (files that failed are counted and named). The
  // batch engine (batch_engine.h) walks the tree while the files move.
  Error BatchUpload(Context* ctx, const std::string& src, const std::string& dst, const std::string& driveId,
                    int goCount);
  Error BatchDownload(Context* ctx, const std::string& src, const std::string& dst, const std::string& driveId,
                      int goCount);
};

}  // namespace orvo::drive
