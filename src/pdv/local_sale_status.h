#pragma once

// Where each local sale of this terminal stands: the list the sale status, the offline-sale push
// and exclusion commands answer, the sale read model starts from and the sync run's closing
// summary counts; and the exclusion of chosen sales from sending, for good, with a reason. Neither
// checks the session or permissions; their callers do.

#include "support/json_read.h"
#include "support/sqlite.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vexul::offline_sales {

// One listed sale; `status` is its display state ("pending", "syncing", "synced", "conflict",
// "error", "excluded"), `error_code` the sync control's last error, else the sale's own code.
struct LocalSaleStatus {
  std::string id;
  std::string status;
  std::int64_t total_cents = 0;
  std::string created_at;
  std::optional<std::string> error_code;
  bool excluded = false;
  bool operator==(const LocalSaleStatus&) const = default;
};

constexpr auto json_record(std::type_identity<LocalSaleStatus>) {
  using namespace json_read;
  using R = LocalSaleStatus;
  return record<R>("LocalSaleStatus", field<&R::id>("id"), field<&R::status>("status"),
                   field<&R::total_cents>("total_cents"), field<&R::created_at>("created_at"),
                   field<&R::error_code>("error_code", Presence::nullable), field<&R::excluded>("excluded"));
}

// This computer's terminal id, whose local sales of the store are listed. Failure "Terminal
// inválido" when it cannot be read or is no UUID, "Terminal não autorizado" unless exactly one
// unrevoked binding ties it to the store, or the database's text.
std::string listing_terminal(sqlite::Connection& db, std::string_view store);

// This terminal's local sales of the store, newest `created_at` first, then greatest id; a sale
// without its sync control row is not listed. The refusals of listing_terminal, or the database's
// text.
std::vector<LocalSaleStatus> list_terminal_local_sales(sqlite::Connection& db, std::string_view store);

// Excludes every sale of the selection from sending, or none (one transaction of its own): each
// becomes "excluded" with the administrator, the time and the trimmed reason; its rows stay. A
// sale that is synced or being sent, of another terminal or store, unknown, or carried by an
// order's or quote's conversion (it travels with that operation) cannot be excluded. Refusals in
// order: "Administrador inválido", "Seleção inválida" (0 or more than 100 ids, a blank reason or
// one over 200 characters), "Terminal inválido", per id "Identificador inválido", "Venda não pode
// ser excluída"; database failures as Failures with their text.
void exclude_local_sales(sqlite::Connection& db, std::string_view store, std::span<const std::string> operations,
                         std::string_view administrator, std::string_view reason);

}  // namespace vexul::offline_sales
