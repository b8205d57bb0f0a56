// Shared by the emulator targets: one emulator state in a scratch data folder
// (seeded like a fresh emulator: the superadmin user and drive, a link
// secret, a known key pair), its router, and signed calls through it without
// any socket.
#pragma once

#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app.h"
#include "auth.h"
#include "server.h"
#include "util.h"


namespace orvo::fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

struct Emulator {
  emu::App app;
  std::unique_ptr<emu::Router> router;
  std::string drive_id;
  std::string dir;

  Emulator() {
    // A memory-backed folder when there is one: the database writes of every call stay cheap.
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && *tmp != '\0' ? tmp : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = base + "/orvo-fuzz-emu-XXXXXX";
    check(mkdtemp(tmpl.data()) != nullptr);
    dir = tmpl;
    app.opt.data = dir;
    app.opt.access_key_id = "FUZZKEY";
    app.opt.access_key_secret = "fuzz-secret";
    app.opt.part_size = 1024;
    app.base_url = "http://127.0.0.1:9";
    app.db.Open(dir + "/meta.db");
    app.blobs.Open(dir);
    {
      auto lk = app.db.Lock();
      emu::InsertUser(app, "superadmin", "superadmin", "superadmin");
      drive_id = emu::InsertDrive(app, "superadmin", "superadmin", "superadmin", "", -1, "normal", "enabled", "",
                                  "none");
      app.link_secret = "fuzz-link-secret";
    }
    router = std::make_unique<emu::Router>(app);
  }

  ~Emulator() {
    app.db.Close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Serves one request; a body is handed over through a content reader.
  void serve(httplib::Request& req, httplib::Response& res, const std::string* body) {
    req.remote_addr = "127.0.0.1";
    if (body == nullptr) {
      router->Serve(req, res, nullptr);
      return;
    }
    httplib::ContentReader reader(
        [body](httplib::ContentReceiver receive) { return body->empty() || receive(body->data(), body->size()); },
        [](httplib::MultipartContentHeader, httplib::ContentReceiver) { return false; });
    router->Serve(req, res, &reader);
  }

  // A POST signed with the known key pair and the current date.
  httplib::Response call(const std::string& path, const std::string& body) {
    httplib::Request req;
    req.method = "POST";
    req.path = path;
    req.set_header("content-type", "application/json");
    req.set_header("accept", "application/json");
    req.set_header("Content-Length", std::to_string(body.size()));  // as a client sends it: no length, no body
    char date[64];
    time_t now = time(nullptr);
    struct tm tmv {};
    gmtime_r(&now, &tmv);
    strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tmv);
    req.set_header("date", date);
    req.set_header("authorization", "zrc " + app.opt.access_key_id + ":" +
                                        emu::HmacSha1Base64(app.opt.access_key_secret, emu::StringToSign(req)));
    httplib::Response res;
    serve(req, res, &body);
    return res;
  }
};

}  // namespace orvo::fuzz
