/*
 * Issues signed upload and download links and serves them: a PUT stores one part of an open
 * upload, a GET streams a file from its segments. The Make functions and the two handlers share
 * UploadSig and DownloadSig, so the signed fields and the URL parameters must change together.
 * Both handlers check in the same order: injected error, signature, expiry, then the database. The
 * database lock is held for short lookups and updates, not while content is transferred.
 */
#include "storage.h"

#include <memory>
#include <vector>

namespace orvo::emu {

static std::string UploadSig(const App& app, const std::string& file_id, const std::string& upload_id,
                             int64_t part, int64_t size, int64_t expires) {
  // The leading method word keeps an upload signature from fitting a download link. The newlines
  // keep neighbouring fields apart: part 1 with size 23 and part 12 with size 3 would otherwise
  // join to the same digits.
  return HmacSha256Hex(app.link_secret, "PUT\n" + file_id + "\n" + upload_id + "\n" + std::to_string(part) +
                                            "\n" + std::to_string(size) + "\n" + std::to_string(expires));
}

static std::string DownloadSig(const App& app, const std::string& file_id, int64_t expires) {
  return HmacSha256Hex(app.link_secret, "GET\n" + file_id + "\n" + std::to_string(expires));
}

std::string MakeUploadUrl(const App& app, const std::string& file_id, const std::string& upload_id,
                          int64_t part_number, int64_t part_size, int64_t expires) {
  // ServePartPut reads the file id and part number from the path and the rest from the query. The
  // ids are inserted without URL escaping, so they must consist of URL-safe characters.
  return app.base_url + "/_storage/up/" + file_id + "/" + std::to_string(part_number) + "?upload_id=" + upload_id +
         "&part_size=" + std::to_string(part_size) + "&expires=" + std::to_string(expires) +
         "&signature=" + UploadSig(app, file_id, upload_id, part_number, part_size, expires);
}

std::string MakeDownloadUrl(const App& app, const std::string& file_id, int64_t expires) {
  return app.base_url + "/_storage/dl/" + file_id + "?expires=" + std::to_string(expires) +
         "&signature=" + DownloadSig(app, file_id, expires);
}

static int XmlError(httplib::Response& res, int status, const std::string& code, const std::string& message) {
  res.status = status;
  res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>\n  <Code>" + code + "</Code>\n  <Message>" +
                      message + "</Message>\n  <RequestId>" + res.get_header_value("x-ca-request-id") +
                      "</RequestId>\n</Error>\n",
                  "application/xml");
  return status;
}

static int Expired(httplib::Response& res) {
  return XmlError(res, 403, "AccessDenied", "Request has expired.");
}

// An armed storage_error fault answers a storage request as a failing store would.
static bool InjectedStorageError(App& app, const httplib::Request& req, httplib::Response& res) {
  auto e = app.faults.TakeStorageError(req.path);
  if (!e) return false;
  // Without an armed code, 503 gives "ServiceUnavailable" and other statuses give "InternalError".
  XmlError(res, e->status, e->code.empty() ? (e->status == 503 ? "ServiceUnavailable" : "InternalError") : e->code,
           e->message.empty() ? "Error injected by the emulator." : e->message);
  return true;
}

static int Tampered(httplib::Response& res) {
  return XmlError(res, 403, "SignatureDoesNotMatch",
                  "The request signature we calculated does not match the signature you provided.");
}

static bool ParseInt(const std::string& s, int64_t* out) {
  // Eighteen digits always fit in int64_t, so stoll cannot overflow. Signs and spaces are refused,
  // so a parsed value is never negative.
  if (s.empty() || s.size() > 18) return false;
  for (char ch : s)
    if (ch < '0' || ch > '9') return false;
  *out = std::stoll(s);
  return true;
}

