/*
 * Reads a test run's service address and certificate file from the environment; it is compiled
 * only when VEXUL_TEST_BUILD is defined.
 */
#include "cloud/test_endpoint.h"

#ifdef VEXUL_TEST_BUILD
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vexul::test_endpoint {

std::optional<TestEndpoint> from_environment(const char* url_variable, const char* ca_variable) {
  const char* url = std::getenv(url_variable);
  // Without an address the CA variable is not even looked at.
  if (url == nullptr || *url == '\0') return std::nullopt;
  TestEndpoint endpoint{url, std::nullopt};
  if (const char* ca_file = std::getenv(ca_variable); ca_file != nullptr && *ca_file != '\0') {
    std::ifstream in(ca_file, std::ios::binary);
    std::ostringstream pem;
    pem << in.rdbuf();
    endpoint.trusted_ca_pem = in.is_open() ? pem.str() : std::string();
  }
  return endpoint;
}

}  // namespace vexul::test_endpoint
#endif
