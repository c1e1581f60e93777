#pragma once

// The PDV operation log and what goes with each entry: the log row of a committed command, the net
// stock rows it implies per product, the entity's head at its new revision and the cash session an
// order was first saved in. Only the commit writes these, inside its one transaction, on the
// caller's connection; database failures throw sqlite::Error.

#include "documents/document.h"
#include "support/sqlite.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::pdv_operations {

// One committed command as its log row keeps it. The push columns take their defaults.
struct LogRow {
  std::string store;
  std::string operation;  // as sent
  std::string terminal;
  std::string operator_id;
  std::string kind;
  std::string entity;  // as sent
  std::int64_t expected_revision = 0;
  std::string action;
  std::string before_document;  // {"document": previous or null, "intent": ...}, keys in byte order
  std::string after_document;   // the committed document, stored form
  std::optional<std::string> sale_payload;
  std::string created_at;  // from the command's clock, whole seconds
};

void write_log_row(sqlite::Connection& db, const LogRow& row);

// Stock-controlled quantity per product id (byte order); lines without stock control are left out.
std::map<std::string, std::int64_t> stock_quantities_by_product(const document::Document& document);

// One row per product whose quantity changed, delta = old − new (either document may be none).
void write_stock_rows(sqlite::Connection& db, std::string_view store, std::string_view operation,
                      const document::Document* old_quantities, const document::Document* new_quantities);

// The head of (kind, entity) at `revision`, inserted or replaced: the commit has already checked
// the stored revision inside the same transaction.
// `document_text` is the head's document as document_to_json_text writes it.
void write_head(sqlite::Connection& db, std::string_view store, std::string_view kind, std::string_view entity,
                std::int64_t revision, std::string_view document_text);

// The first link of an order to the cash session open now; nothing when the order has one or no
// session is open. Refusals: the open session's own (the review text), "Caixa inválido".
void link_order_to_cash_session(sqlite::Connection& db, std::string_view store, std::string_view order,
                                std::string_view operation);

// A stored document text; "Registro local inválido" when it cannot be read.
document::Document parse_stored_document(std::string_view text);

}  // namespace vexul::pdv_operations
