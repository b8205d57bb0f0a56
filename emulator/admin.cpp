// Drives and users, and the access rules of the three roles.
#include "records.h"

namespace orvo::emu {

// Admits only callers for whom Admin() holds. The handlers count on Fail not returning: whatever
// follows this call runs for an admin.
void RequireAdmin(const Call& c) {
  if (!c.who.Admin()) {
    Fail(403, "ForbiddenNoPermission", "User not authorized to operate on the specified APIs " + c.req.path);
  }
}

// Accepts 1 to 18 digits without a leading zero. Any such number fits into 64 bits, so std::stoll
// cannot overflow on it. Refusing "007" keeps one spelling per drive, as it would otherwise be
// read as drive 7; "0" is refused as well.
static bool CanonicalDriveId(const std::string& id) {
  if (id.empty() || id.size() > 18 || id[0] == '0') return false;
  for (char ch : id)
    if (ch < '0' || ch > '9') return false;
  return true;
}

// A malformed id gets the same not-found answer as an unknown one, and existence is checked before
// ownership. Admins pass for any drive, others only for drives they own. Once this returns, the id
// is known to be numeric, which is why handlers then pass it to std::stoll without a check. The
// handlers here take the database lock first, so the result still holds when they act on it.
void RequireDriveAccess(Call& c, const std::string& drive_id) {
  if (!CanonicalDriveId(drive_id)) FailNotFound("Drive", drive_id);
  Query q(c.app.db, "SELECT owner FROM drives WHERE drive_id = ?1");
  q.Bind(1, std::stoll(drive_id));
  if (!q.Next()) FailNotFound("Drive", drive_id);
  if (!c.who.Admin() && q.Text(0) != c.who.user_id) {
    Fail(403, "ForbiddenNoPermission", "User not authorized to operate on the specified drive " + drive_id);
  }
}

// Column numbers follow the order in ORVO_DRIVE_SELECT: used_size, for example, is column 9. A
// column added in the middle of that list shifts all later numbers here. The id is a number in the
// table but goes out as a string, which IdPage needs for its marker.
static json DriveJson(const App& app, const Query& q) {
  return {{"domain_id", app.opt.domain_id},     {"drive_id", std::to_string(q.Int(0))},
          {"drive_name", q.Text(1)},            {"drive_type", q.Text(2)},
          {"owner", q.Text(3)},                 {"creator", q.Text(4)},
          {"description", q.Text(5)},           {"status", q.Text(6)},
          {"store_id", q.Text(7)},              {"total_size", q.Int(8)},
          {"used_size", q.Int(9)},              {"relative_path", q.Text(10)},
          {"encrypt_mode", q.Text(11)},         {"encrypt_data_access", q.Int(12) != 0}};
}

// Reads up to limit + 1 rows into one page: the extra row only tells that another
// page follows, whose marker is the `key` of the page's last item.
static Reply IdPage(const App& app, Query& q, int64_t limit, const char* key, json (*row)(const App&, const Query&)) {
  // Starts as an array so that a page without rows is sent as [] and not as null.
  json items = json::array();
  while (q.Next()) items.push_back(row(app, q));
  std::string next;
  // With limit 2 and rows 3, 5 and 8, row 8 is dropped and the marker becomes "5"; the next query
  // asks for ids above 5 and begins with 8 again. With exactly 2 rows nothing is dropped and the
  // marker stays empty, which ends the listing.
  if (static_cast<int64_t>(items.size()) > limit) {
    items.erase(items.end() - 1);
    next = items.back()[key].get<std::string>();
  }
  return {200, {{"items", items}, {"next_marker", next}}};
}

// A macro and not a constant, so that the compiler can join it with the WHERE clause written after
// it. The space at the end separates the two.
#define ORVO_DRIVE_SELECT                                                                                     \
  "SELECT drive_id, drive_name, drive_type, owner, creator, description, status, store_id, total_size, "   \
  "used_size, relative_path, encrypt_mode, encrypt_data_access FROM drives "

// Expects an id that is already known to be numeric, since std::stoll throws on other text.
static json LoadDrive(App& app, const std::string& drive_id) {
  Query q(app.db, ORVO_DRIVE_SELECT "WHERE drive_id = ?1");
  q.Bind(1, std::stoll(drive_id));
  if (!q.Next()) FailNotFound("Drive", drive_id);
  return DriveJson(app, q);
}

static bool UserExists(App& app, const std::string& user_id) {
  Query q(app.db, "SELECT 1 FROM users WHERE user_id = ?1");
  q.Bind(1, user_id);
  return q.Next();
}

// Stores the drive id as text and also moves updated_at. An unknown user would simply match no
// row, so CreateDrive checks for the user beforehand.
static void SetDefaultDrive(App& app, const std::string& user_id, const std::string& drive_id) {
  Query q(app.db, "UPDATE users SET default_drive_id = ?2, updated_at = ?3 WHERE user_id = ?1");
  q.Bind(1, user_id).Bind(2, drive_id).Bind(3, NowMs()).Run();
}

// Creates a drive row; the caller holds the lock. Returns the new id.
std::string InsertDrive(App& app, const std::string& name, const std::string& owner, const std::string& creator,
                        const std::string& description, int64_t total_size, const std::string& type,
                        const std::string& status, const std::string& relative_path,
                        const std::string& encrypt_mode) {
  // Ids come from a stored counter and not from the highest existing row, so deleting the newest
  // drive does not free its id. Without a stored value the first drive gets 1 and the counter
  // becomes 2. CreateDrive calls this inside a transaction, which keeps the counter and the row
  // together.
  int64_t id = std::stoll(app.db.GetMeta("next_drive_id").value_or("1"));
  app.db.SetMeta("next_drive_id", std::to_string(id + 1));
  Query q(app.db,
          "INSERT INTO drives(drive_id, drive_name, drive_type, owner, creator, description, status, store_id, "
          "total_size, used_size, relative_path, encrypt_mode, encrypt_data_access, created_at) "
          "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0, ?10, ?11, 0, ?12)");
  q.Bind(1, id).Bind(2, name).Bind(3, type).Bind(4, owner).Bind(5, creator).Bind(6, description);
  q.Bind(7, status).Bind(8, "emulator-store").Bind(9, total_size).Bind(10, relative_path);
  q.Bind(11, encrypt_mode).Bind(12, NowMs()).Run();
  return std::to_string(id);
}

// Role and parameter limits are checked before the lock is taken; the owner's existence needs the
// database and is checked under it. The counter, the new row and the optional default drive are
// written in one transaction and take effect together at Commit.
static Reply CreateDrive(Call& c) {
  RequireAdmin(c);
  std::string name = ReqStr(c.body, "drive_name");
  std::string owner = ReqStr(c.body, "owner");
  if (name.size() > 1024) FailParam("drive_name", "It is longer than 1024.");
  if (owner.empty()) Fail(400, "InvalidParameterEmpty", "The input parameter owner is empty.");
  std::string description = OptStr(c.body, "description").value_or("");
  if (description.size() > 1024) FailParam("description", "It is longer than 1024.");
  int64_t total = OptInt(c.body, "total_size").value_or(-1);
  if (total < -1) FailParam("total_size", "It must be -1 or more.");
  // An empty type or status is treated like a missing one: both end up as "normal" and "enabled"
  // when the row is inserted.
  std::string type = OptStr(c.body, "drive_type").value_or("");
  std::string status = OptStr(c.body, "status").value_or("");
  bool make_default = OptBool(c.body, "default").value_or(false);
  auto lk = c.app.db.Lock();
  if (!UserExists(c.app, owner)) FailNotFound("User", owner);
  Txn t(c.app.db);
  std::string id = InsertDrive(c.app, name, owner, c.who.user_id, description, total, type.empty() ? "normal" : type,
                               status.empty() ? "enabled" : status, OptStr(c.body, "relative_path").value_or(""),
                               OptStr(c.body, "encrypt_mode").value_or("none"));
  if (make_default) SetDefaultDrive(c.app, owner, id);
  t.Commit();
  return {201, {{"domain_id", c.app.opt.domain_id}, {"drive_id", id}}};
}

static Reply ListDrives(Call& c) {
  int64_t limit = PageLimit(c.body, c.app.opt.page_size);
  std::string marker = OptStr(c.body, "marker").value_or("");
  auto owner = OptStr(c.body, "owner");
  // A caller who is not an admin sees only their own drives: naming someone else is refused, and a
  // missing or empty owner is replaced by the caller. For an admin a missing or empty owner means
  // the drives of all users.
  if (!c.who.Admin()) {
    if (owner && !owner->empty() && *owner != c.who.user_id) {
      Fail(403, "ForbiddenNoPermission", "User not authorized to list the drives of " + *owner);
    }
    owner = c.who.user_id;
  }
  // Ids start at 1, so 0 lets the first page begin with the lowest drive. A marker must look like
  // a drive id, but the drive need not exist any more, because the query only asks for larger ids.
  int64_t after = 0;
  if (!marker.empty()) {
    if (!CanonicalDriveId(marker)) FailParam("marker", "It is not a marker of this listing.");
    after = std::stoll(marker);
  }
  auto lk = c.app.db.Lock();
  // ?2 is used twice: bound to NULL it switches the owner filter off. One row more than the limit
  // is requested, which IdPage uses to see whether another page follows.
  Query q(c.app.db, ORVO_DRIVE_SELECT "WHERE drive_id > ?1 AND (?2 IS NULL OR owner = ?2) ORDER BY drive_id LIMIT ?3");
  q.Bind(1, after).Bind(2, owner && !owner->empty() ? SqlValue(*owner) : SqlValue(nullptr)).Bind(3, limit + 1);
  return IdPage(c.app, q, limit, "drive_id", DriveJson);
}

static Reply GetDrive(Call& c) {
  std::string id = ReqStr(c.body, "drive_id");
  // One lock spans the access check and the load, so no other handler that takes the lock can
  // remove the drive in between.
  auto lk = c.app.db.Lock();
  RequireDriveAccess(c, id);
  return {200, LoadDrive(c.app, id)};
}

static Reply UpdateDrive(Call& c) {
  std::string id = ReqStr(c.body, "drive_id");
  auto name = OptStr(c.body, "drive_name"), description = OptStr(c.body, "description");
  auto status = OptStr(c.body, "status"), encrypt = OptStr(c.body, "encrypt_mode");
  auto total = OptInt(c.body, "total_size");
  auto encrypt_access = OptBool(c.body, "encrypt_data_access");
  if (name && name->size() > 1024) FailParam("drive_name", "It is longer than 1024.");
  if (name && name->empty()) Fail(400, "InvalidParameterEmpty", "The input parameter drive_name is empty.");
  if (description && description->size() > 1024) FailParam("description", "It is longer than 1024.");
  if (total && *total < -1) FailParam("total_size", "It must be -1 or more.");
  auto lk = c.app.db.Lock();
  RequireDriveAccess(c, id);
  if (!c.who.Admin()) {
    // An owner that is a plain user changes its drive's description and name, not
    // its size limit or whether it is enabled; the same values sent back pass.
    json now = LoadDrive(c.app, id);
    bool changes = (total && *total != now["total_size"].get<int64_t>()) ||
                   (status && *status != now["status"].get<std::string>());
    if (changes) {
      Fail(403, "ForbiddenNoPermission",
           "User not authorized to change the total size or status of the drive " + id + ".");
    }
  }
  auto opt = [](const auto& v) -> SqlValue {
    if (!v) return nullptr;
    if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::string>) {
      return SqlValue(*v);
    } else {
      return SqlValue(static_cast<int64_t>(*v));
    }
  };
  Query q(c.app.db,
          "UPDATE drives SET drive_name = COALESCE(?2, drive_name), description = COALESCE(?3, description), "
          "status = COALESCE(?4, status), total_size = COALESCE(?5, total_size), "
          "encrypt_mode = COALESCE(?6, encrypt_mode), encrypt_data_access = COALESCE(?7, encrypt_data_access) "
          "WHERE drive_id = ?1");
  q.Bind(1, std::stoll(id)).Bind(2, opt(name)).Bind(3, opt(description)).Bind(4, opt(status));
  q.Bind(5, opt(total)).Bind(6, opt(encrypt)).Bind(7, opt(encrypt_access)).Run();
  return {200, LoadDrive(c.app, id)};
}

