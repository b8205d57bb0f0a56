#include "server.h"

#include <chrono>
#include <thread>

#include "auth.h"
#include "connections.h"
#include "storage.h"

namespace orvo::emu {

// Limits API and control bodies to 1 MiB; ReadBody enforces it while reading.
static constexpr size_t kMaxApiBody = 1 << 20;
// This is 5 GiB plus one byte, set as the server library's limit for all requests. Tighter limits
// are applied further in.
static constexpr size_t kMaxPartBody = 5368709120ULL + 1;

Router::Router(App& app) : app_(app) {
  AddFileRoutes(routes_);
  AddTransferRoutes(routes_);
  AddTreeRoutes(routes_);
  AddDriveRoutes(routes_);
  AddUserRoutes(routes_);
  routes_["/v2/user/get_access_token"] = IssueAccessToken;
}

// What is left of an unread body is read and dropped up to this size; a larger rest
// ends the connection after the answer instead.
static constexpr uint64_t kDrainMax = 1 << 20;

bool Body::Read(const std::function<bool(const char*, size_t)>& sink) {
  touched_ = true;
  bool chunked = req_.has_header("Transfer-Encoding");
  if (!chunked && !req_.has_header("Content-Length")) {
    // A request with neither has no body (the library would read one until the
    // connection ends, and the client would wait for an answer until then).
    complete_ = true;
    return true;
  }
  if (this_connection::Available() && !chunked) {
    complete_ = this_connection::ReadBody(req_.get_header_value<uint64_t>("Content-Length"), sink);
  } else {
    complete_ = reader_ && (*reader_)([&](const char* data, size_t n) { return sink(data, n); });
  }
  return complete_;
}

void Body::Settle() {
  // A missing Content-Length reads as 0, which is why Transfer-Encoding is tested separately
  // below.
  uint64_t length = req_.get_header_value<uint64_t>("Content-Length");
  bool has_body = length > 0 || req_.has_header("Transfer-Encoding");
  if (!has_body || complete_) return;
  // Draining needs an untouched body of known length. An unread body of 1048576 bytes is dropped
  // and the connection kept; one of 1048577 bytes, a chunked one or a half-read one closes it.
  if (!touched_ && reader_ && length > 0 && length <= kDrainMax && Read([](const char*, size_t) { return true; })) {
    return;
  }
  this_connection::CloseAfterAnswer();
  // The library then answers with "Connection: close".
  const_cast<httplib::Request&>(req_).set_header("Connection", "close");
}

void Router::Install(httplib::Server& server) {
  server.set_payload_max_length(kMaxPartBody);
  server.set_tcp_nodelay(true);
  // The handlers capture this router, so it must outlive the server they are installed on.
  auto with_body = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& r) {
    Serve(req, res, &r);
  };
  auto no_body = [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res, nullptr); };
  server.Post(".*", with_body);
  server.Put(".*", with_body);
  server.Delete(".*", with_body);
  server.Patch(".*", with_body);
  server.Get(".*", no_body);
  server.Options(".*", no_body);
  // Answers the server library makes itself (a malformed Range, a body over the
  // limit, an unparsable request line) get the common headers too.
  server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    // The library also calls this handler for error statuses set by the router. Those already
    // carry the id, and set_header adds rather than replaces, so the test prevents duplicates.
    if (!res.has_header("x-ca-request-id")) {
      res.set_header("x-ca-request-id", RequestId());
      res.set_header("x-orvo-server-time", "0");
    }
    // The library answered a request it could not read (the router never saw it):
    // the connection ends after this answer, so say so.
    if (!this_connection::Routed()) res.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Unhandled;
  }));
}

static void JsonAnswer(httplib::Response& res, int status, const json& body) {
  res.status = status;
  // Texts echoed from the request (its path, its method) may hold invalid UTF-8: replaced, not refused.
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json;charset=UTF-8");
}

static void ErrorAnswer(httplib::Response& res, int status, const std::string& code, const std::string& message) {
  JsonAnswer(res, status, {{"code", code}, {"message", message}});
}

static bool IsLoopback(const std::string& addr) {
  // The prefix test accepts the whole 127.x.x.x range; the "::ffff:" form is how an IPv4 caller
  // appears on a dual-stack socket.
  return addr == "127.0.0.1" || addr == "::1" || addr == "::ffff:127.0.0.1" || addr.rfind("127.", 0) == 0;
}

