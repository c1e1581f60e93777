#include "storage/store_id.h"

#include "support/uuid.h"

#include <cctype>

namespace vexul::store_id {

std::optional<std::string> parse(std::string_view text) {
  constexpr std::string_view urn_prefix = "urn:uuid:";
  if (text.size() == 45 && text.substr(0, urn_prefix.size()) == urn_prefix) {
    text.remove_prefix(urn_prefix.size());
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  } else if (text.size() == 32) {
    for (char c : text) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    std::string hyphenated;
    hyphenated.reserve(36);
    for (std::size_t i = 0; i < 32; ++i) {
      if (i == 8 || i == 12 || i == 16 || i == 20) hyphenated.push_back('-');
      hyphenated.push_back(text[i]);
    }
    return uuid::parse(hyphenated);
  }
  return uuid::parse(text);
}

}  // namespace vexul::store_id
