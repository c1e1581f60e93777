#pragma once

// Test builds: where a run aims one outside service instead of the address compiled in, named by
// two variables: the stand-in's https address and the PEM file of the authority that signed it.
// The product reads neither.

#ifdef VEXUL_TEST_BUILD
#include <optional>
#include <string>

namespace vexul::test_endpoint {

struct TestEndpoint {
  std::string base_url;
  // None when the CA variable is unset (the system's store); an unreadable file trusts nothing, so
  // a misconfigured run fails instead of trusting the system.
  std::optional<std::string> trusted_ca_pem;
};

// None when `url_variable` is unset or empty.
std::optional<TestEndpoint> from_environment(const char* url_variable, const char* ca_variable);

}  // namespace vexul::test_endpoint
#endif
