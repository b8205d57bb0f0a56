// File records as stored and as answered, and the tree helpers that several file
// operations share. Every function here expects the caller to hold the database lock.
#pragma once

#include <string>
#include <vector>

#include "app.h"

namespace orvo::emu {

struct FileRow {
  std::string file_id, drive_id, parent_file_id, name, type, status, upload_id;
  int64_t size = 0;
  std::string content_type, file_extension, category, content_hash, description;
  bool starred = false, hidden = false;
  std::string labels, meta, user_meta, encrypt_mode;  // labels: JSON array text or ""
  int64_t created_at = 0, updated_at = 0;
};

// The column list that ReadFileRow expects, in order.
#define ORVO_FILE_COLUMNS                                                                                   \
  "file_id, drive_id, parent_file_id, name, type, status, upload_id, size, content_type, file_extension, " \
  "category, content_hash, description, starred, hidden, labels, meta, user_meta, encrypt_mode, "          \
  "created_at, updated_at"

FileRow ReadFileRow(const Query& q);
json FileJson(const App& app, const FileRow& f);
// Appends the same record as JSON text (what FileJson(...).dump() gives).
void AppendFileText(std::string& out, const App& app, const FileRow& f);
void InsertFileRow(App& app, const FileRow& f);

// Loads a file of a drive; 404 "NotFound.File" when missing.
FileRow LoadFile(App& app, const std::string& drive_id, const std::string& file_id);
// Checks that `folder_id` names a folder of the drive ("root" always does); 404 otherwise.
void RequireFolder(App& app, const std::string& drive_id, const std::string& folder_id, const char* field);
bool NameTaken(App& app, const std::string& drive_id, const std::string& parent, const std::string& name,
               const std::string& except_id = "");
// "a.txt" -> "a(1).txt", "a(2).txt", ... until free in the folder.
std::string FreeName(App& app, const std::string& drive_id, const std::string& parent, const std::string& name);
std::string NewFileId();
std::string ExtensionOf(const std::string& name, const std::string& type);
std::string CategoryOf(const std::string& ext);
std::string ContentTypeOf(const std::string& ext);

// All ids of the subtree below (and including) `root_id`, parents before children.
std::vector<FileRow> Subtree(App& app, const FileRow& root);
// Removes the rows of the subtree and returns the content files to remove once the
// transaction commits; adjusts the drive's used size.
std::vector<std::string> DeleteSubtree(App& app, const FileRow& root, std::vector<std::string>* part_blobs);
void AddUsedSize(App& app, const std::string& drive_id, int64_t delta);
// 400 "QuotaExhausted.Drive" when `more` bytes of content would take the drive's used
// size past its total size (-1: no limit).
void RequireRoom(App& app, const std::string& drive_id, int64_t more);

}  // namespace orvo::emu