int ServePartPut(App& app, const httplib::Request& req, httplib::Response& res, Body& body) {
  if (InjectedStorageError(app, req, res)) return res.status;
  // Path: /_storage/up/<file_id>/<part>
  std::string rest = req.path.substr(std::string("/_storage/up/").size());
  auto slash = rest.find('/');
  int64_t part = 0, size = 0, expires = 0;
  // A missing or non-numeric field cannot match a link made here, so it is answered as a bad
  // signature.
  if (slash == std::string::npos || !ParseInt(rest.substr(slash + 1), &part) ||
      !ParseInt(req.get_param_value("part_size"), &size) || !ParseInt(req.get_param_value("expires"), &expires)) {
    return Tampered(res);
  }
  std::string file_id = rest.substr(0, slash);
  std::string upload_id = req.get_param_value("upload_id");
  // Checked before expiry, so a link whose expires value was altered is reported as a mismatch and
  // not as expired.
  if (!ConstantTimeEqual(UploadSig(app, file_id, upload_id, part, size, expires),
                         req.get_param_value("signature"))) {
    return Tampered(res);
  }
  // The expiry fault is asked for only when the link is still valid, so a link that is truly out
  // of date does not use it up.
  if (expires < NowSec() || app.faults.TakeExpireLink(req.path)) return Expired(res);
  // Refuses an oversized part before any of it is stored. A chunked body announces no length and
  // is caught in the sink below.
  if (req.has_header("Content-Length") && req.get_header_value<uint64_t>("Content-Length") > static_cast<uint64_t>(size)) {
    return XmlError(res, 413, "EntityTooLarge", "The part is larger than its part size.");
  }
  // Must be called with the database lock held. It runs twice, before and after the body is
  // received.
  auto upload_open = [&] {
    Query q(app.db, "SELECT 1 FROM files WHERE file_id = ?1 AND upload_id = ?2 AND status = 'uploading'");
    q.Bind(1, file_id).Bind(2, upload_id);
    return q.Next();
  };
  {
    // The lock ends with this block, so a slow upload does not hold up other database work.
    auto lk = app.db.Lock();
    if (!upload_open()) return XmlError(res, 404, "NoSuchUpload", "The upload does not exist or is complete.");
  }
  PartWriter w(app.blobs);
  if (!w.ok()) return XmlError(res, 500, "InternalError", "Cannot store the part.");
  bool too_big = false, write_failed = false;
  bool read_ok = body.Read([&](const char* data, size_t n) {
    // With a part size of 100 and 60 bytes written, 40 more are accepted and 41 are refused. A
    // part shorter than its part size is accepted and recorded with its real size.
    if (w.size() + static_cast<int64_t>(n) > size) {
      too_big = true;
      return false;
    }
    if (!w.Write(data, n)) {
      write_failed = true;
      return false;
    }
    return true;
  });
  // Tested first because stopping the sink also makes read_ok false, which would otherwise be
  // answered as an incomplete body.
  if (too_big) return XmlError(res, 413, "EntityTooLarge", "The part is larger than its part size.");
  if (write_failed || !read_ok) return XmlError(res, write_failed ? 500 : 400, "IncompleteBody", "The part was not received whole.");
  if (!w.Finish()) return XmlError(res, 500, "InternalError", "Cannot store the part.");
  CrashPoint("put.stored");
  std::string old_blob;
  {
    auto lk = app.db.Lock();
    // The upload may have been completed or deleted while the body was arriving. The finished blob
    // then has no row to refer to it and is removed here.
    if (!upload_open()) {
      app.blobs.RemovePart(w.blob());
      return XmlError(res, 404, "NoSuchUpload", "The upload does not exist or is complete.");
    }
    // A part may be sent again. The old blob's name must be read before the REPLACE below
    // overwrites its row.
    Query old(app.db, "SELECT blob FROM parts WHERE upload_id = ?1 AND part_number = ?2");
    old.Bind(1, upload_id).Bind(2, part);
    if (old.Next()) old_blob = old.Text(0);
    Query ins(app.db,
              "INSERT OR REPLACE INTO parts(upload_id, part_number, size, etag, blob) VALUES(?1, ?2, ?3, ?4, ?5)");
    ins.Bind(1, upload_id).Bind(2, part).Bind(3, w.size()).Bind(4, w.Md5Hex()).Bind(5, w.blob()).Run();
  }
  app.hashes.PartStored(upload_id, {part, w.blob(), w.size()});
  CrashPoint("put.recorded");
  // Removed only after the new row is written. A stop in between leaves a stray blob and not a row
  // that names a missing one.
  if (!old_blob.empty()) app.blobs.RemovePart(old_blob);
  res.status = 200;
  res.set_header("ETag", "\"" + w.Md5Hex() + "\"");
  return 200;
}

