#pragma once

// A loopback stand-in for the shop's cloud account: HTTPS on 127.0.0.1 with an ephemeral port
// and a certificate from a CA made at start. It answers /rest/v1/rpc/<name>, the other /rest/v1/
// paths and the /auth/v1/ paths from handlers each test registers, and records every request.
// Replies can be slow (before the head or before the body), errors, or malformed bodies.
//
//   FakeCloud cloud;
//   cloud.on_rpc("desktop_operator_status", [](const RecordedRequest& r) {
//     return FakeReply::json({{"operator", r.json_body()["_store"]}});
//   });
//   auto connection = cloud_rpc::open_cloud_connection(cloud.settings(), "token");

#include "cloud/cloud_settings.h"
#include "fakes/test_ca.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexul::testing {

struct RecordedRequest {
  std::string method;
  std::string target;                                        // path and query exactly as sent
  std::string path;                                          // target without the query
  std::string query;                                         // after "?", empty when none
  std::vector<std::pair<std::string, std::string>> headers;  // sorted by name (the server keeps them so), names as sent
  std::string body;

  // First value of the header, names compared without case.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
  // The body parsed as JSON; throws when it is not.
  nlohmann::json json_body() const;
};

struct FakeReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds head_delay{0};  // waited before anything is sent
  std::chrono::milliseconds body_delay{0};  // waited after the head, before the body
  bool drop_body = false;                   // the connection closes where the body would begin

  static FakeReply json(const nlohmann::json& value, int status = 200);
  // Any bytes, e.g. a malformed JSON body.
  static FakeReply raw(std::string body, int status = 200, std::string content_type = "application/json");
  // A PostgREST-style error: {"code": code, "message": message}.
  static FakeReply error(int status, std::string code, std::string message = "erro do servidor falso");
  // The head of a 200 answer, then the connection closed before its body: a dropped connection
  // whose call may or may not have taken effect.
  static FakeReply dropped();

  FakeReply& delayed(std::chrono::milliseconds delay) {
    head_delay = delay;
    return *this;
  }
  FakeReply& body_delayed(std::chrono::milliseconds delay) {
    body_delay = delay;
    return *this;
  }
  FakeReply& with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

using FakeHandler = std::function<FakeReply(const RecordedRequest&)>;
// Runs before the handler of every request (after it was recorded); a reply it returns is sent in
// place of the handler's. It may block, to hold an answer while a test acts.
using FakeInterceptor = std::function<std::optional<FakeReply>(const RecordedRequest&)>;

class FakeCloud {
 public:
  // The publishable key the fake expects by default: the vendor's 15-character prefix and a
  // 31-character body, as the real key is.
  static constexpr std::string_view default_publishable_key = "sb_publishable_fakecloudloopbacktestkey0000001";

  FakeCloud();
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::string& ca_pem() const { return ca_.ca_pem(); }
  void write_ca_file(const std::filesystem::path& path) const { ca_.write_ca_file(path); }
  // Base address, default key and the test CA: what the clients under test are handed. The central's
  // support requests go to the same address (FakeSupport answers them there).
  cloud_settings::CloudSettings settings() const;

  // The variables that aim a test build of the executable (or of vexul-driver) at this fake:
  // writes the CA to `ca_file` and returns VEXUL_TEST_CLOUD_URL, _CA and _KEY, in the form of
  // ProcessOptions::env (common/subprocess.h).
  std::map<std::string, std::optional<std::string>> process_environment(const std::filesystem::path& ca_file) const;

  // POST /rest/v1/rpc/<name>.
  void on_rpc(const std::string& name, FakeHandler handler);
  // Any method on /auth/v1/<route> (route without the leading slash, e.g. "token").
  void on_auth(const std::string& route, FakeHandler handler);
  // Any method on /rest/v1/<route> (a table, e.g. "stores").
  void on_rest(const std::string& route, FakeHandler handler);
  // `method` ("*" for any) on the exact path (without the query).
  void on(const std::string& method, const std::string& path, FakeHandler handler);
  // `method` ("*" for any) on every path that begins with `prefix`, when no exact path matches;
  // the longest prefix wins (e.g. "/auth/v1/admin/users/").
  void on_prefix(const std::string& method, const std::string& prefix, FakeHandler handler);

  // One interceptor at a time; an empty one removes it.
  void intercept(FakeInterceptor interceptor);

  std::vector<RecordedRequest> requests() const;
  std::optional<RecordedRequest> last_request() const;
  std::size_t request_count() const;
  void clear_requests();

 private:
  struct State;
  TestCertificateAuthority ca_;
  std::shared_ptr<State> state_;
  int port_ = 0;
};

}  // namespace vexul::testing
