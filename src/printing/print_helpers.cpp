/*
 * Finds the customer line by upper-casing just enough of each line to compare it with the prefix,
 * and returns the first match or none.
 */
#include "printing/print_helpers.h"

#include "support/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace vexul::print_helpers {

namespace {

constexpr std::string_view customer_prefix = "CLIENTE:";

// Whether the full upper-case form of `line` begins with "CLIENTE:". Upper-casing with the root
// locale maps each character on its own, so only the first characters need mapping.
bool upper_form_starts_customer(std::string_view line) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
  const auto length = static_cast<int32_t>(std::min<std::size_t>(line.size(), INT32_MAX));
  std::string upper;
  int32_t i = 0;
  // Stops once eight bytes are gathered, the length of the prefix: "Cliente: Ana" is decided at
  // the colon. Leading spaces are not skipped, so an indented line does not match.
  while (i < length && upper.size() < customer_prefix.size()) {
    UChar32 cp;
    U8_NEXT(bytes, i, length, cp);
    // Malformed UTF-8 becomes U+FFFD, which cannot match the prefix but is valid input for the
    // mapping.
    if (cp < 0) cp = 0xFFFD;
    UChar source[2];
    int32_t source_length = 0;
    U16_APPEND_UNSAFE(source, source_length, cp);
    // One character may map to several, as "ß" does to "SS", hence the buffer and the loop over
    // the result.
    UChar mapped[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t mapped_length = u_strToUpper(mapped, 8, source, source_length, "", &status);
    if (U_FAILURE(status)) {
      text::push_utf8(upper, static_cast<char32_t>(u_toupper(cp)));
      continue;
    }
    for (int32_t j = 0; j < mapped_length;) {
      UChar32 up;
      U16_NEXT(mapped, j, mapped_length, up);
      text::push_utf8(upper, static_cast<char32_t>(up));
    }
  }
  return upper.starts_with(customer_prefix);
}

}  // namespace

std::optional<std::size_t> find_customer_line(std::span<const std::string> lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (upper_form_starts_customer(lines[i])) return i;
  }
  return std::nullopt;
}

}  // namespace vexul::print_helpers
