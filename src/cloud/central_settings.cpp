#include "cloud/central_settings.h"

#include "config/deployment_settings.h"

#ifdef VEXUL_TEST_BUILD
#include <cstdlib>
#include <fstream>
#include <sstream>
#endif

namespace vexul::central_settings {

std::optional<std::string> built_in_trusted_pem() {
  const std::string pem = deployment::cloud_trusted_pem;
  if (pem.empty()) return std::nullopt;
  return pem;
}

CentralSettings built_in_central_settings() {
  return CentralSettings{deployment::central_service_url, built_in_trusted_pem(), deployment::central_signature_label};
}

#ifdef VEXUL_TEST_BUILD
CentralSettings application_central_settings() {
  CentralSettings settings = built_in_central_settings();
  const char* url = std::getenv("VEXUL_TEST_CENTRAL_URL");
  if (url == nullptr || *url == '\0') return settings;
  settings.base_url = url;
  if (const char* ca_file = std::getenv("VEXUL_TEST_CENTRAL_CA"); ca_file != nullptr && *ca_file != '\0') {
    std::ifstream in(ca_file, std::ios::binary);
    std::ostringstream pem;
    pem << in.rdbuf();
    // An unreadable file trusts nothing, so a misconfigured run fails instead of trusting the system.
    settings.trusted_ca_pem = in.is_open() ? pem.str() : std::string();
  }
  return settings;
}
#else
CentralSettings application_central_settings() { return built_in_central_settings(); }
#endif

}  // namespace vexul::central_settings
