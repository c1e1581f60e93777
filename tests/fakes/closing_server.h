#pragma once

// A loopback HTTPS server that reads each request whole and answers it on the same connection,
// except the requests whose numbers (1, 2, ... counted over every connection) it is told to drop:
// those it reads whole and then closes their connection without a byte of answer, as a server
// that took a request and died, or an idle connection closed at the moment it was reused. One
// connection is served at a time; every request read is recorded.
//
//   ClosingServer server({2});  // the second request: read, then the connection closed
//   auto settings = server.cloud_settings();

#include "cloud/cloud_settings.h"
#include "fakes/test_ca.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vexul::testing {

class ClosingServer {
 public:
  struct Request {
    std::string line;  // "POST /rest/v1/rpc/x HTTP/1.1"
    std::string body;
    int connection = 0;  // 1, 2, ... in the order the connections were accepted
  };

  explicit ClosingServer(std::set<int> dropped);
  ~ClosingServer();
  ClosingServer(const ClosingServer&) = delete;
  ClosingServer& operator=(const ClosingServer&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& ca_pem() const { return ca_.ca_pem(); }
  // Cloud settings aimed at this server, trusting its CA.
  cloud_settings::CloudSettings cloud_settings() const;
  std::vector<Request> requests() const;

 private:
  void serve();
  void serve_connection(int fd, int number);

  TestCertificateAuthority ca_;
  std::set<int> dropped_;
  void* context_ = nullptr;  // SSL_CTX
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> serving_{-1};  // the connection being served
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace vexul::testing
