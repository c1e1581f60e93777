/*
 * Builds the server's settings in layers: the defaults of the struct, paths derived from the
 * settings file's folder, then what the JSON file gives. `load_settings` reads the members first
 * and checks ranges afterwards, throwing at the first problem with the file's name in the message.
 * Some defaults depend on other settings and are worked out once those are known.
 * `resolve_sql_folder` runs on the finished settings and searches for a folder when none was set.
 */
#include "vexul_cloud/settings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace vexul::cloud_server {

namespace {

using nlohmann::json;

// Returns the exception instead of throwing it, so the `throw` stands at each call and the
// compiler sees that the path ends there.
std::runtime_error bad(const std::filesystem::path& file, const std::string& what) {
  return std::runtime_error("settings " + file.string() + ": " + what);
}

// A missing or null member leaves `target` as it was, which is how defaults survive; so the
// default must be in place before the call. Ranges are left to `load_settings`.
template <typename T>
void read_member(const json& doc, const char* name, T& target, const std::filesystem::path& file) {
  auto found = doc.find(name);
  if (found == doc.end() || found->is_null()) return;
  try {
    target = found->get<T>();
  } catch (const json::exception&) {
    throw bad(file, std::string("\"") + name + "\" has the wrong type");
  }
}

// With the file at /srv/data/settings.json, "certs/a.crt" becomes /srv/data/certs/a.crt, while an
// absolute path is taken as it is.
void read_path(const json& doc, const char* name, std::filesystem::path& target, const std::filesystem::path& file) {
  std::string text;
  read_member(doc, name, text, file);
  if (!text.empty()) target = text;
  if (target.is_relative()) target = file.parent_path() / target;
}

}  // namespace

// Touches no file. The path is made absolute first, against the current working directory, so the
// paths built from it stay valid if that directory changes later.
Settings default_settings(const std::filesystem::path& file) {
  Settings s;
  s.file = std::filesystem::absolute(file);
  const auto dir = s.file.parent_path();
  s.tls_certificate = dir / "tls/server.crt";
  s.tls_key = dir / "tls/server.key";
  s.ca_certificate = dir / "tls/ca.crt";
  s.ca_key = dir / "tls/ca.key";
  s.jwt_secret_file = dir / "secrets/jwt_secret";
  s.publishable_key_file = dir / "publishable_key";
  s.mail_folder = dir / "mail";
  return s;
}

