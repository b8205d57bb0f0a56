// Shared pieces of the emulator tests: a fixture that starts a fresh emulator per
// test and small helpers for the upload and download steps.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/emulator.h"
#include "support/http.h"

namespace orvo::emutest {

using nlohmann::json;
using testsupport::ApiClient;
using testsupport::Emulator;
using testsupport::HttpRequest;
using testsupport::HttpResponse;

class EmulatorTest : public ::testing::Test {
 protected:
  // Options for the emulator; a test suite overrides this to change them.
  virtual std::vector<std::string> Args() const { return {}; }
  virtual bool Tls() const { return false; }

  void SetUp() override {
    ASSERT_TRUE(emu.Start(Args(), Tls())) << emu.error();
    api = std::make_unique<ApiClient>(emu.endpoint(), emu.Var("ORVO_ACCESS_KEY_ID"),
                                      emu.Var("ORVO_ACCESS_KEY_SECRET"));
  }

  // A call that must succeed with `status`; returns the JSON body.
  json Must(const std::string& path, const json& body, int status = 200) {
    HttpResponse r = api->Call(path, body);
    EXPECT_EQ(r.status, status) << path << " " << body.dump() << " -> " << r.body << r.error;
    return r.Json();
  }

  json Mkdir(const std::string& name, const std::string& parent = "root", const std::string& drive = "1") {
    return Must("/v2/file/create",
                {{"drive_id", drive}, {"parent_file_id", parent}, {"name", name}, {"type", "folder"}}, 201);
  }

  // Creates a file and uploads `content` in parts of `part` bytes; returns the completed record.
  json Upload(const std::string& name, const std::string& content, const std::string& parent = "root",
              const std::string& drive = "1", size_t part = 0);

  // GETs a download link of the file with an optional Range header.
  HttpResponse Fetch(const std::string& file_id, const std::string& range = "", const std::string& drive = "1");

  // Names of a folder's entries, one listing call.
  std::vector<std::string> Names(const std::string& parent, const std::string& drive = "1");

  Emulator emu;
  std::unique_ptr<ApiClient> api;
};

std::string Sha1Hex(const std::string& data);  // upper-case
std::string Md5Hex(const std::string& data);   // lower-case
std::string Bytes(size_t n, unsigned seed);    // deterministic test content

}  // namespace orvo::emutest
