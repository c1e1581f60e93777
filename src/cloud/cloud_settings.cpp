#include "cloud/cloud_settings.h"

#include "cloud/central_settings.h"
#include "config/deployment_settings.h"

#ifdef VEXUL_TEST_BUILD
#include <cstdlib>
#include <fstream>
#include <sstream>
#endif

namespace vexul::cloud_settings {

CloudSettings built_in_cloud_settings() {
  return CloudSettings{deployment::cloud_base_url, deployment::cloud_publishable_key,
                       central_settings::built_in_trusted_pem(), deployment::central_service_url};
}

#ifdef VEXUL_TEST_BUILD
namespace {

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

CloudSettings application_cloud_settings() {
  CloudSettings settings = built_in_cloud_settings();
  auto url = environment_text("VEXUL_TEST_CLOUD_URL");
  if (!url) return settings;
  settings.base_url = *url;
  // Without a central of its own the run's support requests go to the cloud's fake, which answers them.
  const bool own_central = environment_text("VEXUL_TEST_CENTRAL_URL").has_value();
  const auto central = central_settings::application_central_settings();
  settings.central_base_url = own_central ? central.base_url : *url;
  if (auto key = environment_text("VEXUL_TEST_CLOUD_KEY")) settings.publishable_key = *key;
  if (auto ca_file = environment_text("VEXUL_TEST_CLOUD_CA")) {
    std::ifstream in(*ca_file, std::ios::binary);
    std::ostringstream pem;
    pem << in.rdbuf();
    // An unreadable file trusts nothing, so a misconfigured run fails instead of trusting the system.
    settings.trusted_ca_pem = in.is_open() ? pem.str() : std::string();
  }
  if (own_central && central.trusted_ca_pem) {
    settings.trusted_ca_pem = settings.trusted_ca_pem.value_or("") + *central.trusted_ca_pem;
  }
  return settings;
}
#else
CloudSettings application_cloud_settings() { return built_in_cloud_settings(); }
#endif

}  // namespace vexul::cloud_settings
