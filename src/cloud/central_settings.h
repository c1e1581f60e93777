#pragma once

// Where the central service is and what it agreed with this build: its https origin, the
// certificates to trust for it (the system's store in the product, unless the build trusts a
// self-hosted cloud's own) and the 21-character label of the closing signature. The product uses
// the compiled-in values only.

#include <optional>
#include <string>

namespace vexul::central_settings {

struct CentralSettings {
  // An https origin: scheme and host (and port), no path, no trailing slash.
  std::string base_url;
  std::optional<std::string> trusted_ca_pem;
  std::string signature_label;
};

CentralSettings built_in_central_settings();

// The certificates compiled in for a self-hosted cloud and central (VEXUL_CLOUD_CA_FILE), or none:
// the system's store.
std::optional<std::string> built_in_trusted_pem();

// The built-in settings; a test build (VEXUL_TEST_BUILD) takes VEXUL_TEST_CENTRAL_URL and
// VEXUL_TEST_CENTRAL_CA (a PEM file) when VEXUL_TEST_CENTRAL_URL is set, as it reads the cloud's.
CentralSettings application_central_settings();

}  // namespace vexul::central_settings