static Reply DeleteDrive(Call& c) {
  RequireAdmin(c);
  std::string id = ReqStr(c.body, "drive_id");
  // Filled while the rows are deleted and used only after the commit, when the lock is released,
  // so slow file removal does not hold up other requests.
  std::vector<std::string> blobs, parts;
  {
    auto lk = c.app.db.Lock();
    RequireDriveAccess(c, id);
    Txn t(c.app.db);
    // The top-level entries are read into a vector first, so the select is finished before
    // DeleteSubtree starts changing the same table.
    std::vector<FileRow> top;
    {
      Query q(c.app.db, "SELECT " ORVO_FILE_COLUMNS " FROM files WHERE drive_id = ?1 AND parent_file_id = 'root'");
      // The id is bound as text for the files table, but as a number for the drives table below.
      q.Bind(1, id);
      while (q.Next()) top.push_back(ReadFileRow(q));
    }
    for (const auto& f : top) {
      // Blob names come back as the return value, while part names are added to `parts` through
      // the pointer.
      auto b = DeleteSubtree(c.app, f, &parts);
      blobs.insert(blobs.end(), b.begin(), b.end());
    }
    {
      Query q(c.app.db, "DELETE FROM drives WHERE drive_id = ?1");
      q.Bind(1, std::stoll(id)).Run();
    }
    // Without this, users could keep a default drive that no longer exists, and GetDefaultDrive
    // would try to load it.
    Query u(c.app.db, "UPDATE users SET default_drive_id = NULL WHERE default_drive_id = ?1");
    u.Bind(1, id).Run();
    t.Commit();
  }
  // The rows are gone for good before the first file is removed. A stop at this point leaves files
  // that no row of this drive names; the reverse order could leave rows whose data is missing.
  CrashPoint("drive_delete.committed");
  for (const auto& b : blobs) c.app.blobs.RemoveBlob(b);
  for (const auto& p : parts) c.app.blobs.RemovePart(p);
  return {204, nullptr};
}

