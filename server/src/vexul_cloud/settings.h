#pragma once

// The server's settings, read from one JSON file. Every path is taken relative to the folder of
// that file, so a data folder can be moved whole.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vexul::cloud_server {

struct Settings {
  std::filesystem::path file;  // the settings file itself
  std::string listen_address = "127.0.0.1";
  int port = 54321;
  // Names the certificate is made for, besides 127.0.0.1 and localhost.
  std::vector<std::string> host_names;
  // The https origin the server is reached at, used in the links of its e-mails and as the
  // tokens' issuer; by default https://<first host name or 127.0.0.1>:<port>.
  std::string public_url;
  std::string database;  // a libpq connection string: the migrations' and the admin commands'
  // The role the front logs in as, on `database` with its user replaced: one with no rights of its
  // own that can only become the API roles (the migration step makes it). Empty: `database`'s user.
  std::string front_role = "authenticator";
  std::filesystem::path tls_certificate;
  std::filesystem::path tls_key;
  std::filesystem::path ca_certificate;
  std::filesystem::path ca_key;
  std::filesystem::path jwt_secret_file;
  std::filesystem::path publishable_key_file;
  std::filesystem::path mail_folder;
  std::optional<std::filesystem::path> sql_folder;
  std::int64_t access_token_seconds = 3600;
  // Sign-ups confirmed at once (no mail to follow); when false a confirmation mail is written. Unset
  // in the file: true only while the server listens on a loopback address.
  bool auto_confirm = true;
  int minimum_password_length = 8;
  // Above the largest support message a terminal sends (13,000,000 bytes with its three images).
  std::size_t max_body_bytes = 16 * 1024 * 1024;
  // Threads that run the routes (their database calls and password checks); a connection holds
  // none while it waits for its client.
  int threads = 64;
  // Transactions at work at once (connections to the database); a request beyond them waits.
  // 0: as many as the cores this process may run on (at least 2), the database being on them too.
  int database_connections = 0;
  // Argon2id cost of new password hashes.
  std::uint32_t argon2_memory_kib = 19456;
  std::uint32_t argon2_iterations = 2;
  // Redirect addresses a verification link may lead to (prefixes).
  std::vector<std::string> redirect_allow_list;
  // The label the terminals' cash-closing signatures begin with (21 visible ASCII characters).
  std::string central_signature_label = "VEXUL-CASH-CLOSING-V1";

  // ---- The auth service facing a network ----
  // Sign-ups by anyone holding the publishable key; off: refused 422 `signup_disabled`.
  bool allow_signup = true;
  // Counted per client address and per account (the e-mail asked about) over the window; past a
  // limit the route answers 429 `over_request_rate_limit` until the window ends. 0: no limit.
  std::int64_t auth_limit_window_seconds = 300;
  int sign_in_failures_per_address = 30;  // wrong passwords and unknown e-mails
  int sign_in_failures_per_account = 10;
  int sign_ups_per_address = 30;
  int sign_ups_per_account = 5;
  int recoveries_per_address = 30;
  int recoveries_per_account = 5;
  // Argon2 hashes and checks at once; 0: as many as the cores this process may run on.
  int password_checks_at_once = 0;
  // A used refresh token offered again within this many seconds (two refreshes at once, the retry
  // of one whose answer was lost) answers the session's current tokens; later, it ends the session.
  std::int64_t refresh_token_reuse_seconds = 10;

  // The front facing a network: how long a connection may take for its TLS handshake and its
  // request head (and, kept alive, for the head of each next request once it begins), how long a
  // kept-alive connection may stay idle, how long a body or an answer may stall, and how many
  // connections one client address may hold open at once (the terminals of a site behind one
  // router share an address).
  int request_head_seconds = 10;
  int keep_alive_seconds = 5;
  int transfer_idle_seconds = 30;
  int max_connections_per_address = 32;
};

// 127.0.0.0/8, ::1 and localhost.
bool is_loopback_address(const std::string& address);

// Reads the file; a missing or malformed file or setting throws std::runtime_error naming it.
Settings load_settings(const std::filesystem::path& file);

// The settings of a file not yet written, as `init` writes them for a given database.
Settings default_settings(const std::filesystem::path& file);

// The SQL folder: the setting, else the installed share/vexul-cloud/sql beside the executable,
// else the source tree's.
std::filesystem::path resolve_sql_folder(const Settings& settings, const std::filesystem::path& executable);

}  // namespace vexul::cloud_server
