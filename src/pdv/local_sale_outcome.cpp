/*
 * Settles a local sale once the cloud has accepted it. The products named by the receipts must be
 * the ones in the sale's recorded stock movements, and only then are receipts stored and the
 * outbox, sale and sync control rows turned to synced. Quantities and earlier receipts are
 * compared product by product while rows are already going in, so a throw can follow some writes,
 * and undoing them rests on the caller's transaction.
 */
#include "pdv/local_sale_outcome.h"

#include "support/failure.h"
#include "support/single_row.h"

#include <algorithm>
#include <vector>

namespace vexul::offline_sales {

namespace {

using sqlite::Flag;
using sqlite::Integer;
using sqlite::RowQuery;

// The first EXISTS is needed because NOT EXISTS also holds for a sale with no items at all, which
// would then pass as one that skips stock.
inline constexpr RowQuery<2, Flag> query_items_all_skip_stock{
    "SELECT EXISTS(SELECT 1 FROM local_sale_items WHERE establishment_id=?1 AND sale_id=?2) AND NOT EXISTS(SELECT 1 "
    "FROM local_sale_items WHERE establishment_id=?1 AND sale_id=?2 AND no_stock_control=0)"};
inline constexpr RowQuery<3, Integer> query_movement_delta{
    "SELECT delta_milliunits FROM local_stock_movements WHERE establishment_id=?1 AND sale_id=?2 AND product_id=?3"};
inline constexpr RowQuery<3, Integer> query_stored_receipt_version{
    "SELECT applied_version FROM local_stock_receipts WHERE establishment_id=?1 AND operation_id=?2 AND product_id=?3"};

constexpr const char* incomplete = "Recibo de estoque incompleto";

}  // namespace

void apply_local_sale_receipt(sqlite::Connection& db, std::string_view store, std::string_view sale,
                              std::span<const StockProof> receipts) {
  std::vector<std::string> moved;
  {
    auto read = db.prepare(
        "SELECT product_id FROM local_stock_movements WHERE establishment_id=?1 AND sale_id=?2 ORDER BY product_id");
    read.bind_all(store, sale);
    while (read.step()) moved.push_back(read.column_text(0));
  }
  std::vector<std::string> received;
  for (const auto& receipt : receipts) received.push_back(receipt.product_id);
  // Sorted to line up with the ORDER BY above, so one comparison finds missing, extra and repeated
  // products: for movements A and B, receipts B, A match, while A, A do not.
  std::sort(received.begin(), received.end());
  const bool all_skip_stock = sqlite::read_single_row(db, query_items_all_skip_stock, store, sale);
  // Without movements the sale passes only with no receipts and items that all skip stock; the
  // loops below then do nothing.
  if ((moved.empty() && !all_skip_stock) || received != moved) throw Failure(incomplete);
  for (const auto& receipt : receipts) {
    if (receipt.version < 1 || receipt.delta_milliunits >= 0) throw Failure(incomplete);
  }
  auto insert = db.prepare(
      "INSERT OR IGNORE INTO local_stock_receipts(establishment_id,operation_id,product_id,applied_version,"
      "delta_milliunits) VALUES(?1,?2,?3,?4,?5)");
  for (const auto& receipt : receipts) {
    if (sqlite::read_single_row(db, query_movement_delta, store, sale, receipt.product_id) !=
        receipt.delta_milliunits) {
      throw Failure("Recibo de quantidade divergente");
    }
    // OR IGNORE would drop a conflicting row silently, so a differing version has to be caught
    // before the insert.
    const auto stored = sqlite::read_optional_row(db, query_stored_receipt_version, store, sale, receipt.product_id);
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
  // Counts the rows of the outbox update just above, so no other write may come between them.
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
}

}  // namespace vexul::offline_sales
