#include "support/uuid.h"

#include <pthread.h>
#include <sys/random.h>
#include <uuid/uuid.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace vexul::uuid {

namespace {

std::string unparse(const uuid_t value) {
  char text[37];
  uuid_unparse_lower(value, text);
  return std::string(text, 36);
}

// The kernel's random bytes for the next ids of this thread, read 64 ids at a time: one system
// call for 64 ids instead of one (and libuuid's reseeding of random()) for each.
struct RandomPool {
  std::array<unsigned char, 16 * 64> bytes;
  std::size_t used = bytes.size();
};
thread_local RandomPool pool;

// A child made by fork starts with a copy of the forking thread's pool: it reads its own, so that
// no two processes hand out the same ids.
void forget_pool_in_child() { pool.used = pool.bytes.size(); }

bool fill(RandomPool& random) {
  static std::once_flag fork_handler;
  std::call_once(fork_handler, [] { pthread_atfork(nullptr, nullptr, forget_pool_in_child); });
  std::size_t filled = 0;
  while (filled < random.bytes.size()) {
    const ssize_t read = getrandom(random.bytes.data() + filled, random.bytes.size() - filled, 0);
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) return false;
    filled += static_cast<std::size_t>(read);
  }
  random.used = 0;
  return true;
}

}  // namespace

std::string new_v4() {
  uuid_t value;
  if (pool.used == pool.bytes.size() && !fill(pool)) {
    uuid_generate_random(value);  // no getrandom here: libuuid finds its own source
    return unparse(value);
  }
  std::memcpy(value, pool.bytes.data() + pool.used, sizeof value);
  pool.used += sizeof value;
  value[6] = static_cast<unsigned char>((value[6] & 0x0F) | 0x40);  // version 4
  value[8] = static_cast<unsigned char>((value[8] & 0x3F) | 0x80);  // the RFC 4122 variant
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
  // Its 128 bits written back as libuuid writes them: the same digits in lower case.
  std::string canonical(text);
  for (char& c : canonical) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return canonical;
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
