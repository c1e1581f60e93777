#pragma once

// The cloud account's connection settings, handed as one value to every cloud client (the RPC
// transport and the relay of the interface's requests). The product only ever uses the
// compiled-in values; tests hand their loopback fake's address and certificate authority.

#include <optional>
#include <string>

namespace vexul::cloud_settings {

struct CloudSettings {
  // An https origin: scheme and host (and port), no path, no trailing slash.
  std::string base_url;
  // The backend's public client key, sent as `apikey` on every request.
  std::string publishable_key;
  // PEM certificates to trust instead of the system's store; none trusts the system's store.
  std::optional<std::string> trusted_ca_pem;
};

// The deployment settings compiled into this build.
CloudSettings built_in_cloud_settings();

// The settings the application uses: always the built-in ones in the product. A test build
// (VEXUL_TEST_BUILD) takes VEXUL_TEST_CLOUD_URL, VEXUL_TEST_CLOUD_CA (a PEM file) and
// VEXUL_TEST_CLOUD_KEY from the environment when VEXUL_TEST_CLOUD_URL is set, so that an end-to-end
// run can aim at a fake started first.
CloudSettings application_cloud_settings();

}  // namespace vexul::cloud_settings