// The API path of a request: "/v2/..." itself, or after one leading name segment
// (a client nickname).
static std::string ApiPath(const std::string& path) {
  if (path.rfind("/v2/", 0) == 0) return path;
  // In "/nick/v2/file/get" the second slash is at index 5 and "/v2/" starts there, giving
  // "/v2/file/get". With two leading segments the path is returned unchanged and matches no route.
  auto second = path.find('/', 1);
  if (second != std::string::npos && path.compare(second, 4, "/v2/") == 0) return path.substr(second);
  return path;
}

// A request's length is one Content-Length header of decimal digits (at most 18,
// which keeps it below 2^63), or none. Anything else (a sign, a value past 64 bits,
// a list, two headers) leaves the body's end unknown.
static bool ReadableContentLength(const httplib::Request& req) {
  size_t n = req.get_header_value_count("Content-Length");
  if (n == 0) return true;
  std::string v = req.get_header_value("Content-Length");
  return n == 1 && !v.empty() && v.size() <= 18 && v.find_first_not_of("0123456789") == std::string::npos;
}

void Router::Serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
  auto start = std::chrono::steady_clock::now();
  this_connection::MarkRouted();
  Body body(req, reader);
  res.set_header("x-ca-request-id", RequestId());
  LogEntry entry;
  entry.method = req.method;
  entry.path = req.path;
  entry.at_ms = NowMs();
  int status = 0;
  bool control = req.path.rfind("/_emulator/", 0) == 0;
  bool unreadable = !ReadableContentLength(req);
  bool drop = false;
  try {
    if (unreadable) {
      // Answered at once, before anything waits for a body of that length.
      ErrorAnswer(res, 400, "InvalidHeader.ContentLength",
                  "The header Content-Length must be one length in decimal digits.");
      status = 400;
    } else if (control) {
      status = ServeControl(req, res, body);
    } else if (app_.faults.TakeDrop(req.path)) {
      drop = true;  // once the request is counted: a client told of the drop finds it in the stats
      status = 0;
      res.status = 500;
    } else {
      if (int64_t ms = app_.faults.TakeDelayMs(req.path)) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      if (req.method == "PUT" && req.path.rfind("/_storage/up/", 0) == 0 && reader) {
        entry.path = "/_storage/upload";
        status = ServePartPut(app_, req, res, body);
      } else if (req.method == "GET" && req.path.rfind("/_storage/dl/", 0) == 0) {
        entry.path = "/_storage/download";
        entry.range = req.get_header_value("Range");
        status = ServeContentGet(app_, req, res);
      } else {
        std::string api = ApiPath(req.path);
        entry.path = api;
        status = ServeApi(api, req, res, body);
      }
    }
  } catch (const ApiError& e) {
    ErrorAnswer(res, e.status, e.code, e.what());
    status = e.status;
  } catch (const std::exception& e) {
    ErrorAnswer(res, 500, "InternalError", e.what());
    status = 500;
  }
  if (unreadable) {
    // Where the body ends is unknown, so nothing more can be read on the connection.
    this_connection::CloseAfterAnswer();
    res.set_header("Connection", "close");
  } else if (!drop) {
    body.Settle();
  }
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  res.set_header("x-orvo-server-time", std::to_string(took));
  if (!control) {
    entry.status = status;
    entry.took_ms = took;
    app_.stats.Record(std::move(entry));
  }
  if (drop) this_connection::Drop();
}

// Reads a request body up to `cap` bytes; false when it is larger or cannot be read.
static bool ReadBody(Body& body, size_t cap, std::string* out, bool* too_big) {
  *too_big = false;
  bool ok = body.Read([&](const char* data, size_t n) {
    // Checked before appending, so out never exceeds the cap and a body of exactly cap bytes
    // passes. Stopping here leaves the body incomplete, and Settle then closes the connection.
    if (out->size() + n > cap) {
      *too_big = true;
      return false;
    }
    out->append(data, n);
    return true;
  });
  return ok && !*too_big;
}

