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
  // The central service's https origin: the sync run sends its support requests there with the
  // cloud client, so the certificates above must also cover it.
  std::string central_base_url = {};
};

// The deployment settings compiled into this build.
CloudSettings built_in_cloud_settings();

// The settings the application uses: always the built-in ones in the product. A test build
// (VEXUL_TEST_BUILD) takes VEXUL_TEST_CLOUD_URL, VEXUL_TEST_CLOUD_CA (a PEM file) and
// VEXUL_TEST_CLOUD_KEY from the environment when VEXUL_TEST_CLOUD_URL is set, so that an end-to-end
// run can aim at a fake started first; the central's address and CA come as the central settings
// read them (VEXUL_TEST_CENTRAL_URL, _CA), the CA added to those trusted, and without them the
// support requests go to the cloud's address.
CloudSettings application_cloud_settings();

}  // namespace vexul::cloud_settings
