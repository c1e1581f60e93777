#pragma once

// Who may call a command: the calling window's page must be one of our own pages, under the origin
// its label allows. The navigation guards use the same rule for where a window may go.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::desktop {
class CommandCall;
}

namespace vexul::command_origin {

inline constexpr std::string_view invalid_window = "Janela inválida";
inline constexpr std::string_view origin_refused = "Origem local não autorizada";
inline constexpr std::string_view main_window_only = "Ação permitida somente na janela principal";

// The scheme of the local catalog page.
inline constexpr std::string_view catalog_scheme = "vexul-catalog";

// The parts of a URL the origin rule reads, as a browser's URL parser yields them: scheme lower
// case; for http and https the host lower case and a default port dropped; other schemes keep the
// host as written.
struct UrlParts {
  std::string scheme;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::string username;
  std::optional<std::string> password;
  std::string path;  // without query or fragment
};

// Nothing when the text is not an absolute URL (or its port is not a number up to 65535).
std::optional<UrlParts> parse_url(std::string_view url);

// 32 hex digits, the hyphenated 8-4-4-4-12 form, that form in braces, or after "urn:uuid:".
bool is_uuid_text(std::string_view text);

// True exactly when no port is given, the label belongs to a window family and (scheme, host) is
// that family's own local origin: app://localhost for the application windows,
// vexul-catalog://localhost for the catalog window.
bool is_allowed_local_origin(std::string_view label, std::string_view scheme, std::optional<std::string_view> host,
                             std::optional<std::uint16_t> port);

// The origin rule for a whole URL, with no user name and no password.
bool is_allowed_navigation(std::string_view label, std::string_view url);

// A file the page at `page_url` made itself, to be saved: the page passes the origin rule of
// `label`, and `url` is a `data:` address or a `blob:` address of that page's own origin.
bool is_page_download(std::string_view label, std::string_view page_url, std::string_view url);

// Throws Failure "Janela inválida" (no URL, or one that does not parse) or "Origem local não
// autorizada".
void verify_caller_origin(std::string_view label, const std::optional<std::string>& page_url);
void verify_caller_origin(const desktop::CommandCall& call);

// Throws Failure "Ação permitida somente na janela principal" unless the label is exactly "main".
void require_main_window(std::string_view label);

}  // namespace vexul::command_origin
