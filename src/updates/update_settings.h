#pragma once

// The update section this run works with. Its presence is what makes updates configured; its
// canonical text names the update channel. The product always has the section compiled in from
// its deployment settings. A test build (VEXUL_TEST_BUILD) has one only when VEXUL_TEST_UPDATE_URL
// (the manifest address) is set, with VEXUL_TEST_UPDATE_PUBKEY (the base64 key) and
// VEXUL_TEST_UPDATE_CA (a PEM file to trust instead of the system's store), and installs only
// into VEXUL_TEST_INSTALL_DIR; runs without them stay unconfigured.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::update_settings {

struct UpdateSettings {
  nlohmann::json section;              // the updater section as configured (the channel's input)
  std::vector<std::string> endpoints;  // manifest addresses, asked in this order
  std::string pubkey;                  // base64 of a minisign public-key file
  bool require_signed_version = true;  // the signature's trusted comment names the version
  std::optional<std::string> trusted_ca_pem;
  // Where a package is installed; none refuses every installation.
  std::optional<std::filesystem::path> install_folder;
};

// The settings read from an updater section; members missing or of another type are empty.
UpdateSettings from_section(nlohmann::json section);

// The section of the product: the manifest on the configured update server, its key, signed
// versions required, the Windows install mode.
nlohmann::json built_in_section();

// The certificates a build trusts for its self-hosted cloud (`pem`) also serve its update endpoint
// when that is one of the cloud's own origins (the shop's server answers the update check too);
// any other update host keeps the system's store.
std::optional<std::string> trusted_pem_for_updates(std::string_view update_host,
                                                   std::initializer_list<std::string_view> own_origins,
                                                   const std::optional<std::string>& pem);

// What this run uses (see above): none when updates are not configured.
std::optional<UpdateSettings> application_update_settings();

}  // namespace vexul::update_settings
