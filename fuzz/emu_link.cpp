// The emulator's storage links: the signature and expiry check of download
// and upload links, the Range header of downloads and the streamed answer,
// and part uploads. Input: a mode byte, then
//   mode 0: a Range header for a correctly signed link to a stored file;
//   mode 1: the request target ("path?query") on the first line, a Range
//           header on the second, a body after it (GET or PUT by a bit of the mode byte);
//   mode 2: part number and part size bytes, then a part body, for a correctly
//           signed link to an open upload;
//   mode 3: 8 bytes of expiry and a file id, for a correctly signed download link.
// Checks: no internal error; a served answer holds exactly the stored bytes
// of the range it announces.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "emu_common.h"
#include "storage.h"

namespace {

using orvo::fuzz::check;

struct Fixture {
  orvo::fuzz::Emulator emu;
  std::string content;  // the stored file's bytes
  std::string file_id;  // an available file
  std::string open_file_id, open_upload_id;  // an upload still open

  Fixture() {
    for (int i = 0; i < 3000; ++i) content += static_cast<char>('a' + (i * 7) % 26);
    auto created = create("stored.bin", content.size());
    file_id = created["file_id"];
    std::string upload_id = created["upload_id"];
    for (const auto& part : created["part_info_list"]) {
      int64_t n = part["part_number"];
      int64_t from = (n - 1) * emu.app.opt.part_size;
      std::string piece = content.substr(from, emu.app.opt.part_size);
      httplib::Response res = serveUrl("PUT", part["upload_url"], "", &piece);
      check(res.status == 200);
    }
    auto done = emu.call("/v2/file/complete", nlohmann::json{{"drive_id", emu.drive_id}, {"file_id", file_id},
                                                            {"upload_id", upload_id}}.dump());
    check(done.status == 200);
    auto open = create("open.bin", 5000);
    open_file_id = open["file_id"];
    open_upload_id = open["upload_id"];
  }

  nlohmann::json create(const std::string& name, size_t size) {
    auto res = emu.call("/v2/file/create", nlohmann::json{{"drive_id", emu.drive_id},
                                                          {"parent_file_id", "root"},
                                                          {"name", name},
                                                          {"type", "file"},
                                                          {"size", size}}
                                               .dump());
    check(res.status == 201 || res.status == 200);
    return nlohmann::json::parse(res.body);
  }

  // Serves a link (absolute or a bare "path?query") as the server would see it.
  httplib::Response serveUrl(const std::string& method, std::string url, const std::string& range,
                             const std::string* body) {
    if (url.starts_with(emu.app.base_url)) url.erase(0, emu.app.base_url.size());
    httplib::Request req;
    req.method = method;
    size_t q = url.find('?');
    req.path = url.substr(0, q);
    if (q != std::string::npos) httplib::detail::parse_query_text(url.substr(q + 1), req.params);
    if (!range.empty()) req.set_header("Range", range);
    if (body != nullptr) req.set_header("Content-Length", std::to_string(body->size()));
    httplib::Response res;
    emu.serve(req, res, body);
    check(res.status >= 200 && res.status < 500);
    if ((res.status == 200 || res.status == 206) && method == "GET" && req.path.starts_with("/_storage/dl/")) {
      checkServed(req, res);
    }
    return res;
  }

  // The answer's bytes, read through its content provider, are the stored ones.
  void checkServed(const httplib::Request& req, httplib::Response& res) {
    if (!res.content_provider_) return;
    size_t first = 0, last = res.content_length_ == 0 ? 0 : res.content_length_ - 1;
    if (!req.ranges.empty()) {
      first = static_cast<size_t>(req.ranges[0].first);
      last = static_cast<size_t>(req.ranges[0].second);
    }
    check(res.status == (req.ranges.empty() ? 200 : 206));
    if (res.content_length_ == 0) return;
    check(first <= last && last < content.size());
    std::string got;
    httplib::DataSink sink;
    sink.write = [&](const char* d, size_t n) {
      got.append(d, n);
      return true;
    };
    sink.is_writable = [] { return true; };
    size_t offset = first;
    while (offset <= last) {
      size_t before = got.size();
      if (!res.content_provider_(offset, last - offset + 1, sink)) break;
      if (got.size() == before) break;
      offset = first + got.size();
    }
    check(got == content.substr(first, last - first + 1));
  }
};

int64_t readInt(const std::string& s, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n && at + i < s.size(); ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return static_cast<int64_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fx;
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
  const int64_t later = orvo::emu::NowSec() + 3600;
  switch (mode % 4) {
    case 0:
      fx.serveUrl("GET", orvo::emu::MakeDownloadUrl(fx.emu.app, fx.file_id, later), in, nullptr);
      break;
    case 1: {
      size_t nl1 = in.find('\n');
      std::string target = in.substr(0, nl1);
      std::string rest = nl1 == std::string::npos ? "" : in.substr(nl1 + 1);
      size_t nl2 = rest.find('\n');
      std::string range = rest.substr(0, nl2);
      std::string body = nl2 == std::string::npos ? "" : rest.substr(nl2 + 1);
      if (!target.starts_with("/_storage/")) target = "/_storage/" + target;
      if (mode & 4) {
        fx.serveUrl("PUT", target, "", &body);
      } else {
        fx.serveUrl("GET", target, range, nullptr);
      }
      break;
    }
    case 2: {
      int64_t part = readInt(in, 0, 1);
      int64_t part_size = readInt(in, 1, 2);
      std::string body = in.size() > 3 ? in.substr(3) : "";
      fx.serveUrl("PUT", orvo::emu::MakeUploadUrl(fx.emu.app, fx.open_file_id, fx.open_upload_id, part, part_size, later),
                  "", &body);
      break;
    }
    default: {
      int64_t expires = readInt(in, 0, 8);
      std::string id = in.size() > 8 ? in.substr(8) : fx.file_id;
      fx.serveUrl("GET", orvo::emu::MakeDownloadUrl(fx.emu.app, id, expires), "", nullptr);
      break;
    }
  }
  return 0;
}
