#pragma once

// The administration commands, each one transaction as the database owner.

#include <optional>
#include <string>
#include <vector>

#include "vexul_cloud/database.h"

namespace vexul::cloud_server {

struct CreatedStore {
  std::string store_id;
  std::string user_id;
  std::string email;
  std::optional<std::string> generated_password;  // set when none was given
};

// Creates the administrator's account (confirmed) and the store it owns. Throws
// std::runtime_error when the e-mail already has an account or an input is refused (a given
// password shorter than `minimum_password_length`, the setting sign-ups are held to).
CreatedStore create_store(Connection& db, const std::string& name, const std::string& email,
                          const std::optional<std::string>& password, std::uint32_t memory_kib,
                          std::uint32_t iterations, int minimum_password_length = 8);

struct Listed {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};
Listed list_stores(Connection& db);
Listed list_terminals(Connection& db, const std::string& store_id);
// False when the store has no such terminal.
bool revoke_terminal(Connection& db, const std::string& store_id, const std::string& terminal_id);
// Forgets the closing key pinned for the terminal (a reinstalled computer signs with a new one,
// which its next closing command pins); false when none was pinned.
bool forget_closing_key(Connection& db, const std::string& store_id, const std::string& terminal_id);

// Tab-separated, a header line first.
std::string format_listing(const Listed& listed);

}  // namespace vexul::cloud_server
