#pragma once

// Mass markup updates: the plan of what a new store markup would do to the catalogue, the
// set-based repricing once the cloud has confirmed it (two statements over the whole catalogue,
// skipping every product whose cost cannot be priced), and the history of the establishment's
// mass updates, merged from this computer's requests and the copy fetched from the cloud. Runs on
// the caller's connection and transaction under the database gate; refusals are Failure, database
// failures sqlite::Error.

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vexul::pricing_mass {

// At most this many history entries are kept and listed.
inline constexpr std::size_t history_limit = 30;

// The plan of markup `next` (`RepriceCandidates`): {revision, current, next, affected, preserved,
// invalid_cost, mode_missing, examples (up to five {id, name, before, after} by id)}. "Custo/markup
// inválido" above 100000; "Há produtos cujo preço ultrapassaria o limite permitido." when any new
// price would pass the limit; a stored preference that does not read gives its message. Reads only.
nlohmann::json compute_markup_reprice_candidates(sqlite::Connection& db, std::string_view store, std::uint64_t next);

// The stored markup applied to every linked product with a usable cost, the linked cache documents
// brought to their catalogue prices, and one audit row for `operation` (kept when already there)
// with the plan's examples. Answers how many catalogue prices changed.
std::uint64_t apply_mass_markup_reprice(sqlite::Connection& db, std::string_view store, std::string_view operation,
                                        const nlohmann::json& before_document);

// Up to 30 `MarkupOperation` entries, newest first: this computer's mass requests (their outbox
// state and audit counts), then the fetched ones not already listed, sorted by `created_at`.
std::vector<nlohmann::json> list_markup_operations(sqlite::Connection& db, std::string_view store);

// The fetched history as stored: its pricing revision and its entries; none when nothing is stored.
struct RemoteHistory {
  std::int64_t revision = 0;
  std::vector<nlohmann::json> entries;
};
std::optional<RemoteHistory> read_remote_pricing_history(sqlite::Connection& db, std::string_view store);

// True when no history is stored or it was fetched at a lower pricing revision than `revision`.
bool remote_pricing_history_is_stale(sqlite::Connection& db, std::string_view store, std::int64_t revision);

// The answer of `vexul_store_markup_history_v1` checked ("Histórico de outro estabelecimento",
// "Histórico de markup inválido") and stored under `revision`, never over a newer one.
void store_remote_pricing_history(sqlite::Connection& db, std::string_view store, std::int64_t revision,
                                  const nlohmann::json& answer);

}  // namespace vexul::pricing_mass
