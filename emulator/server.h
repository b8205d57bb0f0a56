// The HTTP front: one catch-all handler per method that routes API calls, storage
// links and the test controls, adds the common headers, applies armed faults and
// records statistics. Safe to call from every server thread.
#pragma once

#include <httplib.h>

#include "app.h"

namespace orvo::emu {

// Ends the reading side of every accepted connection to `port`, so that a stop does
// not wait for idle keep-alive connections or stalled uploads to time out.
void EndConnections(int port);

class Router {
 public:
  explicit Router(App& app);
  // Installs the handlers and server settings on a listener (plain or TLS).
  void Install(httplib::Server& server);
  // Answers one request (what the installed handlers call; the fuzz targets call it directly).
  void Serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);

 private:
  int ServeApi(const std::string& path, const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader* reader);
  int ServeControl(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
  App& app_;
  RouteTable routes_;
};

}  // namespace orvo::emu
