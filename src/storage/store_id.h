#pragma once

// Establishment (store) ids as they arrive from outside: any usual textual form of a UUID.

#include <optional>
#include <string>
#include <string_view>

namespace vexul::store_id {

// The canonical lower-case hyphenated text of a UUID written hyphenated, as 32 hexadecimal digits,
// in braces, or with the "urn:uuid:" prefix (hexadecimal digits in either case); nothing otherwise.
std::optional<std::string> parse(std::string_view text);

}  // namespace vexul::store_id
