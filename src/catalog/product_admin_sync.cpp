/*
 * Moves product edits between the cloud and this terminal's product cache, catalogue and edit
 * queue. A remote record goes into the cache unless an unsynced edit holds the product, and its
 * stock flag and price then reach the catalogue row. In the other direction, queued edits are read
 * out as events, and the cloud's answer to each event comes back with it to settle the queue entry
 * and record the stock receipt. Only the receipt step opens its own transaction; the other writes
 * join whatever transaction the caller holds.
 */
#include "catalog/product_admin_sync.h"

#include "catalog/pricing.h"
#include "catalog/product_admin_queries.h"
#include "storage/outbox.h"
#include "support/failure.h"
#include "support/json_equal.h"
#include "support/json_numbers.h"
#include "support/json_read.h"
#include "support/json_text.h"
#include "support/uuid.h"

#include <array>
#include <optional>
#include <string>

namespace vexul::product_admin {

namespace {

using nlohmann::json;
namespace queries = catalog::product_admin_queries;

// An equal revision overwrites, so a row received twice is simply written again. With revision 7
// cached, an incoming 7 replaces the document, while an incoming 6 changes no row, which the
// caller detects through db.changes().
constexpr std::string_view store_record_sql =
    "INSERT INTO product_admin_cache VALUES(?1,?2,?3,?4) ON CONFLICT(establishment_id,id) DO UPDATE SET "
    "revision=excluded.revision,document=excluded.document WHERE excluded.revision>=product_admin_cache.revision";
// Without a cached row the inner select gives null, and COALESCE turns that into 0, the same as a
// document that lacks the flag.
constexpr std::string_view copy_stock_flag_sql =
    "UPDATE products SET no_stock_control=COALESCE((SELECT json_extract(document,'$.no_stock_control') FROM "
    "product_admin_cache WHERE establishment_id=?1 AND id=?2),0) WHERE establishment_id=?1 AND id=?2";
// ?12 is the document's `no_stock_control` as JSON text: absent or null clears the flag, as the
// copy from the cached document does.
constexpr std::string_view overlay_sql =
    "UPDATE products SET supplier_code=?3,name=?4,unit=?5,storage_location=?6,status=?7,category_id=?8,barcode=?9,"
    "price_cents=?10,cost_cents=?11,no_stock_control=COALESCE(json_extract(?12,'$'),0) WHERE establishment_id=?1 AND "
    "id=?2";
// What an edit waits for is still on its way; an earlier edit, a sale or a directory entry settled
// in conflict, error or excluded holds nothing, or the edit would wait for ever.
constexpr std::string_view pending_sql =
    "SELECT o.operation,o.operator,o.terminal,o.product,o.expected_revision,o.document FROM product_admin_outbox o "
    "WHERE o.establishment_id=?1 AND o.state='pending' "
    "AND NOT EXISTS(SELECT 1 FROM product_admin_outbox e WHERE e.establishment_id=o.establishment_id AND "
    "e.product=o.product AND e.sequence<o.sequence AND e.state<>'synced') "
    "AND NOT EXISTS(SELECT 1 FROM local_sale_items i JOIN local_sale_sync_control c ON "
    "c.establishment_id=i.establishment_id AND c.operation_id=i.sale_id WHERE i.establishment_id=o.establishment_id "
    "AND i.product_id=o.product AND i.price_override=0 AND c.display_state IN('pending','syncing')) "
    "AND NOT EXISTS(SELECT 1 FROM ux_outbox u WHERE u.establishment_id=o.establishment_id AND u.state='pending' AND "
    "(u.pref_key='supplier:'||json_extract(o.document,'$.fields.supplier_id') OR "
    "u.pref_key='category:'||json_extract(o.document,'$.fields.category_id') OR "
    "u.pref_key='brand:'||json_extract(o.document,'$.fields.brand_id'))) "
    "ORDER BY o.sequence LIMIT 100";
// Kinds in the order of the select list of pending_sql; next_pending_product_admin_ops picks
// values by these positions, so the two must change together.
constexpr std::array pending_columns = {sqlite::ColumnKind::text,    sqlite::ColumnKind::text,
                                        sqlite::ColumnKind::text,    sqlite::ColumnKind::text,
                                        sqlite::ColumnKind::integer, sqlite::ColumnKind::text};
// A receipt already recorded makes this insert do nothing, so a differing one has to be caught
// before it runs.
constexpr std::string_view add_receipt_sql = "INSERT OR IGNORE INTO local_stock_receipts VALUES(?1,?2,?3,?4,?5)";

// Lives as long as the program because at() returns a reference to it.
const json null_value;

// A missing member reads as null.
const json& at(const json& object, std::string_view key) {
  // Anything that is not an object reads as null too, so lookups can be nested without checking
  // each level. The result refers into the object passed, which must outlive it.
  if (!object.is_object()) return null_value;
  const auto found = object.find(key);
  return found == object.end() ? null_value : *found;
}

std::optional<std::string> text_of(const json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

void run(sqlite::Connection& db, std::string_view sql, const auto&... args) {
  auto statement = db.prepare(sql);
  statement.bind_all(args...);
  statement.run();
}

// Reads the flag from the cache, so a new document must be stored there before this is called.
void copy_stock_flag(sqlite::Connection& db, std::string_view store, std::string_view product) {
  run(db, copy_stock_flag_sql, store, product);
}

[[noreturn]] void refuse(std::string_view message) { throw Failure(std::string(message)); }

}  // namespace

// Every check on the record comes before the first write, so a refused record leaves the database
// as it was.
void apply_remote_product_admin_row(sqlite::Connection& db, std::string_view store, const json& record) {
  const json& id = at(record, "id");
  if (!id.is_string()) refuse("Produto remoto inválido");
  const std::string& product = id.get_ref<const std::string&>();
  if (!uuid::is_uuid(product)) refuse("Identidade inválida");
  const json& establishment = at(record, "establishment_id");
  const auto revision = json_numbers::json_int64(at(record, "admin_revision"));
  if (!establishment.is_string() || establishment.get_ref<const std::string&>() != store || !revision ||
      *revision < 0) {
    refuse("Cadastro remoto fora do estabelecimento");
  }
  // Only presence is checked: a null photo_path passes, but a record lacking the key is refused as
  // incomplete.
  for (const char* key : {"cost_cents", "minimum_quantity", "notes", "photo_path", "created_at", "storage_location",
                          "version", "stock_quantity"}) {
    if (!record.contains(key)) refuse("Cadastro completo remoto inválido");
  }
  bool stored = false;
  // With an unsynced edit the cached document is left alone, since replacing it would lose what
  // was saved here. The flag and the price below are then taken from that local state.
  if (!sqlite::read_single_row(db, queries::unsynced_edit_exists, store, product)) {
    run(db, store_record_sql, store, product, *revision, json_read::compact_text(record));
    // Written unless the cache holds a newer revision; its text then reads back as the record.
    stored = db.changes() == 1 && json_read::compact_text_reads_back(record);
  }
  copy_stock_flag(db, store, product);
  // The record is handed to pricing only when the cache holds exactly it; after a skipped or older
  // revision the two may differ.
  if (stored) {
    pricing::reprice_cached_product(db, store, product, pricing::Unpriceable::keep_price, record);
  } else {
    pricing::reprice_cached_product(db, store, product, pricing::Unpriceable::keep_price);
  }
}

// Overwrites the listed columns even where the document lacks the member, so it needs a complete
// document. Stock and version are not touched, and without a catalogue row nothing changes.
void lay_document_over_catalog(sqlite::Connection& db, std::string_view store, std::string_view product,
                               const json& document) {
  const auto integer = [&](std::string_view key) { return json_numbers::json_int64(at(document, key)); };
  auto barcode = text_of(at(document, "barcode"));
  if (barcode && barcode->empty()) barcode.reset();
  // A missing supplier code is written as empty text, whereas the other missing texts are passed
  // on without a value.
  run(db, overlay_sql, store, product, text_of(at(document, "supplier_code")).value_or(""),
      text_of(at(document, "name")), text_of(at(document, "unit")), text_of(at(document, "storage_location")),
      text_of(at(document, "status")), text_of(at(document, "category_id")), barcode, integer("price_cents"),
      integer("cost_cents"), json_read::compact_text(at(document, "no_stock_control")));
}

void apply_local_product_edit_to_catalog(sqlite::Connection& db, std::string_view store, std::string_view product,
                                         pricing::Unpriceable unpriceable) {
  if (const auto text = sqlite::read_optional_row(db, queries::document_to_reapply, store, product)) {
    lay_document_over_catalog(db, store, product, json_text::parse(*text));
  } else if (sqlite::read_single_row(db, queries::unsynced_edit_exists, store, product)) {
    copy_stock_flag(db, store, product);  // an unsettled edit without a cached document clears the flag
  }
  // Repricing comes last because the overlay writes the document's own price_cents and would undo
  // a price computed earlier.
  pricing::reprice_cached_product(db, store, product, unpriceable);
}

// Reading marks nothing, so an edit is returned again by later calls while it stays pending and
// nothing holds it.
std::vector<json> next_pending_product_admin_ops(sqlite::Connection& db, std::string_view store) {
  std::vector<json> events;
  auto select = db.prepare(pending_sql);
  select.bind_all(store);
  while (select.step()) {
    auto values = sqlite::read_current_row(select, pending_columns);
    json document;
    try {
      document = json_text::parse(std::get<std::string>(values[5]));
    } catch (const Failure&) {
      // An edit record that does not read is sent as null; the cloud answers it.
    }
    events.push_back({{"operation", std::get<std::string>(std::move(values[0]))},
                      {"operator", std::get<std::string>(std::move(values[1]))},
                      {"terminal", std::get<std::string>(std::move(values[2]))},
                      {"product", std::get<std::string>(std::move(values[3]))},
                      {"expected_revision", std::get<std::int64_t>(values[4])},
                      {"document", std::move(document)}});
  }
  return events;
}

// The event must be as next_pending_product_admin_ops built it, since the product, revision and
// stock delta of the answer are compared with it.
void apply_product_admin_receipt(sqlite::Connection& db, std::string_view store, const json& event,
                                 const json& answer) {
  const json& operation = at(event, "operation");
  if (!operation.is_string()) refuse("Operação inválida");
  if (!json_equal::same_json(at(answer, "operation"), operation)) refuse("Comprovante de cadastro inválido");
  const json& status = at(answer, "status");
  outbox::Outcome outcome;
  if (status == "accepted") outcome = outbox::Outcome::sent;
  else if (status == "conflict") outcome = outbox::Outcome::conflict;
  else if (status == "error") outcome = outbox::Outcome::error;
  else refuse("Resposta de cadastro inválida");

  // The stock receipt and the queue state are stored together or not at all; a refusal below
  // leaves without committing.
  sqlite::Transaction transaction(db);
  const std::string& operation_id = operation.get_ref<const std::string&>();
  if (outcome == outbox::Outcome::sent) {
    const auto delta = json_numbers::json_int64(at(at(event, "document"), "stock_delta_milliunits"));
    if (!delta) refuse("Ajuste inválido");
    const json& product = at(event, "product");
    const auto expected = json_numbers::json_int64(at(event, "expected_revision"));
    const auto revision = json_numbers::json_int64(at(answer, "revision"));
    // An accepted edit moves the product exactly one revision on: expected 4 must be answered with
    // 5. The INT64_MAX test comes first so that the addition cannot overflow.
    if (!json_equal::same_json(at(answer, "product"), product) || !product.is_string() || !expected || !revision ||
        *expected == INT64_MAX || *revision != *expected + 1) {
      refuse("Revisão de cadastro inválida");
    }
    // An edit that left the stock alone queued no movement, so no receipt is asked for.
    if (*delta != 0) {
      const json& receipt = at(answer, "stock_receipt");
      const auto receipt_delta = json_numbers::json_int64(at(receipt, "delta_milliunits"));
      const auto version = json_numbers::json_int64(at(receipt, "version"));
      if (!json_equal::same_json(at(receipt, "product_id"), product) || receipt_delta != delta || !version ||
          *version < 1) {
        refuse("Comprovante de estoque inválido");
      }
      const std::string& product_id = product.get_ref<const std::string&>();
      const auto stored =
          sqlite::read_optional_row(db, queries::recorded_stock_receipt, store, operation_id, product_id);
      // A repeated answer must match what was recorded: with version 8 and delta -2000 stored, the
      // same pair passes and version 9 is refused.
      if (stored && (std::get<0>(*stored) != *version || std::get<1>(*stored) != *delta)) {
        refuse("Comprovante de estoque divergente");
      }
      run(db, add_receipt_sql, store, operation_id, product_id, *version, *delta);
    }
  }
  const json& code = at(answer, "code");
  outbox::record_answer(db, outbox::product_admin_outbox, store, operation_id, outcome,
                        code.is_string() ? code.get<std::string>() : std::string());
  transaction.commit();
}

}  // namespace vexul::product_admin
