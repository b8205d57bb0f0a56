// The emulator's shared state and the shape of an API handler.
// `App` is created once in main and shared by every server thread: the database
// has its own mutex, the fault and statistics records have theirs, and the rest is
// read-only after start.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "blobs.h"
#include "faults.h"
#include "hashes.h"
#include "store.h"
#include "util.h"

namespace orvo::emu {

struct Options {
  std::string data;
  std::string listen_host = "127.0.0.1";
  int listen_port = 0;
  std::string tls_host;
  int tls_port = -1;  // -1: no TLS listener
  std::string domain_id = "orvo-local";
  std::string access_key_id, access_key_secret;
  std::string sts_key_id, sts_key_secret, sts_security_token;
  int64_t page_size = 100;
  int64_t part_size = 15728640;
  int64_t link_ttl = 3600;
  int64_t token_ttl = 7200;
  // Connection deadlines and caps (see connections.h), in milliseconds and counts.
  int64_t header_timeout_ms = 10000;
  int64_t keep_alive_timeout_ms = 5000;
  int64_t max_connections = 1024;
  int64_t max_client_connections = 256;
};

// Who a request acts as.
struct Identity {
  std::string user_id;
  std::string role;  // "superadmin", "admin" or "user"
  bool Admin() const { return role == "superadmin" || role == "admin"; }
};

struct App {
  Options opt;
  Db db;
  Blobs blobs;
  UploadHashes hashes{blobs};
  Faults faults;
  Stats stats;
  std::string link_secret;  // keys the storage links; made once per data folder
  std::string base_url;     // "http://127.0.0.1:PORT" of the plain listener
};

// One API call as a handler sees it.
struct Call {
  App& app;
  const httplib::Request& req;
  Identity who;
  json body;  // the decoded JSON object of the request (empty object for no body)
};

// A handler's answer: status and JSON body; `body` null means no body (204), unless
// `text` holds the body's JSON text written directly (large listings).
struct Reply {
  Reply() = default;
  Reply(int s, json b) : status(s), body(std::move(b)) {}
  int status = 200;
  json body;
  std::string text;
};

using ApiHandler = std::function<Reply(Call&)>;
using RouteTable = std::map<std::string, ApiHandler>;

void AddFileRoutes(RouteTable& t);
void AddTransferRoutes(RouteTable& t);
void AddTreeRoutes(RouteTable& t);
void AddTokenRoutes(RouteTable& t);
void AddDriveRoutes(RouteTable& t);
void AddUserRoutes(RouteTable& t);

// Access checks shared by the handlers (raise ApiError).
void RequireAdmin(const Call& c);
// Loads the drive's owner; 404 when the drive does not exist, 403 for a "user" that is not its owner.
void RequireDriveAccess(Call& c, const std::string& drive_id);
// 400 unless the role is superadmin, admin or user.
void CheckRole(const std::string& role);

// Seeding (start-up and the fuzz targets); the caller holds the database lock.
std::string InsertDrive(App& app, const std::string& name, const std::string& owner, const std::string& creator,
                        const std::string& description, int64_t total_size, const std::string& type,
                        const std::string& status, const std::string& relative_path,
                        const std::string& encrypt_mode);
void InsertUser(App& app, const std::string& id, const std::string& name, const std::string& role);

}  // namespace orvo::emu
