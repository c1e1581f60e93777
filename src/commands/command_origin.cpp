/*
 * Decides whether a window, known by its label, may call commands, move to a URL or save a file
 * its page made. parse_url splits the URL, family_of turns the label into a window family, and
 * is_allowed_local_origin ties that family to one scheme and host. is_allowed_navigation joins
 * these and also refuses credentials; the download and caller checks both build on it. Nothing is
 * stored between calls, and text that does not parse is refused.
 */
#include "commands/command_origin.h"

#include "desktop/desktop.h"
#include "support/failure.h"
#include "support/uuid.h"

#include <array>
#include <cctype>

namespace vexul::command_origin {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
  // above 127 can be where char is signed.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" has no default port, yet it follows the same slash and host case rules, so it is named
// apart.
bool is_special(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

// "pdv-order-new" also begins with the prefix "pdv-order-", but "new" is no UUID, so it passes
// only through this exact list.
constexpr std::array<std::string_view, 3> exact_application_labels = {"main", "pdv-sale", "pdv-order-new"};
constexpr std::array<std::string_view, 6> application_prefixes = {"pdv-rapid-", "pdv-sale-",     "pdv-order-",
                                                                  "pdv-edit-",  "product-edit-", "print-"};

enum class Family { none, application, catalog };

Family family_of(std::string_view label) {
  for (auto exact : exact_application_labels) {
    if (label == exact) return Family::application;
  }
  if (label == "catalog") return Family::catalog;
  for (auto prefix : application_prefixes) {
    // The label must be longer than the prefix and the whole remainder a UUID, so "print-" and
    // "print-1" both end as Family::none.
    if (label.size() > prefix.size() && label.substr(0, prefix.size()) == prefix &&
        is_uuid_text(label.substr(prefix.size()))) {
      return Family::application;
    }
  }
  return Family::none;
}

}  // namespace

bool is_uuid_text(std::string_view text) { return uuid::is_uuid(text); }

std::optional<UrlParts> parse_url(std::string_view url) {
  UrlParts parts;
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) {
    return std::nullopt;
  }
  for (char c : url.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  parts.scheme = lower(url.substr(0, colon));
  const bool special = is_special(parts.scheme);
  std::string_view rest = url.substr(colon + 1);
  // Fragment and query go before the authority is read, so an '@' or ':' inside them cannot pass
  // for credentials or a port. When the mark is absent, find gives npos and substr keeps the whole
  // text.
  rest = rest.substr(0, rest.find('#'));
  rest = rest.substr(0, rest.find('?'));

  // Browsers treat a backslash as a slash in special schemes. Without this, "http:\\host\x" would
  // be split differently here than by the page engine.
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    rest.remove_prefix(2);
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    parts.path = std::string(rest.substr(end));

    // The last '@' ends the credentials: "a@b@localhost" gives user name "a@b" and host
    // "localhost", not host "b@localhost".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      const auto split = userinfo.find(':');
      parts.username = std::string(userinfo.substr(0, split));
      if (split != std::string_view::npos && split + 1 < userinfo.size()) {
        parts.password = std::string(userinfo.substr(split + 1));
      }
      authority.remove_prefix(at + 1);
    }

    std::string_view host = authority;
    std::string_view port_text;
    bool has_port = false;
    // A bracketed IPv6 host holds colons of its own, so the port is looked for only after the
    // bracket: "[::1]:8080" gives host "[::1]" and port 8080.
    if (!authority.empty() && authority.front() == '[') {
      const auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      host = authority.substr(0, close + 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return std::nullopt;
        has_port = true;
        port_text = after.substr(1);
      }
    } else if (const auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
      host = authority.substr(0, port_colon);
      has_port = true;
      port_text = authority.substr(port_colon + 1);
    }
    // A colon with no digits after it, as in "localhost:", counts as no port.
    if (has_port && !port_text.empty()) {
      unsigned long value = 0;
      for (char c : port_text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // Checked after each digit, so value never exceeds 655359 and a long run of digits cannot
        // overflow it.
        if (value > 65535) return std::nullopt;
      }
      const auto port = static_cast<std::uint16_t>(value);
      if (default_port(parts.scheme) != port) parts.port = port;
    }
    if (special && parts.scheme != "file" && host.empty()) return std::nullopt;
    parts.host = special ? lower(host) : std::string(host);
  } else {
    // Without "//" no host is set. Other schemes, such as "data:", still parse, but
    // is_allowed_local_origin then refuses them for the missing host.
    if (special && parts.scheme != "file") return std::nullopt;
    parts.path = std::string(rest);
  }
  return parts;
}

bool is_allowed_local_origin(std::string_view label, std::string_view scheme, std::optional<std::string_view> host,
                             std::optional<std::uint16_t> port) {
  if (port) return false;
  if (!host) return false;
  // Deliberately narrower: only our own schemes are admitted, not http(s) local hosts, as they are the sole way our
  // pages are served.
  switch (family_of(label)) {
    // Both comparisons are exact. The scheme arrives in lower case from parse_url, but a
    // non-special scheme keeps its host as written, so "LOCALHOST" does not match.
    case Family::application: return scheme == desktop::asset_scheme && *host == "localhost";
    case Family::catalog: return scheme == catalog_scheme && *host == "localhost";
    case Family::none: return false;
  }
  return false;
}

bool is_allowed_navigation(std::string_view label, std::string_view url) {
  const auto parts = parse_url(url);
  if (!parts) return false;
  std::optional<std::string_view> host;
  // A view into parts, which must stay alive until the origin check below returns.
  if (parts->host) host = *parts->host;
  if (!is_allowed_local_origin(label, parts->scheme, host, parts->port)) return false;
  return parts->username.empty() && !parts->password;
}

bool is_page_download(std::string_view label, std::string_view page_url, std::string_view url) {
  if (!is_allowed_navigation(label, page_url)) return false;
  if (url.starts_with("data:")) return true;
  // "blob:" then the origin that made it and a path of one UUID: "blob:app://localhost/{uuid}".
  if (!url.starts_with("blob:")) return false;
  const std::string_view inner = url.substr(5);
  const auto parts = parse_url(inner);
  // The path keeps its leading slash, so it is skipped before the UUID test; the size test refuses
  // a path that is empty or just "/". Running the navigation rule on the inner URL ties the blob
  // to the label's own origin.
  return parts && is_allowed_navigation(label, inner) && parts->path.size() > 1 &&
         is_uuid_text(std::string_view(parts->path).substr(1));
}

void verify_caller_origin(std::string_view label, const std::optional<std::string>& page_url) {
  // Parsing is tried here first only to choose the message: an unreadable URL is an invalid
  // window, a readable but foreign one a refused origin.
  if (!page_url || page_url->empty() || !parse_url(*page_url)) throw Failure(std::string(invalid_window));
  if (!is_allowed_navigation(label, *page_url)) throw Failure(std::string(origin_refused));
}

void verify_caller_origin(const desktop::CommandCall& call) {
  verify_caller_origin(call.window_label(), std::optional<std::string>(call.page_url()));
}

void require_main_window(std::string_view label) {
  if (label != "main") throw Failure(std::string(main_window_only));
}

}  // namespace vexul::command_origin
