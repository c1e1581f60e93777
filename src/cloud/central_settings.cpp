#include "cloud/central_settings.h"

#include "cloud/test_endpoint.h"
#include "config/deployment_settings.h"

#include <utility>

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
  if (auto endpoint = test_endpoint::from_environment("VEXUL_TEST_CENTRAL_URL", "VEXUL_TEST_CENTRAL_CA")) {
    settings.base_url = std::move(endpoint->base_url);
    settings.trusted_ca_pem = std::move(endpoint->trusted_ca_pem);
  }
  return settings;
}
#else
CentralSettings application_central_settings() { return built_in_central_settings(); }
#endif

}  // namespace vexul::central_settings
