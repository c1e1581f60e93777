#pragma once

// The update endpoint: the program asks GET /producao/latest.json and is answered 204 while no
// package is published, else the manifest of the published one, whose package is served at
// /producao/pacotes/<version>.zip. The operator publishes with `publish-update`, signing the
// package with minisign himself: the server holds no private key, and checks the signature file's
// form (and, given the public key, the signature) before anything is published. The published
// state is the folder `updates/` beside the settings file: `published.json` and the one package.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "vexul_cloud/front.h"

namespace vexul::cloud_server {

struct PublishOptions {
  std::string version;  // a semantic version, leading "v"s allowed
  std::filesystem::path package;
  std::filesystem::path signature;                  // the minisign signature file of the package
  std::optional<std::filesystem::path> public_key;  // a minisign public-key file: verifies too
  std::optional<std::string> notes;
};

struct PublishedUpdate {
  std::string version;  // canonical: no leading "v"
  std::string pub_date;
  std::optional<std::string> notes;
  std::string signature;  // base64 of the signature file, as the manifest carries it
  std::uint64_t size = 0;
  std::string sha256;
};

std::filesystem::path update_folder(const Settings& settings);

// Checks and publishes, replacing what was published; throws std::runtime_error saying what is
// wrong and publishes nothing then. `now` is seconds since the epoch (the manifest's pub_date).
PublishedUpdate publish_update(const Settings& settings, const PublishOptions& options, std::int64_t now);

// What is published, if anything.
std::optional<PublishedUpdate> published_update(const Settings& settings);

// The manifest the endpoint answers (204 when nothing is published). The package's address is on
// `public_url`, the origin every computer of the shop reaches the server at.
Answer update_manifest_answer(const Settings& settings);

// The endpoint's paths, served to GET and HEAD without an API key (the program's update check
// sends none).
bool is_update_path(const std::string& path);

// The answer of the endpoint, with the package's bytes, when it is one, to stream after the
// answer's head: `length` bytes of `file` from `offset` on (a range asked by Range: bytes=, 206;
// one that lies outside the file, 416).
struct UpdateAnswer {
  Answer answer;
  std::shared_ptr<std::istream> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
UpdateAnswer update_route(const Settings& settings, const Request& request);

}  // namespace vexul::cloud_server
