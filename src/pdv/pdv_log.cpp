/*
 * Writes the rows that accompany a committed command: its log entry, stock movements, head and the
 * order's cash link. Stock is handled as the difference between two documents, each first reduced
 * to one total per product. The functions open no transaction and do not check revisions, so they
 * rely on the commit having done both.
 */
#include "pdv/pdv_log.h"

#include "cash/cash_overview.h"
#include "documents/document_helpers.h"
#include "storage/outbox.h"
#include "support/failure.h"
#include "support/json_numbers.h"

#include <set>

namespace vexul::pdv_operations {

using document::Document;

void write_log_row(sqlite::Connection& db, const LogRow& row) {
  // Store and operation are passed to the insert separately from the columns. A missing sale
  // payload is stored as null, not as empty text.
  outbox::Row columns = {{"terminal_id", row.terminal},
                         {"operator_id", row.operator_id},
                         {"entity_kind", row.kind},
                         {"entity_id", row.entity},
                         {"expected_revision", row.expected_revision},
                         {"action", row.action},
                         {"before_document", row.before_document},
                         {"after_document", row.after_document},
                         {"sale_payload", row.sale_payload ? outbox::Value(*row.sale_payload) : outbox::Value(nullptr)},
                         {"created_at", row.created_at}};
  outbox::insert(db, outbox::pdv_operations, row.store, row.operation, columns);
}

std::map<std::string, std::int64_t> stock_quantities_by_product(const Document& document) {
  std::map<std::string, std::int64_t> quantities;
  for (const auto& item : document.items) {
    if (item.no_stock_control) continue;
    // Lines of the same product add up: 1500 and 500 milliunits give one total of 2000. A product
    // seen for the first time starts at 0, and a sum that overflows is refused.
    const auto sum = json_numbers::checked_add(quantities[item.product_id], item.quantity_milliunits);
    if (!sum) throw document_helpers::quantity_invalid_error();
    quantities[item.product_id] = *sum;
  }
  return quantities;
}

void write_stock_rows(sqlite::Connection& db, std::string_view store, std::string_view operation,
                      const Document* old_quantities, const Document* new_quantities) {
  using Quantities = std::map<std::string, std::int64_t>;
  // A missing document counts as no quantities at all, so without a new document everything is
  // given back, and without an old one everything is taken.
  const Quantities before = old_quantities ? stock_quantities_by_product(*old_quantities) : Quantities{};
  const Quantities after = new_quantities ? stock_quantities_by_product(*new_quantities) : Quantities{};
  // The union of both sides is needed: a product removed from the document appears only in the old
  // totals, and an added one only in the new.
  std::set<std::string> products;
  document_helpers::extend_id_set(products, before);
  document_helpers::extend_id_set(products, after);
  auto insert = db.prepare(
      "INSERT INTO pdv_stock_movements(establishment_id,operation_id,product_id,delta_milliunits) VALUES(?1,?2,?3,?4)");
  for (const auto& product : products) {
    const auto old_total = before.contains(product) ? before.at(product) : 0;
    const auto new_total = after.contains(product) ? after.at(product) : 0;
    // Positive values return stock and negative ones take it: 3000 before and 1000 after gives
    // +2000, while a new product with 2000 gives -2000.
    const auto delta = json_numbers::checked_sub(old_total, new_total);
    if (!delta) throw document_helpers::quantity_invalid_error();
    if (*delta == 0) continue;
    insert.bind_all(store, operation, product, *delta);
    insert.run();
    // The statement is prepared once for all products and must be reset before its next values can
    // be bound.
    insert.reset();
  }
}

// An existing head is replaced whatever its revision, so calling this without the commit's earlier
// check could move a head backwards.
void write_head(sqlite::Connection& db, std::string_view store, std::string_view kind, std::string_view entity,
                std::int64_t revision, std::string_view document_text) {
  db.prepare(
        "INSERT INTO pdv_heads(establishment_id,entity_kind,entity_id,revision,document) VALUES(?1,?2,?3,?4,?5) ON "
        "CONFLICT(establishment_id,entity_kind,entity_id) DO UPDATE SET revision=excluded.revision,"
        "document=excluded.document")
      .bind_all(store, kind, entity, revision, document_text)
      .run();
}

void link_order_to_cash_session(sqlite::Connection& db, std::string_view store, std::string_view order,
                                std::string_view operation) {
  auto linked = db.prepare("SELECT EXISTS(SELECT 1 FROM order_cash_links WHERE establishment_id=?1 AND order_id=?2)");
  linked.bind_all(store, order);
  linked.step();
  if (linked.column_int64(0) != 0) return;
  nlohmann::json session;
  try {
    session = cash::require_open_cash_session(db, store);
  } catch (const Failure& failure) {
    // A closed cash is recognised by its exact text, because an order may be saved without one.
    // Any other refusal is rethrown and stops the commit.
    if (std::string_view(failure.what()) == cash::cash_closed) return;  // the order stays unlinked
    throw;
  }
  const auto id = session.find("id");
  if (id == session.end() || !id->is_string()) throw Failure("Caixa inválido");
  db.prepare("INSERT INTO order_cash_links(establishment_id,order_id,session_id,operation_id) VALUES(?1,?2,?3,?4)")
      .bind_all(store, order, id->get<std::string>(), operation)
      .run();
}

Document parse_stored_document(std::string_view text) { return document::stored_document_from_text(text); }

}  // namespace vexul::pdv_operations