int Router::ServeApi(const std::string& path, const httplib::Request& req, httplib::Response& res, Body& body) {
  // Injected errors come before routing, authentication and body reading, so they leave no effect
  // on the stored data.
  if (auto g = app_.faults.TakeGatewayError(path)) {
    res.status = g->status;
    res.set_header("x-ca-error-message", g->message.empty() ? "Gateway error injected by the emulator" : g->message);
    res.set_content("gateway error", "text/plain");
    return g->status;
  }
  if (auto e = app_.faults.TakeApiError(path)) {
    ErrorAnswer(res, e->status, e->code.empty() ? "ServiceUnavailable" : e->code,
                e->message.empty() ? "Error injected by the emulator" : e->message);
    return e->status;
  }
  bool is_token_refresh = path == "/v2/oauth/token";
  auto route = routes_.find(path);
  // A known path with a method other than POST gets the same 404 as an unknown path.
  if ((route == routes_.end() && !is_token_refresh) || req.method != "POST") {
    ErrorAnswer(res, 404, "SpecificAPINotFound", "The specified API " + req.method + " " + req.path + " is not found.");
    return 404;
  }
  std::string raw;
  bool too_big = false;
  if (!ReadBody(body, kMaxApiBody, &raw, &too_big)) {
    // An oversized body also makes ReadBody fail, so the flag is tested first to tell 413 from
    // 400.
    if (too_big) Fail(413, "InvalidParameter.Body", "The request body is larger than 1 MiB.");
    Fail(400, "ReadBodyError", "The request body cannot be read.");
  }
  Reply reply;
  // Token refresh has no entry in the route table and skips Authenticate. It must stay in its own
  // branch, since route may be the end iterator here.
  if (is_token_refresh) {
    reply = RefreshAccessToken(app_, raw);
  } else {
    bool signed_request = false;
    Identity who = Authenticate(app_, req, &signed_request);
    // An empty body counts as an empty object. Parsing without exceptions yields a discarded
    // value, so "{" and "[]" both end in the 400 below.
    json fields = raw.empty() ? json::object() : json::parse(raw, nullptr, false);
    if (fields.is_discarded() || !fields.is_object()) {
      Fail(400, "InvalidRequestJSONFormat", "The request body is not a JSON object.");
    }
    Call call{app_, req, who, std::move(fields)};
    reply = route->second(call);
  }
  if (auto bad = app_.faults.TakeBadAnswer(path)) {
    // The call did its work; only its answer is spoilt on the way back.
    res.status = bad->kind == "empty" || reply.status == 204 ? 200 : reply.status;
    json real = reply.text.empty() ? reply.body : json::parse(reply.text);
    res.set_content(SpoilAnswer(bad->kind, real), "application/json;charset=UTF-8");
    return res.status;
  }
  // A handler may give ready JSON text, which is sent without building a tree, or a json value. If
  // it gives neither, only the status is sent.
  if (!reply.text.empty()) {
    res.status = reply.status;
    res.set_content(reply.text, "application/json;charset=UTF-8");
  } else if (reply.body.is_null()) {
    res.status = reply.status;
  } else {
    JsonAnswer(res, reply.status, reply.body);
  }
  return reply.status;
}

int Router::ServeControl(const httplib::Request& req, httplib::Response& res, Body& body) {
  // Tests the address of the connected peer, not a header the caller could set.
  if (!IsLoopback(req.remote_addr)) {
    ErrorAnswer(res, 403, "Forbidden", "The emulator controls answer loopback callers only.");
    return 403;
  }
  const std::string& p = req.path;
  const std::string& m = req.method;
  if (p == "/_emulator/faults" && m == "POST") {
    std::string raw;
    bool too_big = false;
    if (!ReadBody(body, kMaxApiBody, &raw, &too_big)) Fail(400, "ReadBodyError", "The body cannot be read.");
    // Text that does not parse reaches Arm as a discarded value, and a non-empty message returned
    // from Arm becomes the 400.
    std::string err = app_.faults.Arm(json::parse(raw.empty() ? "{}" : raw, nullptr, false));
    if (!err.empty()) Fail(400, "InvalidParameter", err);
    JsonAnswer(res, 200, app_.faults.State());
  } else if (p == "/_emulator/faults" && m == "DELETE") {
    app_.faults.Clear();
    JsonAnswer(res, 200, app_.faults.State());
  } else if (p == "/_emulator/faults" && m == "GET") {
    JsonAnswer(res, 200, app_.faults.State());
  } else if (p == "/_emulator/stats" && m == "GET") {
    JsonAnswer(res, 200, app_.stats.Counts());
  } else if ((p == "/_emulator/stats" || p == "/_emulator/log") && m == "DELETE") {
    // Deleting either the statistics or the log resets both.
    app_.stats.Reset();
    JsonAnswer(res, 200, app_.stats.Counts());
  } else if (p == "/_emulator/log" && m == "GET") {
    JsonAnswer(res, 200, app_.stats.Log());
  } else if (p == "/_emulator/health" && m == "GET") {
    JsonAnswer(res, 200, {{"status", "ok"}, {"domain_id", app_.opt.domain_id}});
  } else {
    ErrorAnswer(res, 404, "SpecificAPINotFound", "The specified API " + m + " " + p + " is not found.");
  }
  return res.status;
}

}  // namespace orvo::emu
