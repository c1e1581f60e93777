#include "commands/whatsapp_link.h"

#include "support/failure.h"
#include "support/text.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexul::whatsapp_link {

namespace {

struct UriFree {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

bool c0_or_space(unsigned char c) { return c <= 0x20; }

// The text as a browser's parser takes it in: C0 controls and spaces trimmed from both ends, tabs
// and line breaks dropped; then every space, control and non-ASCII byte left inside
// percent-encoded, as the browser would encode it in a path or query (in a host it is refused).
std::string parse_form(std::string_view url) {
  std::size_t begin = 0, end = url.size();
  while (begin < end && c0_or_space(static_cast<unsigned char>(url[begin]))) ++begin;
  while (end > begin && c0_or_space(static_cast<unsigned char>(url[end - 1]))) --end;
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = begin; i < end; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A character at or below U+0020 or from U+007F to U+009F, in the text as received.
bool has_control_or_space(std::string_view url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (c <= 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < url.size()) {
      const auto next = static_cast<unsigned char>(url[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One name or value of form-encoded text: '+' is a space, "%XY" the byte XY (a malformed escape
// stays as it is), then read as UTF-8 with invalid sequences replaced.
std::string form_decode(std::string_view piece) {
  std::string bytes;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < piece.size() && hex_value(piece[i + 1]) >= 0 && hex_value(piece[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(piece[i + 1]) * 16 + hex_value(piece[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

struct Pair {
  std::string name;
  std::string value;
};

// Pairs separated by '&', name and value by the first '='; empty pieces skipped.
std::vector<Pair> form_pairs(std::string_view query) {
  std::vector<Pair> pairs;
  std::size_t at = 0;
  while (at <= query.size()) {
    const auto end = std::min(query.find('&', at), query.size());
    const std::string_view piece = query.substr(at, end - at);
    if (!piece.empty()) {
      const auto equals = piece.find('=');
      if (equals == std::string_view::npos) pairs.push_back({form_decode(piece), ""});
      else pairs.push_back({form_decode(piece.substr(0, equals)), form_decode(piece.substr(equals + 1))});
    }
    at = end + 1;
  }
  return pairs;
}

bool ascii_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

void check_whatsapp_link(std::string_view url, std::string_view chat_host) {
  const std::string form = parse_form(url);
  const auto flags =
      static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD | G_URI_FLAGS_SCHEME_NORMALIZE);
  std::unique_ptr<GUri, UriFree> uri(g_uri_parse(form.c_str(), flags, nullptr));
  if (!uri || g_uri_get_scheme(uri.get()) == nullptr) throw Failure(std::string(invalid_link));
  // A web link with an empty host does not parse for a browser.
  const std::string scheme = ascii_lower(g_uri_get_scheme(uri.get()));
  const char* host = g_uri_get_host(uri.get());
  if ((scheme == "https" || scheme == "http") && (host == nullptr || *host == '\0')) {
    throw Failure(std::string(invalid_link));
  }

  const auto unsafe = [] { return Failure(std::string(unsafe_link)); };
  if (has_control_or_space(url)) throw unsafe();
  if (url.size() > max_link_bytes) throw unsafe();
  if (scheme != "https") throw unsafe();
  if (host == nullptr) throw unsafe();
  // An escape (or a non-ASCII letter, escaped by the parse form) in the host as written: GLib and
  // a browser may decode it differently.
  const auto authority_at = form.find("://");
  if (authority_at != std::string::npos) {
    const auto start = authority_at + 3;
    const auto stop = std::min(form.find_first_of("/?#\\", start), form.size());
    if (form.substr(start, stop - start).find('%') != std::string::npos) throw unsafe();
  }
  if (ascii_lower(host) != chat_host) throw unsafe();
  // A browser reads a backslash before the query as a slash; GLib does not.
  if (url.substr(0, url.find('?')).find('\\') != std::string_view::npos) throw unsafe();
  if (g_uri_get_userinfo(uri.get()) != nullptr) throw unsafe();
  const int port = g_uri_get_port(uri.get());
  if (port != -1 && port != 443) throw unsafe();  // 443 is https's own: as a browser, none
  if (g_uri_get_fragment(uri.get()) != nullptr) throw unsafe();

  const auto content = [] { return Failure(std::string(invalid_content)); };
  const std::string_view path(g_uri_get_path(uri.get()));
  const std::string_view phone = path.starts_with('/') ? path.substr(1) : std::string_view{};
  if (phone.size() < 10 || phone.size() > 15 || !ascii_digits(phone)) throw content();
  const char* query = g_uri_get_query(uri.get());
  const auto pairs = form_pairs(query ? query : "");
  if (pairs.size() != 1 || pairs[0].name != "text" || text::trim_white_space(pairs[0].value).empty()) {
    throw content();
  }
}

}  // namespace vexul::whatsapp_link
