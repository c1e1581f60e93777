#include "pdv/local_sale_outcome.h"

#include "support/failure.h"
#include "support/single_row.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace vexul::offline_sales {

namespace {

using sqlite::Flag;
using sqlite::Integer;
using sqlite::RowQuery;
using sqlite::Text;

constexpr std::array<std::string_view, 10> conflict_codes = {
    "stock_conflict",   "price_conflict",   "review_required",   "product_conflict",  "terminal_revoked",
    "operator_revoked", "payload_conflict", "operator_conflict", "discount_conflict", "duplicate_operation"};
constexpr std::array<std::string_view, 3> error_codes = {"payment_conflict", "invalid_payload", "access_denied"};

inline constexpr RowQuery<2, Text> query_outbox_state{
    "SELECT state FROM local_sale_outbox WHERE establishment_id=?1 AND operation_id=?2"};
inline constexpr RowQuery<2, Flag> query_all_items_skip_stock{
    "SELECT EXISTS(SELECT 1 FROM local_sale_items WHERE establishment_id=?1 AND sale_id=?2) AND NOT EXISTS(SELECT 1 "
    "FROM local_sale_items WHERE establishment_id=?1 AND sale_id=?2 AND no_stock_control=0)"};
inline constexpr RowQuery<3, Integer> query_movement_delta{
    "SELECT delta_milliunits FROM local_stock_movements WHERE establishment_id=?1 AND sale_id=?2 AND product_id=?3"};
inline constexpr RowQuery<3, Integer> query_receipt_version{
    "SELECT applied_version FROM local_stock_receipts WHERE establishment_id=?1 AND operation_id=?2 AND "
    "product_id=?3"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& codes, std::string_view code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

void update(sqlite::Connection& db, std::string_view sql, std::string_view store, std::string_view operation,
            std::string_view state, const std::optional<std::string>& code) {
  auto statement = db.prepare(sql);
  statement.bind(1, store).bind(2, operation).bind(3, state).bind(4, code);
  statement.run();
}

std::vector<std::string> movement_products(sqlite::Connection& db, std::string_view store, std::string_view sale) {
  auto rows = db.prepare(
      "SELECT product_id FROM local_stock_movements WHERE establishment_id=?1 AND sale_id=?2 ORDER BY product_id");
  rows.bind_all(store, sale);
  std::vector<std::string> products;
  while (rows.step()) products.push_back(rows.column_text(0));
  return products;
}

}  // namespace

void apply_offline_sale_push_outcome(sqlite::Connection& db, std::string_view store, std::string_view operation,
                                     const LocalSalePushOutcome& outcome) {
  sqlite::errors_as_failure([&] {
    sqlite::Transaction transaction(db);
    const auto state = sqlite::read_optional_row(db, query_outbox_state, store, operation);
    if (!state) throw Failure("Operação desconhecida");
    if (*state == "synced") throw Failure("Operação já confirmada");
    using Kind = LocalSalePushOutcome::Kind;
    if (outcome.kind == Kind::conflict && !listed(conflict_codes, outcome.code)) throw Failure("Conflito inválido");
    if (outcome.kind == Kind::error && !listed(error_codes, outcome.code)) throw Failure("Erro inválido");

    const bool retry = outcome.kind == Kind::retry;
    const std::string_view queue_state = retry ? "pending" : "error";
    const std::string_view display_state = retry ? "pending" : outcome.kind == Kind::conflict ? "conflict" : "error";
    const std::optional<std::string> code = retry ? std::nullopt : std::optional<std::string>(outcome.code);
    update(db,
           "UPDATE local_sale_outbox SET state=?3,last_error=?4,attempts=attempts+1 WHERE establishment_id=?1 AND "
           "operation_id=?2",
           store, operation, queue_state, code);
    update(db, "UPDATE local_sales SET status=?3,error_code=?4,synced_at=NULL WHERE establishment_id=?1 AND id=?2",
           store, operation, queue_state, code);
    update(db,
           "UPDATE local_sale_sync_control SET display_state=?3,lease_until=0,claim_id=NULL,last_error=?4 WHERE "
           "establishment_id=?1 AND operation_id=?2",
           store, operation, display_state, code);
    transaction.commit();
  });
}

void apply_local_sale_receipt(sqlite::Connection& db, std::string_view store, std::string_view sale,
                              std::span<const StockProof> receipts) {
  sqlite::errors_as_failure([&] {
    const std::vector<std::string> moved = movement_products(db, store, sale);
    std::vector<std::string> received;
    for (const auto& receipt : receipts) received.push_back(receipt.product_id);
    std::sort(received.begin(), received.end());
    const bool without_stock = moved.empty() && sqlite::read_single_row(db, query_all_items_skip_stock, store, sale);
    if (!(!moved.empty() || without_stock) || moved != received) throw Failure("Recibo de estoque incompleto");
    for (const auto& receipt : receipts) {
      if (receipt.version < 1 || receipt.delta_milliunits >= 0) throw Failure("Recibo de estoque incompleto");
    }

    auto insert = db.prepare(
        "INSERT OR IGNORE INTO local_stock_receipts(establishment_id,operation_id,product_id,applied_version,"
        "delta_milliunits) VALUES(?1,?2,?3,?4,?5)");
    for (const auto& receipt : receipts) {
      if (sqlite::read_single_row(db, query_movement_delta, store, sale, receipt.product_id) !=
          receipt.delta_milliunits) {
        throw Failure("Recibo de quantidade divergente");
      }
      const auto stored = sqlite::read_optional_row(db, query_receipt_version, store, sale, receipt.product_id);
      if (stored && *stored != receipt.version) throw Failure("Recibo de estoque divergente");
      insert.bind_all(store, sale, receipt.product_id, receipt.version, receipt.delta_milliunits);
      insert.run();
      insert.reset();
    }

    db.prepare(
          "UPDATE local_sale_outbox SET state='synced',last_error=NULL,attempts=attempts+1 WHERE establishment_id=?1 "
          "AND operation_id=?2")
        .bind_all(store, sale)
        .run();
    if (db.changes() != 1) throw Failure("Operação desconhecida");
    db.prepare(
          "UPDATE local_sales SET status='synced',error_code=NULL,synced_at=coalesce(synced_at,strftime('%Y-%m-%dT%H:"
          "%M:%fZ','now')) WHERE establishment_id=?1 AND id=?2")
        .bind_all(store, sale)
        .run();
    db.prepare(
          "UPDATE local_sale_sync_control SET display_state='synced',lease_until=0,claim_id=NULL,receipt_sale_id=?2,"
          "last_error=NULL WHERE establishment_id=?1 AND operation_id=?2")
        .bind_all(store, sale)
        .run();
  });
}

void confirm_offline_sale_receipt(sqlite::Connection& db, std::string_view store, std::string_view operation,
                                  std::span<const StockProof> receipts) {
  sqlite::errors_as_failure([&] {
    sqlite::Transaction transaction(db, sqlite::Transaction::Mode::Immediate);
    apply_local_sale_receipt(db, store, operation, receipts);
    transaction.commit();
  });
}

}  // namespace vexul::offline_sales