Settings load_settings(const std::filesystem::path& file) {
  Settings s = default_settings(file);
  std::ifstream in(s.file, std::ios::binary);
  if (!in) throw bad(s.file, "cannot be read");
  // With exceptions turned off, malformed JSON gives a discarded value, so it meets the same error
  // as a document that is not an object.
  json doc = json::parse(in, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) throw bad(s.file, "is not a JSON object");
  read_member(doc, "listen_address", s.listen_address, s.file);
  read_member(doc, "port", s.port, s.file);
  read_member(doc, "host_names", s.host_names, s.file);
  read_member(doc, "public_url", s.public_url, s.file);
  read_member(doc, "database", s.database, s.file);
  // Relative to the settings file unless given: the defaults above are already absolute.
  const std::pair<const char*, std::filesystem::path*> paths[] = {
      {"tls_certificate", &s.tls_certificate}, {"tls_key", &s.tls_key},
      {"ca_certificate", &s.ca_certificate},   {"ca_key", &s.ca_key},
      {"jwt_secret_file", &s.jwt_secret_file}, {"publishable_key_file", &s.publishable_key_file},
      {"mail_folder", &s.mail_folder}};
  // Each pair ties a member's name to the field it fills; a new path setting needs its default in
  // `default_settings` and its line in this table.
  for (const auto& [name, target] : paths) read_path(doc, name, *target, s.file);
  // The field stays unset unless given, because `resolve_sql_folder` takes an unset one as leave
  // to search.
  if (doc.contains("sql_folder") && !doc["sql_folder"].is_null()) {
    std::filesystem::path sql;
    read_path(doc, "sql_folder", sql, s.file);
    s.sql_folder = sql;
  }
  read_member(doc, "access_token_seconds", s.access_token_seconds, s.file);
  read_member(doc, "minimum_password_length", s.minimum_password_length, s.file);
  read_member(doc, "max_body_bytes", s.max_body_bytes, s.file);
  read_member(doc, "threads", s.threads, s.file);
  read_member(doc, "database_connections", s.database_connections, s.file);
  read_member(doc, "front_role", s.front_role, s.file);
  read_member(doc, "argon2_memory_kib", s.argon2_memory_kib, s.file);
  read_member(doc, "argon2_iterations", s.argon2_iterations, s.file);
  read_member(doc, "redirect_allow_list", s.redirect_allow_list, s.file);
  read_member(doc, "central_signature_label", s.central_signature_label, s.file);
  s.auto_confirm = is_loopback_address(s.listen_address);
  read_member(doc, "auto_confirm", s.auto_confirm, s.file);
  read_member(doc, "allow_signup", s.allow_signup, s.file);
  read_member(doc, "auth_limit_window_seconds", s.auth_limit_window_seconds, s.file);
  const std::pair<const char*, int*> limits[] = {{"sign_in_failures_per_address", &s.sign_in_failures_per_address},
                                                 {"sign_in_failures_per_account", &s.sign_in_failures_per_account},
                                                 {"sign_ups_per_address", &s.sign_ups_per_address},
                                                 {"sign_ups_per_account", &s.sign_ups_per_account},
                                                 {"recoveries_per_address", &s.recoveries_per_address},
                                                 {"recoveries_per_account", &s.recoveries_per_account},
                                                 {"password_checks_at_once", &s.password_checks_at_once}};
  // 0 passes because it has a meaning of its own for these settings; a negative number has none.
  for (const auto& [name, target] : limits) {
    read_member(doc, name, *target, s.file);
    if (*target < 0) throw bad(s.file, std::string("\"") + name + "\" must be 0 or more");
  }
  read_member(doc, "refresh_token_reuse_seconds", s.refresh_token_reuse_seconds, s.file);
  // The window must last at least a second even when the limits themselves are 0; 86400 seconds is
  // one day.
  if (s.auth_limit_window_seconds < 1 || s.auth_limit_window_seconds > 86400) {
    throw bad(s.file, "\"auth_limit_window_seconds\" must be between 1 and 86400");
  }
  if (s.refresh_token_reuse_seconds < 0 || s.refresh_token_reuse_seconds > 3600) {
    throw bad(s.file, "\"refresh_token_reuse_seconds\" must be between 0 and 3600");
  }
  read_member(doc, "request_head_seconds", s.request_head_seconds, s.file);
  read_member(doc, "keep_alive_seconds", s.keep_alive_seconds, s.file);
  read_member(doc, "transfer_idle_seconds", s.transfer_idle_seconds, s.file);
  read_member(doc, "max_connections_per_address", s.max_connections_per_address, s.file);
  // The one setting without a usable default: a file holding just "database" loads.
  if (s.database.empty()) throw bad(s.file, "\"database\" (a libpq connection string) is required");
  if (s.port < 0 || s.port > 65535) throw bad(s.file, "\"port\" is out of range");
  if (s.access_token_seconds < 60 || s.access_token_seconds > 86400) {
    throw bad(s.file, "\"access_token_seconds\" must be between 60 and 86400");
  }
  if (s.threads < 1 || s.threads > 256) throw bad(s.file, "\"threads\" must be between 1 and 256");
  if (s.database_connections < 0 || s.database_connections > 256) {
    throw bad(s.file, "\"database_connections\" must be between 0 (as many as the cores) and 256");
  }
  if (s.minimum_password_length < 6) throw bad(s.file, "\"minimum_password_length\" must be at least 6");
  const auto& label = s.central_signature_label;
  // Accepts codes 33 to 126, so no space, control character or DEL. Bytes of a multi-byte UTF-8
  // character fail whether `char` is signed or not: they are negative, or above 126.
  if (label.size() != 21 || !std::all_of(label.begin(), label.end(), [](char c) { return c > ' ' && c < 127; })) {
    throw bad(s.file, "\"central_signature_label\" must be 21 visible ASCII characters");
  }
  if (s.request_head_seconds < 1 || s.request_head_seconds > 10) {
    throw bad(s.file, "\"request_head_seconds\" must be between 1 and 10");
  }
  if (s.keep_alive_seconds < 1 || s.keep_alive_seconds > 300) {
    throw bad(s.file, "\"keep_alive_seconds\" must be between 1 and 300");
  }
  if (s.transfer_idle_seconds < 1 || s.transfer_idle_seconds > 300) {
    throw bad(s.file, "\"transfer_idle_seconds\" must be between 1 and 300");
  }
  if (s.max_connections_per_address < 1 || s.max_connections_per_address > 100000) {
    throw bad(s.file, "\"max_connections_per_address\" must be between 1 and 100000");
  }
  if (s.argon2_memory_kib < 8 || s.argon2_iterations < 1) throw bad(s.file, "argon2 cost too low");
  if (s.public_url.empty()) {
    const std::string host = s.host_names.empty() ? std::string("127.0.0.1") : s.host_names.front();
    s.public_url = "https://" + host + ":" + std::to_string(s.port);
  }
  while (!s.public_url.empty() && s.public_url.back() == '/') s.public_url.pop_back();
  return s;
}

// Compares text and resolves nothing: any address beginning with "127." counts, and another host
// name does not, even if it leads to this machine. `load_settings` rests the default of
// `auto_confirm` on this.
bool is_loopback_address(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address == "[::1]" || address == "localhost";
}

std::filesystem::path resolve_sql_folder(const Settings& settings, const std::filesystem::path& executable) {
  // A folder set by the operator is returned without a look at whether it exists, so a mistake
  // there does not fall back silently to another folder.
  if (settings.sql_folder) return *settings.sql_folder;
  std::error_code ec;
  // Symbolic links are resolved first, so a link to the executable still leads to the real
  // installation: /opt/app/bin/server gives /opt/app/share/vexul-cloud/sql.
  const auto installed = std::filesystem::weakly_canonical(executable, ec).parent_path() / "../share/vexul-cloud/sql";
  // The `migrations` folder inside is asked for, so a share folder without it is passed over. A
  // failed path resolution also falls through to the source tree's folder, fixed at build time.
  if (!ec && std::filesystem::is_directory(installed / "migrations")) return installed.lexically_normal();
  return VEXUL_CLOUD_SOURCE_SQL;
}

}  // namespace vexul::cloud_server
