// A real orvo-emulator behind the drive layer's process-wide client, plus raw
// helpers to build folders and files and to read the emulator's call counts.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drive/init.h"
#include "orvolog/log.h"
#include "support/emulator.h"
#include "support/http.h"

namespace orvo::drive::testing {

using nlohmann::json;

// Sends the records of the code under test to a file, so standard output
// holds only what the operations print.
inline void QuietLog() {
  static const bool opened = [] {
    std::string path = ::testing::TempDir() + "/drive_unit_" + std::to_string(getpid()) + ".log";
    orvolog::InitLogger(path, 100, 3, 30);
    return true;
  }();
  (void)opened;
}

// One emulator; Connect() points orvoClient at it with the key pair.
class Service {
 public:
  bool Start(const std::vector<std::string>& args = {}, bool tls = false) {
    if (!emu.Start(args, tls)) return false;
    api = std::make_unique<testsupport::ApiClient>(emu.endpoint(), emu.Var("ORVO_ACCESS_KEY_ID"),
                                                   emu.Var("ORVO_ACCESS_KEY_SECRET"));
    return true;
  }

  Error Connect() {
    QuietLog();
    client::Config c;
    c.DomainId = emu.Var("ORVO_DOMAIN_ID");
    c.Protocol = "http";
    c.Endpoint = emu.endpoint();
    c.AccessKeyId = emu.Var("ORVO_ACCESS_KEY_ID");
    c.AccessKeySecret = emu.Var("ORVO_ACCESS_KEY_SECRET");
    orvoClient = client::Client{};
    return orvoClient.Init(&c);
  }

  // Connect(), with no fault armed and the call counts cleared: where each test starts.
  Error Ready() {
    api->Control("DELETE", "/_emulator/faults");
    ResetStats();
    return Connect();
  }

  json Must(const std::string& path, const json& body, int status = 200) {
    testsupport::HttpResponse r = api->Call(path, body);
    EXPECT_EQ(r.status, status) << path << " " << body.dump() << " -> " << r.body << r.error;
    return r.Json();
  }

  // Creates a folder or an (empty, uploading) file; returns its file id.
  std::string Create(const std::string& name, const std::string& type, const std::string& parent = "root",
                     const std::string& drive = "1") {
    json r = Must("/v2/file/create",
                  {{"drive_id", drive}, {"parent_file_id", parent}, {"name", name}, {"type", type}}, 201);
    return r.value("file_id", "");
  }
  std::string Mkdir(const std::string& name, const std::string& parent = "root") {
    return Create(name, "folder", parent);
  }
  std::string Touch(const std::string& name, const std::string& parent = "root") {
    return Create(name, "file", parent);
  }

  // Calls to path since the last ResetStats.
  int Calls(const std::string& path) {
    json s = api->Control("GET", "/_emulator/stats").Json();
    if (!s.contains("paths") || !s["paths"].contains(path)) return 0;
    return s["paths"][path].get<int>();
  }
  void ResetStats() { api->Control("DELETE", "/_emulator/stats"); }

  // The next `count` API calls to paths beginning with `path` fail.
  void Fail(const std::string& path, int status, const std::string& code, int count = 1) {
    auto r = api->Control("POST", "/_emulator/faults",
                          {{"api_error", {{"count", count}, {"status", status}, {"code", code}, {"path", path}}}});
    EXPECT_EQ(r.status, 200) << r.body;
  }

  testsupport::Emulator emu;
  std::unique_ptr<testsupport::ApiClient> api;
};

// What body prints on standard output.
template <class F>
std::string CaptureOut(F body) {
  ::testing::internal::CaptureStdout();
  body();
  return ::testing::internal::GetCapturedStdout();
}

// Sets an environment variable for one scope (unset when value is nullptr).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) old_ = std::make_unique<std::string>(old);
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::unique_ptr<std::string> old_;
};

}  // namespace orvo::drive::testing
