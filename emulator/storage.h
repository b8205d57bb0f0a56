// Storage links: pre-signed PUT links for upload parts and GET links for content,
// and the two storage endpoints that serve them. A link carries its expiry and an
// HMAC-SHA256 over its fields keyed with the data folder's link secret.
#pragma once

#include <httplib.h>

#include <string>

#include "app.h"
#include "server.h"

namespace orvo::emu {

std::string MakeUploadUrl(const App& app, const std::string& file_id, const std::string& upload_id,
                          int64_t part_number, int64_t part_size, int64_t expires);
std::string MakeDownloadUrl(const App& app, const std::string& file_id, int64_t expires);

// PUT /_storage/up/<file_id>/<part>?...: stores one part, answers its ETag.
// Returns the status it answered.
int ServePartPut(App& app, const httplib::Request& req, httplib::Response& res, Body& body);
// GET /_storage/dl/<file_id>?...: the content, whole or a Range of it.
int ServeContentGet(App& app, const httplib::Request& req, httplib::Response& res);

}  // namespace orvo::emu