// The "user_id" of a request, the caller's own when absent; a "user" may name only itself.
static std::string SubjectUser(const Call& c, const std::string& what) {
  // An empty user_id counts as missing. The text in `what` has to end with a space, because the id
  // is appended directly to it in the message.
  std::string id = OptStr(c.body, "user_id").value_or("");
  if (id.empty()) id = c.who.user_id;
  if (!c.who.Admin() && id != c.who.user_id) {
    Fail(403, "ForbiddenNoPermission", "User not authorized to read " + what + id);
  }
  return id;
}

static Reply GetDefaultDrive(Call& c) {
  std::string user = SubjectUser(c, "the default drive of ");
  auto lk = c.app.db.Lock();
  Query q(c.app.db, "SELECT default_drive_id FROM users WHERE user_id = ?1");
  q.Bind(1, user);
  // An unknown user, a NULL and an empty value all get the same answer. NULL is what a new user
  // starts with and what DeleteDrive puts back.
  if (!q.Next() || q.IsNull(0) || q.Text(0).empty()) FailNotFound("Drive", "default drive of " + user);
  return {200, LoadDrive(c.app, q.Text(0))};
}

// Users.

static const char* kUserFields[] = {"user_name", "nick_name", "email", "phone", "role", "status"};

// UserJson reads these columns by position, so the order here and the numbers there have to change
// together.
#define ORVO_USER_SELECT                                                                                  \
  "SELECT user_id, user_name, nick_name, email, phone, role, status, avatar, description, user_data, " \
  "default_drive_id, created_at, updated_at FROM users "

