#pragma once

// RFC 3339 date and time texts ("2026-03-10T12:00:00Z", "2026-03-10t09:00:00.5-03:00"): read, and
// written again as the whole-second UTC text SQLite's strftime('%Y-%m-%dT%H:%M:%SZ') gives.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::rfc3339 {

// The instant's whole seconds since 1970 (a fraction dropped, the offset applied), or nothing when
// the text is not an RFC 3339 date and time. A leap second (:60) counts as the next second.
std::optional<std::int64_t> unix_seconds(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ" of the same instant, or nothing when the text is not RFC 3339 or its UTC
// year leaves 0000..9999.
std::optional<std::string> utc_whole_seconds(std::string_view text);

}  // namespace vexul::rfc3339
