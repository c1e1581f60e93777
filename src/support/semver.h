#pragma once

// Semantic versions (Semantic Versioning 2.0.0) as the update channel publishes them: exactly
// major.minor.patch, an optional pre-release after "-" and optional build metadata after "+".
// No leading "v", no leading zeros in numbers, numbers that fit 64 bits.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty: a release
  std::vector<std::string> build;        // dot-separated identifiers; empty: none

  // The canonical text: what was parsed, since the grammar admits one spelling only.
  std::string text() const;
};

// Nothing when the text is not a semantic version.
std::optional<Version> parse(std::string_view text);

// Precedence: major, minor, patch, then the pre-release (a release ranks above its own
// pre-releases), then, as the last tie-breaker, the build metadata (none ranks lowest).
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace vexul::semver
