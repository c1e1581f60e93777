#pragma once

// The commercial numbers the cloud gives sales and orders, kept as a local copy that only grows:
// the read of one document's number, the storing of one pulled page, and the numbers step of the
// sync run that pulls the whole numbering, kinds "sale" then "order", on every run.

#include "access/local_session.h"
#include "documents/cloud_rows.h"
#include "storage/database_gate.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vexul::commercial_numbers {

inline constexpr std::string_view numbers_page_procedure = "vexul_document_numbers_page_v1";
inline constexpr int page_size = 200;

// The stored number of (kind, entity), none without one; the arguments are not checked. Throws
// sqlite::Error.
std::optional<std::int64_t> read_commercial_number(sqlite::Connection& db, std::string_view store,
                                                   std::string_view kind, std::string_view entity);

// Every stored number of `kind` in `store`, by entity id, in no order. Throws sqlite::Error.
std::vector<std::pair<std::string, std::int64_t>> read_commercial_numbers(sqlite::Connection& db,
                                                                          std::string_view store,
                                                                          std::string_view kind);

// Stores or verifies every row of a page in one transaction of its own, or keeps none of it.
// Refusals: "Tipo de numeração inválido", "Identidade de numeração inválida", "Número comercial
// inválido", "Número comercial divergente", "Colisão de número comercial", database texts.
void store_commercial_numbers(sqlite::Connection& db, std::string_view store, std::string_view kind,
                              std::span<const cloud_rows::NumberRow> rows);

// The remote call of the sync run: procedure name and parameters to the answer's JSON value, or a
// Failure with the call's text.
using CallCloud = std::function<nlohmann::json(std::string_view procedure, nlohmann::json parameters)>;

struct NumbersStep {
  sqlite::Connection& db;  // the establishment's database, used only while the gate is held
  database_gate::DatabaseGate& gate;
  local_session::SessionLock& sessions;
  const local_session::LocalSession& snapshot;  // the session the run began with
  std::string_view store;
  CallCloud call_cloud;
  std::function<void()> between_pages;  // the run's time slice; its Failure ends the step
  std::function<void()> page_stored;    // progress "numbers"
};

// Pulls every page of both kinds from the zero cursor, `_limit` 200, the remote call made without
// the gate. Ends with the first Failure: the slice's, "Sessão encerrada ou operador alterado", the
// call's, "Numeração comercial inválida", "Cursor de numeração inválido", "Banco indisponível",
// the store's. Pages stored before a failure stay stored.
void pull_commercial_numbers(const NumbersStep& step);

}  // namespace vexul::commercial_numbers
