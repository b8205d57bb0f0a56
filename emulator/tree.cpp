// Copy, move and delete of files and whole folders.
#include <set>

#include "records.h"

namespace orvo::emu {

// Climbs from folder through parent_file_id until it meets ancestor, so a folder counts as below
// itself. With root > A > B, asking about B and A steps from B to A and returns true. The walk
// ends with false at "root" or at an id that has no row in this drive. An ancestor of "root" is
// never matched, so copy and move turn that id away first.
static bool IsBelow(App& app, const std::string& drive_id, std::string folder, const std::string& ancestor) {
  while (folder != "root") {
    if (folder == ancestor) return true;
    Query q(app.db, "SELECT parent_file_id FROM files WHERE drive_id = ?1 AND file_id = ?2");
    q.Bind(1, drive_id).Bind(2, folder);
    if (!q.Next()) return false;
    folder = q.Text(0);
  }
  return false;
}

static json TaskAnswer(const App& app, const std::string& drive_id, const std::string& file_id) {
  // No task record is written, because the work is already done when this answer is built. For a
  // copy file_id is the new top folder, for a delete the removed one.
  return {{"async_task_id", RandomHex(16)}, {"domain_id", app.opt.domain_id}, {"drive_id", drive_id},
          {"file_id", file_id}};
}

// Works under one lock and one transaction: check both ends, collect the subtree, check the room,
// then insert rows and share content. A folder answers 202 with a task, a single file 201.
static Reply CopyFile(Call& c) {
  std::string drive_id = ReqStr(c.body, "drive_id");
  std::string file_id = ReqStr(c.body, "file_id");
  std::string to_parent = ReqStr(c.body, "to_parent_file_id");
  std::string to_drive = OptStr(c.body, "to_drive_id").value_or("");
  if (to_drive.empty()) to_drive = drive_id;
  auto new_name = OptStr(c.body, "new_name");
  if (new_name) CheckName(*new_name, "new_name");
  bool auto_rename = OptBool(c.body, "auto_rename").value_or(false);
  if (file_id == "root") FailParam("file_id", "The root folder cannot be copied.");

  std::vector<std::string> made;  // content links made so far, removed again on failure
  try {
    auto lk = c.app.db.Lock();
    RequireDriveAccess(c, drive_id);
    if (to_drive != drive_id) RequireDriveAccess(c, to_drive);
    FileRow src = LoadFile(c.app, drive_id, file_id);
    // Refusing an unfinished source here also means the loop below never skips the top entry, so
    // top_id gets set.
    if (src.type == "file" && src.status != "available") {
      Fail(400, "IncorrectStatus", "The file " + file_id + " is not complete.");
    }
    RequireFolder(c.app, to_drive, to_parent, "to_parent_file_id");
    if (src.type == "folder" && to_drive == drive_id && IsBelow(c.app, drive_id, to_parent, src.file_id)) {
      FailParam("to_parent_file_id", "A folder cannot be copied into itself.");
    }
    Txn t(c.app.db);
    std::string top_name = new_name.value_or(src.name);
    if (auto_rename) top_name = FreeName(c.app, to_drive, to_parent, top_name);
    std::map<std::string, std::string> new_ids;  // old folder id -> new folder id
    std::string top_id;
    int64_t copied = 0, now = NowMs();
    std::vector<FileRow> rows = Subtree(c.app, src);
    // The condition must match the skip in the loop below. Available files of 10 and 20 bytes
    // beside an open upload of 500 give 30, which is both the room asked for and the size added to
    // the drive.
    for (const auto& f : rows)
      if (f.type == "file" && f.status == "available") copied += f.size;
    RequireRoom(c.app, to_drive, copied);
    for (const auto& f : rows) {
      if (f.type == "file" && f.status != "available") continue;  // open uploads are not copied
      FileRow n = f;
      n.file_id = NewFileId();
      n.drive_id = to_drive;
      n.created_at = n.updated_at = now;
      if (f.file_id == src.file_id) {
        n.parent_file_id = to_parent;
        n.name = top_name;
        n.file_extension = ExtensionOf(n.name, n.type);
        if (n.type == "file") n.category = CategoryOf(n.file_extension);
        top_id = n.file_id;
      } else {
        // A folder's row must come before its children in rows; a child met first would make at()
        // throw and fail the whole copy.
        n.parent_file_id = new_ids.at(f.parent_file_id);
      }
      if (f.type == "folder") new_ids[f.file_id] = n.file_id;
      InsertFileRow(c.app, n);
      if (f.type == "file") {
        std::vector<Segment> segs;
        {
          // Segments are read to the end first, so this SELECT is finished before the loop inserts
          // into the same table.
          Query s(c.app.db, "SELECT blob, size FROM segments WHERE file_id = ?1 ORDER BY idx");
          s.Bind(1, f.file_id);
          while (s.Next()) segs.push_back({s.Text(0), s.Int(1)});
        }
        int64_t idx = 0;
        for (const auto& seg : segs) {
          std::string blob = c.app.blobs.Share(seg.blob);
          if (blob.empty()) Fail(500, "InternalError", "The content of " + f.file_id + " cannot be copied.");
          // Recorded before the insert, so that a failing insert still gets this link removed.
          made.push_back(blob);
          Query ins(c.app.db, "INSERT INTO segments(file_id, idx, blob, size) VALUES(?1, ?2, ?3, ?4)");
          ins.Bind(1, n.file_id).Bind(2, idx++).Bind(3, blob).Bind(4, seg.size).Run();
        }
      }
    }
    AddUsedSize(c.app, to_drive, copied);
    CrashPoint("copy.linked");
    t.Commit();
    // The committed rows now refer to these links. Without the clear, an exception while the
    // answer is built would delete their content.
    made.clear();
    if (src.type == "folder") return {202, TaskAnswer(c.app, to_drive, top_id)};
    return {201, {{"domain_id", c.app.opt.domain_id}, {"drive_id", to_drive}, {"file_id", top_id}}};
  } catch (...) {
    // Unwinding has already destroyed the transaction and the lock guard, so the links are removed
    // outside the lock.
    for (const auto& b : made) c.app.blobs.RemoveBlob(b);
    throw;
  }
}

// Rewrites the one row of the moved entry; children of a folder point at its unchanged id and so
// follow without an update.
static Reply MoveFile(Call& c) {
  std::string drive_id = ReqStr(c.body, "drive_id");
  std::string file_id = ReqStr(c.body, "file_id");
  std::string to_parent = ReqStr(c.body, "to_parent_file_id");
  auto new_name = OptStr(c.body, "new_name");
  if (new_name) CheckName(*new_name, "new_name");
  bool overwrite = OptBool(c.body, "overwrite").value_or(false);
  if (auto to_drive = OptStr(c.body, "to_drive_id"); to_drive && !to_drive->empty() && *to_drive != drive_id) {
    FailParam("to_drive_id", "A move stays within its drive.");
  }
  if (file_id == "root") FailParam("file_id", "The root folder cannot be moved.");
  std::vector<std::string> blobs, parts;
  {
    auto lk = c.app.db.Lock();
    RequireDriveAccess(c, drive_id);
    FileRow f = LoadFile(c.app, drive_id, file_id);
    RequireFolder(c.app, drive_id, to_parent, "to_parent_file_id");
    if (f.type == "folder" && IsBelow(c.app, drive_id, to_parent, f.file_id)) {
      FailParam("to_parent_file_id", "A folder cannot be moved into itself or below itself.");
    }
    std::string name = new_name.value_or(f.name);
    Txn t(c.app.db);
    if (overwrite) {
      std::vector<FileRow> same;
      {
        // The entry itself is left out, so a move to its present parent and name does not delete
        // it.
        Query q(c.app.db, "SELECT " ORVO_FILE_COLUMNS
                          " FROM files WHERE drive_id = ?1 AND parent_file_id = ?2 AND name = ?3 AND file_id != ?4");
        q.Bind(1, drive_id).Bind(2, to_parent).Bind(3, name).Bind(4, f.file_id);
        while (q.Next()) same.push_back(ReadFileRow(q));
      }
      for (const auto& s : same) {
        // Deleting an ancestor would take the moved entry with it. When /A/A is moved to the root,
        // the outer A has the wanted name and is the parent of the moved one, so the request
        // fails.
        if (s.type == "folder" && IsBelow(c.app, drive_id, f.parent_file_id, s.file_id)) {
          FailParam("overwrite", "The entry to replace holds the entry being moved.");
        }
        auto b = DeleteSubtree(c.app, s, &parts);
        blobs.insert(blobs.end(), b.begin(), b.end());
      }
    }
    std::string ext = ExtensionOf(name, f.type);
    Query q(c.app.db,
            "UPDATE files SET parent_file_id = ?2, name = ?3, file_extension = ?4, category = ?5, updated_at = ?6 "
            "WHERE file_id = ?1");
    // Folders store an empty extension and category, even when their name holds a dot.
    q.Bind(1, f.file_id).Bind(2, to_parent).Bind(3, name).Bind(4, f.type == "file" ? ext : "");
    q.Bind(5, f.type == "file" ? CategoryOf(ext) : "").Bind(6, NowMs()).Run();
    t.Commit();
  }
  CrashPoint("move.committed");
  // Content goes after the commit: a stop in between leaves content without rows, not rows whose
  // content is gone.
  for (const auto& b : blobs) c.app.blobs.RemoveBlob(b);
  for (const auto& p : parts) c.app.blobs.RemovePart(p);
  return {200, {{"domain_id", c.app.opt.domain_id}, {"drive_id", drive_id}, {"file_id", file_id}}};
}

static Reply DeleteFile(Call& c) {
  std::string drive_id = ReqStr(c.body, "drive_id");
  std::string file_id = ReqStr(c.body, "file_id");
  if (file_id == "root") FailParam("file_id", "The root folder cannot be deleted.");
  std::vector<std::string> blobs, parts;
  bool folder = false;
  {
    auto lk = c.app.db.Lock();
    RequireDriveAccess(c, drive_id);
    FileRow f = LoadFile(c.app, drive_id, file_id);
    // Kept outside the block because it chooses the answer once the row is gone.
    folder = f.type == "folder";
    Txn t(c.app.db);
    blobs = DeleteSubtree(c.app, f, &parts);
    t.Commit();
  }
  CrashPoint("delete.committed");
  for (const auto& b : blobs) c.app.blobs.RemoveBlob(b);
  for (const auto& p : parts) c.app.blobs.RemovePart(p);
  if (folder) return {202, TaskAnswer(c.app, drive_id, file_id)};
  return {204, nullptr};
}

// Copies and deletes finish before they answer, so every task is done.
static Reply GetAsyncTask(Call& c) {
  std::string id = ReqStr(c.body, "async_task_id");
  return {200, {{"async_task_id", id}, {"state", "Succeed"}, {"status", "Succeed"}}};
}

void AddTreeRoutes(RouteTable& t) {
  t["/v2/file/copy"] = CopyFile;
  t["/v2/file/move"] = MoveFile;
  t["/v2/file/delete"] = DeleteFile;
  t["/v2/async_task/get"] = GetAsyncTask;
}

}  // namespace orvo::emu
