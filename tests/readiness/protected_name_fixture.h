#pragma once

// A legacy administrator's own record, as the cloud holds it and as this computer keeps it, and
// the pending renames of it that the cloud refused for the protected identity: the rows a
// protected-name review is about.

#include "access/operational.h"
#include "access/operational_store.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace vexul::testing {

// The operator's record: an active legacy administrator holding all thirteen grants.
inline nlohmann::json legacy_admin_record(const std::string& id, std::int64_t revision = 3) {
  nlohmann::json permissions = nlohmann::json::object();
  for (std::string_view key : operational::permission_keys) permissions[std::string(key)] = true;
  permissions["reports.read"] = false;
  return {{"kind", "user"},
          {"id", id},
          {"revision", revision},
          {"document",
           {{"name", "Administrador"},
            {"login", "admin@loja.com"},
            {"role", "admin"},
            {"active", true},
            {"legacy", true},
            {"permissions", permissions}}}};
}

// This computer's copy of the record (revision and document).
inline void keep_local_user(sqlite::Connection& db, const std::string& store, const nlohmann::json& record) {
  db.prepare(
        "INSERT INTO operational_records(establishment_id,kind,id,revision,document) VALUES(?1,'user',?2,?3,?4) "
        "ON CONFLICT(establishment_id,kind,id) DO UPDATE SET revision=excluded.revision,document=excluded.document")
      .bind_all(store, record["id"].get<std::string>(), record["revision"].get<std::int64_t>(),
                operational::canonical_text(record["document"]))
      .run();
}

// The changed document of a rename of `record`: the same members, another name.
inline nlohmann::json renamed(const nlohmann::json& record, const std::string& name = "Ana Souza") {
  nlohmann::json document = record["document"];
  document["name"] = name;
  return document;
}

// A pending change of the operator's own record, made by that operator on `terminal` against the
// record's revision, with the cloud's refusal `last_error`; its event as the save stores it.
inline void queue_own_change(sqlite::Connection& db, const std::string& store, const std::string& operation,
                             const nlohmann::json& record, const std::string& terminal, const nlohmann::json& document,
                             const std::optional<std::string>& last_error = "operational_blocked_identity") {
  const std::string actor = record["id"];
  const std::int64_t revision = record["revision"];
  const auto event = operational::operational_event(actor, "user", actor, revision, document);
  db.prepare(
        "INSERT INTO operational_outbox(establishment_id,operation,operator,terminal,kind,entity,expected_revision,"
        "document,last_error) VALUES(?1,?2,?3,?4,'user',?3,?5,?6,?7)")
      .bind_all(store, operation, actor, terminal, revision, operational::canonical_text(event), last_error)
      .run();
}

}  // namespace vexul::testing
