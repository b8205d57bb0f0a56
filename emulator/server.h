// The HTTP front: one catch-all handler per method that routes API calls, storage
// links and the test controls, adds the common headers, applies armed faults and
// records statistics. Safe to call from every server thread.
#pragma once

#include <httplib.h>

#include "app.h"

namespace orvo::emu {

// A request body as the handlers read it: straight from the connection in large
// pieces when the connection hub holds the request, else through the library's
// reader. It remembers how far it was read, so the router can settle the rest.
class Body {
 public:
  Body(const httplib::Request& req, const httplib::ContentReader* reader) : req_(req), reader_(reader) {}
  // Hands the body to `sink` piece by piece; false when it ended early, could not be
  // read, or the sink stopped.
  bool Read(const std::function<bool(const char*, size_t)>& sink);
  // After the answer is made: reads and drops a small unread body, or marks the
  // connection to end after the answer, so the next request on it is read from its
  // own first byte.
  void Settle();

 private:
  const httplib::Request& req_;
  const httplib::ContentReader* reader_;
  bool touched_ = false, complete_ = false;
};

class Router {
 public:
  explicit Router(App& app);
  // Installs the handlers and server settings on a listener (plain or TLS); the
  // listener's connections are the hub's (see connections.h).
  void Install(httplib::Server& server);
  // Answers one request (what the installed handlers call; the fuzz targets call it directly).
  void Serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);

 private:
  int ServeApi(const std::string& path, const httplib::Request& req, httplib::Response& res, Body& body);
  int ServeControl(const httplib::Request& req, httplib::Response& res, Body& body);
  App& app_;
  RouteTable routes_;
};

}  // namespace orvo::emu