static json UserJson(const App& app, const Query& q) {
  json j = {{"domain_id", app.opt.domain_id}, {"user_id", q.Text(0)},     {"user_name", q.Text(1)},
            {"nick_name", q.Text(2)},         {"email", q.Text(3)},       {"phone", q.Text(4)},
            {"role", q.Text(5)},              {"status", q.Text(6)},      {"avatar", q.Text(7)},
            {"description", q.Text(8)},       {"created_at", q.Int(11)}, {"updated_at", q.Int(12)}};
  // Stored as text and parsed again here, so the answer holds an object and not a quoted string.
  // The `false` keeps the parser from throwing on bad text. Both this key and default_drive_id are
  // left out of the answer when nothing is stored.
  if (!q.IsNull(9) && !q.Text(9).empty()) j["user_data"] = json::parse(q.Text(9), nullptr, false);
  if (!q.IsNull(10) && !q.Text(10).empty()) j["default_drive_id"] = q.Text(10);
  return j;
}

static json LoadUser(App& app, const std::string& id) {
  Query q(app.db, ORVO_USER_SELECT "WHERE user_id = ?1");
  q.Bind(1, id);
  if (!q.Next()) FailNotFound("User", id);
  return UserJson(app, q);
}

// The comparison is exact, so "Admin" and an empty role are both refused. CreateUser replaces an
// empty role with "user" before it calls this; UpdateUser does not.
void CheckRole(const std::string& role) {
  if (role != "superadmin" && role != "admin" && role != "user") FailParam("role", "It must be superadmin, admin or user.");
}