// Parses a single "bytes=a-b", "bytes=a-" or "bytes=-n" against a size.
// Returns 0 for no Range, 1 for a satisfiable range, -1 for an unsatisfiable one.
static int ParseRange(const std::string& h, int64_t size, int64_t* first, int64_t* last) {
  if (h.empty()) return 0;
  // Several ranges, or a unit other than bytes, count as unsatisfiable, so the request gets 416
  // and not the whole file.
  if (h.rfind("bytes=", 0) != 0 || h.find(',') != std::string::npos) return -1;
  std::string spec = h.substr(6);
  auto dash = spec.find('-');
  if (dash == std::string::npos) return -1;
  std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
  int64_t x = 0, y = 0;
  // Suffix form: for a size of 1000, "bytes=-200" gives 800 to 999, and "bytes=-5000" is widened
  // to the whole file. "bytes=-0" is unsatisfiable.
  if (a.empty()) {
    if (!ParseInt(b, &y) || y == 0 || size == 0) return -1;
    *first = y >= size ? 0 : size - y;
    *last = size - 1;
    return 1;
  }
  // The start must lie inside the file, so "bytes=1000-" fails for a size of 1000, as does
  // "bytes=0-" for an empty file. An end past the file is cut back: "bytes=900-5000" gives 900 to
  // 999.
  if (!ParseInt(a, &x) || x >= size) return -1;
  if (b.empty()) {
    y = size - 1;
  } else if (!ParseInt(b, &y) || y < x) {
    return -1;
  }
  *first = x;
  *last = std::min(y, size - 1);
  return 1;
}

int ServeContentGet(App& app, const httplib::Request& req, httplib::Response& res) {
  std::string file_id = req.path.substr(std::string("/_storage/dl/").size());
  // The router owns the request; its ranges are cleared before any answer and
  // set below to exactly what is served, so the server library neither applies
  // a range to an error page (which turned an expired link into a 416), guesses
  // past the end, nor applies a range twice.
  auto& ranges = const_cast<httplib::Request&>(req).ranges;
  ranges.clear();
  if (InjectedStorageError(app, req, res)) return res.status;
  int64_t expires = 0;
  if (!ParseInt(req.get_param_value("expires"), &expires) ||
      !ConstantTimeEqual(DownloadSig(app, file_id, expires), req.get_param_value("signature"))) {
    return Tampered(res);
  }
  if (expires < NowSec() || app.faults.TakeExpireLink(req.path)) return Expired(res);
  std::vector<Segment> segs;
  int64_t size = 0;
  {
    // Size and segment list are read under one lock so that they describe the same state. The
    // content itself is read later, without the lock.
    auto lk = app.db.Lock();
    Query f(app.db, "SELECT size FROM files WHERE file_id = ?1 AND status = 'available' AND type = 'file'");
    f.Bind(1, file_id);
    if (!f.Next()) return XmlError(res, 404, "NoSuchKey", "The file does not exist.");
    size = f.Int(0);
    Query q(app.db, "SELECT blob, size FROM segments WHERE file_id = ?1 ORDER BY idx");
    q.Bind(1, file_id);
    while (q.Next()) segs.push_back({q.Text(0), q.Int(1)});
  }
  int64_t first = 0, last = size - 1;
  int r = ParseRange(req.get_header_value("Range"), size, &first, &last);
  if (r < 0) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return 416;
  }
  res.set_header("Accept-Ranges", "bytes");
  // An empty file has no last byte, so it is answered before the range arithmetic and the content
  // provider.
  if (size == 0) {
    res.status = 200;
    res.set_content("", "application/octet-stream");
    return 200;
  }
  if (r > 0) ranges.emplace_back(first, last);
  int64_t served = last - first + 1;
  // Asked for only once content is sure to be sent, so a 416 or an empty file does not use up the
  // fault.
  bool cut = app.faults.TakeCutDownload(req.path);
  // The cut falls halfway through the served range: bytes 100 to 299 are 200 bytes, so sending
  // stops at offset 200. A value of -1 means no cut.
  int64_t cut_at = cut ? first + served / 2 : -1;
  // Shared ownership keeps the reader alive after this function returns, which is when the library
  // calls the provider.
  auto reader = std::make_shared<SegmentReader>(app.blobs, std::move(segs));
  res.status = r > 0 ? 206 : 200;
  res.set_content_provider(
      static_cast<size_t>(size), "application/octet-stream",
      [reader, cut_at, buf = std::make_shared<std::vector<char>>(256 * 1024)](size_t offset, size_t length,
                                                                               httplib::DataSink& sink) {
        int64_t off = static_cast<int64_t>(offset);
        // Returning false aborts the transfer, so the client receives fewer bytes than the headers
        // announced.
        if (cut_at >= 0 && off >= cut_at) return false;
        // Sends at most 256 KiB per call. The library calls again from the new offset until the
        // range is done, so a short read is fine.
        int64_t want = std::min<int64_t>(static_cast<int64_t>(length), static_cast<int64_t>(buf->size()));
        if (cut_at >= 0) want = std::min(want, cut_at - off);
        int64_t n = reader->ReadAt(off, buf->data(), want);
        // No data before the end of the range means the content cannot be read; the transfer is
        // aborted, since the status line has already been sent.
        if (n <= 0) return false;
        return sink.write(buf->data(), static_cast<size_t>(n));
      });
  return res.status;
}

}  // namespace orvo::emu
