#pragma once

// The HTTPS server: the routes under /rest/v1, /auth/v1 and /functions/v1 and the update
// endpoint, the publishable key checked on each (the links of the e-mails and the update check
// excepted), the access token on each, CORS for the web view's own call, a body limit, deadlines
// and a cap of connections per client address, and one log line per request (with the client's
// address, without query, headers or body).

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "vexul_cloud/front.h"

namespace vexul::cloud_server {

// Serves the routes; with no HTTP library in its way, so the tests call it directly too.
Answer route_request(ServerState& state, const Request& request);

class HttpsServer {
 public:
  // Loads the certificate and key of the settings; throws when they are unusable.
  HttpsServer(ServerState& state, std::function<void(const std::string&)> log);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Binds the settings' address and port (0: any free port); answers the port.
  int bind();
  // Serves until stop(), on the calling thread.
  void serve();
  // Serves on a thread of its own.
  void start();
  void stop();

  struct Impl;  // its connections' own

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexul::cloud_server