// Only a superadmin may give the superadmin role or change (or remove) a superadmin.
static void RequireRoleChangeAllowed(App& app, const Identity& who, const std::string& user_id,
                                     const std::optional<std::string>& new_role) {
  // A superadmin passes at once, also for changes to their own record. For others two things are
  // checked: the role to be given and the role the target has now. An admin therefore cannot
  // change even the nick name of a superadmin. An unknown user passes, so callers check existence
  // first.
  if (who.role == "superadmin") return;
  if (new_role && *new_role == "superadmin") {
    Fail(403, "ForbiddenNoPermission", "Only a superadmin can give the superadmin role.");
  }
  Query q(app.db, "SELECT role FROM users WHERE user_id = ?1");
  q.Bind(1, user_id);
  if (q.Next() && q.Text(0) == "superadmin") {
    Fail(403, "ForbiddenNoPermission", "Only a superadmin can change the superadmin " + user_id + ".");
  }
}

// Missing and null both give no value, which leaves the stored data alone in an update, whereas an
// empty object replaces it. Arrays, strings and numbers are refused.
static std::optional<std::string> OptUserData(const json& body) {
  auto it = body.find("user_data");
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_object()) FailParam("user_data", "It must be an object.");
  return it->dump();
}

// Uses the name as nick name too and gives both timestamps the same value. It checks neither the
// role nor whether the id is taken; that is left to the caller.
void InsertUser(App& app, const std::string& id, const std::string& name, const std::string& role) {
  Query q(app.db,
          "INSERT INTO users(user_id, user_name, nick_name, email, phone, role, status, avatar, description, "
          "user_data, default_drive_id, created_at, updated_at) "
          "VALUES(?1, ?2, ?2, '', '', ?3, 'enabled', '', '', NULL, NULL, ?4, ?4)");
  q.Bind(1, id).Bind(2, name).Bind(3, role).Bind(4, NowMs()).Run();
}

