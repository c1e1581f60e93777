#pragma once

// A loopback stand-in for the maker's update server: HTTPS on 127.0.0.1 with an ephemeral port
// and its own test CA. It serves the release manifest at /producao/latest.json and packages at
// /pacotes/<name>, each as the test sets it, follows no logic of its own, and records every
// request. A package can be sent without Content-Length (chunked), in chosen chunk sizes, and can
// stop after some bytes until the test lets it go on, or state a length other than what it sends.
// A plain-HTTP listener beside it serves the same answers, so a test can show that it is never
// asked.
//
//   FakeUpdateServer server;
//   server.set_manifest(FakeReply::json({{"version", "9.0.0"}, {"platforms", ...}}));
//   server.set_package("vexul.zip", {.bytes = zip});

#include "fakes/fake_cloud.h"
#include "fakes/test_ca.h"
#include "updates/update_settings.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexul::testing {

struct PackageReply {
  std::shared_ptr<const std::string> bytes;
  int status = 200;
  bool content_length = true;  // false: chunked transfer, no Content-Length
  std::size_t chunk_size = 64 * 1024;
  // Sends this many bytes, then waits until release_packages() (or the server stops).
  std::optional<std::size_t> hold_after;
  // Content-Length states this instead of the bytes' size (sent with Content-Length only); the
  // connection closes once the bytes are sent.
  std::optional<std::size_t> stated_length;
  std::vector<std::pair<std::string, std::string>> headers;

  static PackageReply of(std::string bytes) {
    PackageReply reply;
    reply.bytes = std::make_shared<const std::string>(std::move(bytes));
    return reply;
  }
  PackageReply& chunked() {
    content_length = false;
    return *this;
  }
  PackageReply& in_chunks(std::size_t size) {
    chunk_size = size;
    return *this;
  }
  PackageReply& with_status(int code) {
    status = code;
    return *this;
  }
  PackageReply& held_after(std::size_t sent) {
    hold_after = sent;
    return *this;
  }
  PackageReply& stating_length(std::size_t length) {
    stated_length = length;
    return *this;
  }
  PackageReply& with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

class FakeUpdateServer {
 public:
  FakeUpdateServer();
  ~FakeUpdateServer();
  FakeUpdateServer(const FakeUpdateServer&) = delete;
  FakeUpdateServer& operator=(const FakeUpdateServer&) = delete;

  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string manifest_url() const { return base_url() + "/producao/latest.json"; }
  std::string package_url(const std::string& name = "vexul.zip") const { return base_url() + "/pacotes/" + name; }
  // The plain-HTTP listener on its own ephemeral port: the same paths, answers and redirects.
  std::string plain_base_url() const { return "http://127.0.0.1:" + std::to_string(plain_port_); }
  std::string plain_manifest_url() const { return plain_base_url() + "/producao/latest.json"; }
  const std::string& ca_pem() const { return ca_.ca_pem(); }
  void write_ca_file(const std::filesystem::path& path) const { ca_.write_ca_file(path); }

  void set_manifest(FakeReply reply);
  // Answers the manifest requests in this order; the last one answers every later request.
  void queue_manifests(std::vector<FakeReply> replies);
  void set_package(const std::string& name, PackageReply reply);
  // GET `path` answers `status` with Location `to`.
  void redirect(const std::string& path, const std::string& to, int status = 302);
  // Lets every held package go on (and the ones held later pass at once).
  void release_packages();
  // Bytes of held packages sent so far are waiting: true once a package has reached its hold.
  bool package_held() const;

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count(const std::string& path) const;
  // Requests that reached the plain-HTTP listener (not in requests()).
  std::size_t plain_request_count() const;

  // The settings the updater under test is handed: the manifest address, the key, this CA.
  update_settings::UpdateSettings settings(const std::string& pubkey) const;
  // What aims a test build of the executable (or vexul-driver) here: writes the CA to `ca_file`
  // and returns VEXUL_TEST_UPDATE_URL, _CA and _PUBKEY, and VEXUL_TEST_INSTALL_DIR when given.
  std::map<std::string, std::optional<std::string>> process_environment(
      const std::filesystem::path& ca_file, const std::string& pubkey,
      const std::optional<std::filesystem::path>& install_dir = std::nullopt) const;

 private:
  struct State;
  TestCertificateAuthority ca_;
  std::shared_ptr<State> state_;
  int port_ = 0;
  int plain_port_ = 0;
};

}  // namespace vexul::testing
