#pragma once

// UUIDs as the system keeps them: canonical lower-case hyphenated text.

#include <optional>
#include <string>
#include <string_view>

namespace vexul::uuid {

// A new random (version 4) UUID.
std::string new_v4();

// A name-based (version 5, SHA-1) UUID in the given namespace UUID.
std::string new_v5(std::string_view namespace_uuid, std::string_view name);

// The canonical lower-case form of a UUID text (hyphenated, any letter case), or nothing.
std::optional<std::string> parse(std::string_view text);

// The all-zero UUID, the starting cursor of a paged pull.
inline constexpr std::string_view nil = "00000000-0000-0000-0000-000000000000";

}  // namespace vexul::uuid