static Reply CreateUser(Call& c) {
  RequireAdmin(c);
  std::string id = ReqStr(c.body, "user_id");
  if (id.empty()) Fail(400, "InvalidParameterEmpty", "The input parameter user_id is empty.");
  if (id.size() > 255) FailParam("user_id", "It is longer than 255.");
  std::string role = OptStr(c.body, "role").value_or("");
  if (role.empty()) role = "user";
  CheckRole(role);
  if (role == "superadmin" && c.who.role != "superadmin") {
    Fail(403, "ForbiddenNoPermission", "Only a superadmin can create a superadmin.");
  }
  std::string description = OptStr(c.body, "description").value_or("");
  if (description.size() > 1024) FailParam("description", "It is longer than 1024.");
  auto user_data = OptUserData(c.body);
  // The lock is held from the existence check to the insert, so of two requests for the same new
  // id only one can succeed and the other gets the 409.
  auto lk = c.app.db.Lock();
  if (UserExists(c.app, id)) Fail(409, "AlreadyExist.User", "The resource user already exists. " + id);
  int64_t now = NowMs();
  std::string status = OptStr(c.body, "status").value_or("");
  Query q(c.app.db,
          "INSERT INTO users(user_id, user_name, nick_name, email, phone, role, status, avatar, description, "
          "user_data, default_drive_id, created_at, updated_at) "
          "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, NULL, ?11, ?11)");
  q.Bind(1, id).Bind(2, OptStr(c.body, "user_name").value_or("")).Bind(3, OptStr(c.body, "nick_name").value_or(""));
  q.Bind(4, OptStr(c.body, "email").value_or("")).Bind(5, OptStr(c.body, "phone").value_or("")).Bind(6, role);
  q.Bind(7, status.empty() ? "enabled" : status).Bind(8, OptStr(c.body, "avatar").value_or(""));
  q.Bind(9, description).Bind(10, user_data ? SqlValue(*user_data) : SqlValue(nullptr)).Bind(11, now).Run();
  // Read back from the table under the same lock, so the answer shows the row as it was stored,
  // defaults included.
  return {201, LoadUser(c.app, id)};
}

static Reply GetUser(Call& c) {
  std::string id = SubjectUser(c, "the user ");
  auto lk = c.app.db.Lock();
  return {200, LoadUser(c.app, id)};
}

// Lists or searches users in user id order; the marker is the last id of a page.
static Reply PageUsers(Call& c, bool search) {
  RequireAdmin(c);
  int64_t limit = PageLimit(c.body, c.app.opt.page_size);
  std::string marker = OptStr(c.body, "marker").value_or("");
  std::vector<std::optional<std::string>> want;
  // For a plain list all filters stay unset, so filter fields in the request have no effect. A
  // search matches whole values exactly, and a user must meet all the given filters.
  for (const char* f : kUserFields) want.push_back(search ? OptStr(c.body, f) : std::nullopt);
  auto lk = c.app.db.Lock();
  Query q(c.app.db, ORVO_USER_SELECT
          "WHERE user_id > ?1 AND (?2 IS NULL OR user_name = ?2) AND (?3 IS NULL OR nick_name = ?3) AND "
          "(?4 IS NULL OR email = ?4) AND (?5 IS NULL OR phone = ?5) AND (?6 IS NULL OR role = ?6) AND "
          "(?7 IS NULL OR status = ?7) ORDER BY user_id LIMIT ?8");
  q.Bind(1, marker);
  // Filter i goes to parameter i + 2, so the order of kUserFields has to match ?2 to ?7 in the
  // query: user_name is ?2 and status, the sixth, is ?7. Swapping two names would compare them
  // with the wrong columns.
  for (size_t i = 0; i < want.size(); ++i) {
    q.Bind(static_cast<int>(i) + 2, want[i] ? SqlValue(*want[i]) : SqlValue(nullptr));
  }
  q.Bind(8, limit + 1);
  return IdPage(c.app, q, limit, "user_id", UserJson);
}

