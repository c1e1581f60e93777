#pragma once

// UUIDs as the system keeps them: canonical lower-case hyphenated text.

#include <optional>
#include <string>
#include <string_view>

namespace vexul::uuid {

// A new random (version 4) UUID: 122 bits from the kernel's CSPRNG (getrandom), read ahead for
// the thread's next ids, and read again in a child after fork.
std::string new_v4();

// A name-based (version 5, SHA-1) UUID in the given namespace UUID.
std::string new_v5(std::string_view namespace_uuid, std::string_view name);

// The canonical lower-case form of a UUID text (hyphenated, any letter case), or nothing.
std::optional<std::string> parse(std::string_view text);

// The one reader of identifiers that arrive from outside (the interface, the cloud, file names):
// a UUID in any of its four textual forms, 32 hexadecimal digits, the hyphenated 8-4-4-4-12 form,
// that form between braces, or that form after "urn:uuid:", hexadecimal digits in either case.
// Returns the canonical lower-case hyphenated form, or nothing. Callers that must keep the text as
// received (stored, bound and compared as given) only test it and go on with their own text.
std::optional<std::string> parse_any_form(std::string_view text);
inline bool is_uuid(std::string_view text) { return parse_any_form(text).has_value(); }

// The all-zero UUID, the starting cursor of a paged pull.
inline constexpr std::string_view nil = "00000000-0000-0000-0000-000000000000";

}  // namespace vexul::uuid
