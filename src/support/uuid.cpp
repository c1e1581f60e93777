#include "support/uuid.h"

#include <uuid/uuid.h>

#include <cctype>
#include <stdexcept>

namespace vexul::uuid {

namespace {

std::string unparse(const uuid_t value) {
  char text[37];
  uuid_unparse_lower(value, text);
  return std::string(text, 36);
}

}  // namespace

std::string new_v4() {
  uuid_t value;
  uuid_generate_random(value);
  return unparse(value);
}

std::string new_v5(std::string_view namespace_uuid, std::string_view name) {
  auto canonical = parse(namespace_uuid);
  if (!canonical) throw std::invalid_argument("namespace is not a UUID");
  uuid_t ns;
  uuid_parse(canonical->c_str(), ns);
  uuid_t value;
  uuid_generate_sha1(value, ns, name.data(), name.size());
  return unparse(value);
}

std::optional<std::string> parse(std::string_view text) {
  // Exactly the 36-character hyphenated form; libuuid alone would also take trailing bytes.
  if (text.size() != 36) return std::nullopt;
  for (std::size_t i = 0; i < 36; ++i) {
    char c = text[i];
    bool hyphen_slot = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_slot ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  std::string copy(text);
  uuid_t value;
  if (uuid_parse(copy.c_str(), value) != 0) return std::nullopt;
  return unparse(value);
}

std::optional<std::string> parse_any_form(std::string_view text) {
  constexpr std::string_view urn_prefix = "urn:uuid:";
  if (text.size() == 45 && text.substr(0, urn_prefix.size()) == urn_prefix)
    return parse(text.substr(urn_prefix.size()));
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') return parse(text.substr(1, 36));
  if (text.size() == 32) {
    std::string hyphenated;
    hyphenated.reserve(36);
    for (std::size_t i = 0; i < 32; ++i) {
      if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
      if (i == 8 || i == 12 || i == 16 || i == 20) hyphenated.push_back('-');
      hyphenated.push_back(text[i]);
    }
    return parse(hyphenated);
  }
  return parse(text);
}

}  // namespace vexul::uuid