// Users may edit their own record and admins those of others, with superadmins guarded by
// RequireRoleChangeAllowed. As in UpdateDrive, missing fields reach COALESCE as NULL and keep
// their old value.
static Reply UpdateUser(Call& c) {
  std::string id = ReqStr(c.body, "user_id");
  if (!c.who.Admin() && id != c.who.user_id) {
    Fail(403, "ForbiddenNoPermission", "User not authorized to change the user " + id);
  }
  auto role = OptStr(c.body, "role");
  if (role) CheckRole(*role);
  // Sending either field is enough for a refusal, even if it repeats the current value.
  if (!c.who.Admin() && (role || OptStr(c.body, "status"))) {
    Fail(403, "ForbiddenNoPermission", "User not authorized to change roles or status.");
  }
  auto user_data = OptUserData(c.body);
  std::vector<std::optional<std::string>> v;
  // The order must match ?2 to ?8 in the statement below: user_name is ?2 and description, the
  // seventh, is ?8. The role is not in this list because it is bound separately as ?9.
  for (const char* f : {"user_name", "nick_name", "email", "phone", "status", "avatar", "description"}) {
    v.push_back(OptStr(c.body, f));
  }
  auto lk = c.app.db.Lock();
  // Has to come before the role check, which lets an unknown user through; the UPDATE would then
  // match no row.
  if (!UserExists(c.app, id)) FailNotFound("User", id);
  RequireRoleChangeAllowed(c.app, c.who, id, role);
  auto opt = [](const std::optional<std::string>& s) -> SqlValue { return s ? SqlValue(*s) : SqlValue(nullptr); };
  Query q(c.app.db,
          "UPDATE users SET user_name = COALESCE(?2, user_name), nick_name = COALESCE(?3, nick_name), "
          "email = COALESCE(?4, email), phone = COALESCE(?5, phone), status = COALESCE(?6, status), "
          "avatar = COALESCE(?7, avatar), description = COALESCE(?8, description), role = COALESCE(?9, role), "
          "user_data = COALESCE(?10, user_data), updated_at = ?11 WHERE user_id = ?1");
  q.Bind(1, id);
  for (size_t i = 0; i < v.size(); ++i) q.Bind(static_cast<int>(i) + 2, opt(v[i]));
  q.Bind(9, opt(role)).Bind(10, opt(user_data)).Bind(11, NowMs()).Run();
  return {200, LoadUser(c.app, id)};
}

static Reply DeleteUser(Call& c) {
  RequireAdmin(c);
  std::string id = ReqStr(c.body, "user_id");
  auto lk = c.app.db.Lock();
  if (!UserExists(c.app, id)) FailNotFound("User", id);
  // No new role is involved here, so only the second rule applies: an admin cannot remove a
  // superadmin.
  RequireRoleChangeAllowed(c.app, c.who, id, std::nullopt);
  Txn t(c.app.db);
  {
    Query q(c.app.db, "DELETE FROM users WHERE user_id = ?1");
    q.Bind(1, id).Run();
  }
  // Tokens go in the same transaction as the user, so no token row is left for an id that was
  // removed and might be created again.
  Query tk(c.app.db, "DELETE FROM tokens WHERE user_id = ?1");
  tk.Bind(1, id).Run();
  t.Commit();
  return {204, nullptr};
}

void AddDriveRoutes(RouteTable& t) {
  t["/v2/drive/create"] = CreateDrive;
  t["/v2/drive/list"] = ListDrives;
  // Overwrites whatever owner was sent, so an admin also gets only their own drives here. Limit
  // and marker are handled by ListDrives as usual.
  t["/v2/drive/list_my_drives"] = [](Call& c) {
    c.body["owner"] = c.who.user_id;
    return ListDrives(c);
  };
  t["/v2/drive/get"] = GetDrive;
  t["/v2/drive/update"] = UpdateDrive;
  t["/v2/drive/delete"] = DeleteDrive;
  t["/v2/drive/get_default_drive"] = GetDefaultDrive;
}

void AddUserRoutes(RouteTable& t) {
  t["/v2/user/create"] = CreateUser;
  t["/v2/user/get"] = GetUser;
  // List and search share one function and differ only in the flag that decides whether the filter
  // fields are read.
  t["/v2/user/list"] = [](Call& c) { return PageUsers(c, false); };
  t["/v2/user/search"] = [](Call& c) { return PageUsers(c, true); };
  t["/v2/user/update"] = UpdateUser;
  t["/v2/user/delete"] = DeleteUser;
}

}  // namespace orvo::emu
