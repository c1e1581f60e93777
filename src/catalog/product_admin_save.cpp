#include "catalog/product_admin_save.h"

#include "catalog/pricing.h"
#include "catalog/product_admin_document.h"
#include "catalog/product_admin_queries.h"
#include "catalog/product_admin_read.h"
#include "catalog/product_admin_sync.h"
#include "storage/outbox.h"
#include "support/failure.h"
#include "support/json_equal.h"
#include "support/json_numbers.h"
#include "support/json_read.h"
#include "support/json_text.h"
#include "support/text.h"
#include "support/uuid.h"

#include <exception>
#include <optional>
#include <string>
#include <tuple>

namespace vexul::product_admin {

namespace {

using nlohmann::json;
namespace queries = catalog::product_admin_queries;

constexpr std::string_view reused_operation = "UUID já usado com outro conteúdo";
constexpr std::int64_t stock_limit = 99'999'999'999'000;

constexpr std::string_view now_sql = "SELECT strftime('%Y-%m-%dT%H:%M:%fZ','now')";
// The new row already holds what the save then lays over it (lay_document_over_catalog): its
// supplier code, an empty barcode as null, the stock flag read from the document as JSON text.
constexpr std::string_view insert_product_sql =
    "INSERT INTO products(establishment_id,id,category_id,internal_code,barcode,name,unit,price_cents,cost_cents,"
    "stock_milliunits,status,version,updated_at,storage_location,catalog_details_valid,supplier_code,"
    "no_stock_control) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,0,?10,1,?11,?12,1,?13,COALESCE(json_extract(?14,'$'),0))";
// A new product's stock and version as insert_product_sql writes them.
constexpr std::int64_t new_product_stock = 0;
constexpr std::int64_t new_product_version = 1;
// Whether any movement of any kind names the product: without one its unconfirmed movements are
// none, whatever their operations' states and receipts.
constexpr std::string_view product_has_movements_sql =
    "SELECT EXISTS(SELECT 1 FROM local_stock_movements WHERE establishment_id=?1 AND product_id=?2) OR EXISTS(SELECT "
    "1 FROM pdv_stock_movements WHERE establishment_id=?1 AND product_id=?2) OR EXISTS(SELECT 1 FROM "
    "product_admin_movements WHERE establishment_id=?1 AND product_id=?2)";
constexpr std::string_view insert_cache_sql = "INSERT INTO product_admin_cache VALUES(?1,?2,?3,?4)";
constexpr std::string_view write_cache_sql =
    "UPDATE product_admin_cache SET revision=?3,document=?4 WHERE establishment_id=?1 AND id=?2";
constexpr std::string_view insert_movement_sql = "INSERT INTO product_admin_movements VALUES(?1,?2,?3,?4)";

const json null_value;

// A missing member reads as null.
const json& at(const json& object, std::string_view key) {
  if (!object.is_object()) return null_value;
  const auto found = object.find(key);
  return found == object.end() ? null_value : *found;
}

std::optional<std::string> text_of(const json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

[[noreturn]] void refuse(std::string_view message) { throw Failure(std::string(message)); }

void run(sqlite::Connection& db, std::string_view sql, const auto&... args) {
  auto statement = db.prepare(sql);
  statement.bind_all(args...);
  statement.run();
}

// The sale ids and the operation ids of every other queue of the store, the product edits' own
// table aside, in one statement: one id names one operation in one queue only.
const std::string& used_elsewhere_sql() {
  static const std::string sql = [] {
    std::string text = "SELECT EXISTS(SELECT 1 FROM local_sales WHERE establishment_id=?1 AND id=?2";
    for (const outbox::Queue* queue : outbox::all_queues) {
      if (queue == &outbox::product_admin_outbox) continue;
      text += " UNION ALL SELECT 1 FROM " + std::string(queue->table) + " WHERE " + std::string(queue->store_column) +
              "=?1 AND " + std::string(queue->operation_column) + "=?2";
    }
    return text + ")";
  }();
  return sql;
}

bool operation_used_elsewhere(sqlite::Connection& db, std::string_view store, std::string_view operation) {
  auto statement = db.prepare(used_elsewhere_sql());
  statement.bind_all(store, operation);
  return statement.step() && statement.column_int64(0) != 0;
}

// The product's cached row, read once and its document parsed once however many steps of the save
// ask for it; a text that does not read fails each step that asks, as the parser did.
class CachedProduct {
 public:
  CachedProduct(sqlite::Connection& db, std::string_view store, std::string_view product)
      : db_(db), store_(store), product_(product) {}

  bool exists() {
    load();
    return row_.has_value();
  }
  std::int64_t revision() {
    load();
    return std::get<0>(*row_);
  }
  // The document, or nullptr without a row.
  const json* document() {
    load();
    if (!row_) return nullptr;
    if (!parsed_ && !failure_) {
      try {
        parsed_ = json_text::parse(std::get<1>(*row_));
      } catch (...) {
        failure_ = std::current_exception();
      }
    }
    if (failure_) std::rethrow_exception(failure_);
    return &*parsed_;
  }
  // The document read, taken out: the next question reads the row again.
  json take_document() {
    json taken = std::move(*parsed_);
    forget();
    return taken;
  }
  // Read again at the next question (after the save has written the row).
  void forget() {
    loaded_ = false;
    row_.reset();
    parsed_.reset();
    failure_ = nullptr;
  }
  // The row the save has just created from `document` at revision 0, as its later steps see it:
  // taken as it is when reading its text back gives the same value, else read again.
  void created(json document, bool reads_back) {
    forget();
    if (!reads_back) return;
    row_.emplace(0, std::string());
    parsed_ = std::move(document);
    loaded_ = true;
  }

 private:
  void load() {
    if (loaded_) return;
    row_ = sqlite::read_optional_row(db_, queries::cached_revision_and_document, store_, product_);
    loaded_ = true;
  }

  sqlite::Connection& db_;
  std::string_view store_;
  std::string_view product_;
  bool loaded_ = false;
  std::optional<std::tuple<std::int64_t, std::string>> row_;
  std::optional<json> parsed_;
  std::exception_ptr failure_;
};

// A cached directory record ("supplier:" or "brand:") that may be newly chosen here.
bool directory_record_available(sqlite::Connection& db, std::string_view store, const std::string& key) {
  const auto document = sqlite::read_optional_row(db, queries::directory_record, store, key);
  if (!document) return false;
  try {
    return at(json_text::parse(*document), "deleted") != true;
  } catch (const Failure&) {
    return false;
  }
}

// A supplier or brand that is not available may only stay as the product already had it.
void check_directory_choice(sqlite::Connection& db, std::string_view store, const json& working, const json& view,
                            std::string_view member, std::string_view prefix, std::string_view refusal) {
  const json& chosen = at(working, member);
  if (!chosen.is_string()) return;
  const std::string key = std::string(prefix) + chosen.get<std::string>();
  if (!directory_record_available(db, store, key) && !json_equal::same_json(chosen, at(view, member))) {
    refuse(refusal);
  }
}

std::string database_now(sqlite::Connection& db) { return sqlite::query_text(db, now_sql).value_or(""); }

struct Created {
  json document;  // the cached document at revision 0
  // Whether its text reads back as itself. Then the cached row is already written as the save's
  // own write of it (step 25) leaves it: the document's editable keys are the request's already, so
  // that write only moves it to the next revision, and it is written at that revision at once.
  bool reads_back = false;
};

// Writes the catalogue row and the cached document.
Created create_product(sqlite::Connection& db, const SaveRequest& request, const json& working) {
  if (request.expected != 0 || request.available != 0) {
    refuse("Novo produto não pode reutilizar revisão ou saldo de edição");
  }
  if (sqlite::read_single_row(db, queries::product_exists, request.store, request.product)) refuse("Produto já existe");
  std::string internal_code = "P-";
  for (const char c : request.product) {
    if (c != '-') internal_code.push_back(c);
  }
  json cached = working;
  cached["id"] = request.product;
  cached["establishment_id"] = request.store;
  cached["internal_code"] = internal_code;
  cached["version"] = 1;
  cached["stock_quantity"] = 0;
  cached["admin_revision"] = 0;
  cached["photo_path"] = nullptr;
  const std::string now = database_now(db);
  cached["created_at"] = now;
  const auto cents = [&](std::string_view key) { return json_numbers::json_int64(at(working, key)); };
  auto barcode = text_of(at(working, "barcode"));
  if (barcode && barcode->empty()) barcode.reset();
  run(db, insert_product_sql, request.store, request.product, text_of(at(working, "category_id")), internal_code,
      barcode, text_of(at(working, "name")), text_of(at(working, "unit")), cents("price_cents"), cents("cost_cents"),
      text_of(at(working, "status")), now, text_of(at(working, "storage_location")),
      text_of(at(working, "supplier_code")).value_or(""), json_read::compact_text(at(working, "no_stock_control")));
  const bool reads_back = json_read::compact_text_reads_back(cached);
  if (!reads_back) {
    run(db, insert_cache_sql, request.store, request.product, 0, json_read::compact_text(cached));
    return {std::move(cached), false};
  }
  cached["admin_revision"] = request.expected + 1;
  run(db, insert_cache_sql, request.store, request.product, request.expected + 1, json_read::compact_text(cached));
  cached["admin_revision"] = 0;
  return {std::move(cached), true};
}

bool product_has_movements(sqlite::Connection& db, std::string_view store, std::string_view product) {
  auto statement = db.prepare(product_has_movements_sql);
  statement.bind_all(store, product);
  return statement.step() && statement.column_int64(0) != 0;
}

}  // namespace

std::optional<json> save_product_admin(sqlite::Connection& db, const SaveRequest& request) {
  const std::string_view store = request.store;
  const std::string_view product = request.product;
  const std::string_view operation = request.operation;
  const json& document = request.document;

  // 1-2. The request as received answers a repeat of the operation before anything else.
  const std::string request_text = json_read::compact_text(document);
  const auto queued = sqlite::read_optional_row(db, queries::queued_operation, store, operation);
  if (queued) {
    const std::optional<std::string>& stored = std::get<0>(*queued);
    if (stored && !json_equal::same_json(json_text::parse(*stored), document)) refuse(reused_operation);
  }

  // 3-6. The working document: the request without `_creating`, its texts upper-cased, its
  // flags completed from the cached document.
  const bool creating = at(document, "_creating") == true;
  if (!document.is_object()) refuse("Cadastro inválido");
  json working = document;
  working.erase("_creating");
  for (const char* key : {"name", "storage_location", "notes"}) {
    if (working.contains(key) && working[key].is_string()) {
      working[key] = text::uppercase_words_except_links(working[key].get_ref<const std::string&>());
    }
  }
  CachedProduct cache(db, store, product);
  if (!working.contains("no_stock_control")) {
    try {
      if (const json* parsed = cache.document();
          parsed && parsed->is_object() && parsed->contains("no_stock_control")) {
        working["no_stock_control"] = parsed->at("no_stock_control");
      }
    } catch (const Failure&) {
      // A cached text that does not read counts as no cached document here.
    }
  }
  if (!working.contains("use_store_markup")) {
    if (const json* parsed = cache.document(); parsed && parsed->is_object() && parsed->contains("use_store_markup")) {
      working["use_store_markup"] = parsed->at("use_store_markup");
    }
  }

  // 7. A product that follows the markup is priced from its cost; a repeat keeps its first price.
  if (at(working, "use_store_markup") == true) {
    if (queued) {
      working["price_cents"] = at(at(json_text::parse(std::get<5>(*queued)), "fields"), "price_cents");
    } else {
      pricing::apply_store_markup_to_document(db, store, working);
    }
  }

  // 8-12. Identities, the document's checks, the stock figures.
  check_identity_text(product);
  check_identity_text(operation);
  // A new product is created under the id the system keeps: lower case, hyphenated.
  if (creating && uuid::parse(product) != product) refuse("Identidade inválida");
  validate_product_admin_document(working);
  std::int64_t target = request.target;
  if (target < -stock_limit || target > stock_limit || request.expected < 0 || request.expected == INT64_MAX ||
      (creating && target < 0)) {
    refuse("Saldo inválido");
  }
  if (at(working, "no_stock_control") == true) target = request.available;
  const auto delta = json_numbers::checked_sub(target, request.available);
  if (!delta) refuse("Ajuste inválido");

  // 13-14. The edit record, and a repeat of the operation recognised by its content.
  // The record holds the working document itself, which the later steps read there unchanged.
  json record = {{"stock_delta_milliunits", *delta},
                 {"stock_before_milliunits", request.available},
                 {"stock_target_milliunits", target}};
  const json& fields = record["fields"] = std::move(working);
  if (creating) record["creating"] = true;
  if (queued) {
    const auto& [request_stored, queued_operator, queued_terminal, queued_product, queued_expected, queued_text] =
        *queued;
    json stored;
    try {
      stored = json_text::parse(queued_text);
    } catch (const Failure&) {
      refuse("Registro de edição inválido");
    }
    if (!stored.is_object()) refuse("Registro inválido");
    for (const char* key : {"stock_base_confirmed_milliunits", "stock_base_version", "stock_pending"}) {
      stored.erase(key);
    }
    if (queued_operator == request.operator_id && queued_terminal == request.terminal && queued_product == product &&
        queued_expected == request.expected && json_equal::same_json(stored, record)) {
      return std::nullopt;  // the same save again: its first answer stands and nothing is written
    }
    refuse(reused_operation);
  }
  if (operation_used_elsewhere(db, store, operation)) refuse("UUID já utilizado por outra operação");

  // 16. Creation: the catalogue row and the cached document, which the later steps see at revision 0.
  std::optional<Created> created;
  if (creating) created = create_product(db, request, fields);

  // 17-19. The product as the editor must have seen it: what the edit view shows of its revision,
  // document, stock and refused edits (the rest of that view serves the editor alone).
  if (!uuid::is_uuid(product)) refuse("Identidade inválida");
  if (creating) cache.created(std::move(created->document), created->reads_back);
  if (!cache.exists()) refuse(not_prepared_text);
  const json* cached_document = nullptr;
  try {
    cached_document = cache.document();
  } catch (const Failure&) {
    refuse("Cadastro local inválido");
  }
  const json& seen = *cached_document;
  // A product created here has the stock and version its insert wrote, and no movement of its own yet.
  const EditStock stock = creating && !product_has_movements(db, store, product)
                              ? EditStock{.confirmed_milliunits = new_product_stock,
                                          .version = new_product_version,
                                          .unconfirmed = json::array(),
                                          .available_milliunits = new_product_stock}
                              : read_edit_stock(db, store, product);
  if (sqlite::read_single_row(db, queries::refused_edit_exists, store, product)) {
    refuse("Há uma edição em conflito. O cadastro local foi preservado para revisão.");
  }
  if (cache.revision() != request.expected ||
      (at(fields, "no_stock_control") != true && stock.available_milliunits != request.available)) {
    refuse("Produto ou estoque mudou nesta sessão; recarregue antes de salvar");
  }

  // 20-23. What the edit names must be available here; the unit waits for the product's sales.
  if (const json& category = at(fields, "category_id"); category.is_string()) {
    const std::string& id = category.get_ref<const std::string&>();
    if (!sqlite::read_single_row(db, queries::category_exists, store, id)) {
      refuse("Categoria não preparada neste terminal");
    }
    if (sqlite::read_single_row(db, queries::category_deleted_locally, store, "category:" + id) &&
        !json_equal::same_json(category, at(seen, "category_id"))) {
      refuse("Categoria excluída");
    }
  }
  if (const json& supplier = at(fields, "supplier_id"); supplier.is_string()) {
    check_identity_text(supplier.get_ref<const std::string&>());
  }
  check_directory_choice(db, store, fields, seen, "supplier_id", "supplier:", "Fornecedor indisponível neste terminal");
  check_directory_choice(db, store, fields, seen, "brand_id", "brand:", "Marca indisponível neste terminal");
  if (!json_equal::same_json(at(fields, "unit"), at(seen, "unit")) &&
      sqlite::read_single_row(db, queries::product_in_unsynced_sales, store, product)) {
    refuse("Sincronize as vendas pendentes deste produto antes de mudar sua unidade");
  }

  // 24. The stock base the edit was made against.
  record["stock_base_confirmed_milliunits"] = stock.confirmed_milliunits;
  record["stock_base_version"] = stock.version;
  record["stock_pending"] = stock.unconfirmed;

  // 25-29. The writes.
  if (!seen.is_object()) refuse("Cadastro local inválido");
  json cached = cache.take_document();  // `seen` is not read again
  for (const std::string_view key : editable_keys) {
    if (const auto found = fields.find(key); found != fields.end()) cached[std::string(key)] = *found;
  }
  cached["admin_revision"] = request.expected + 1;
  if (!created || !created->reads_back) {
    run(db, write_cache_sql, store, product, request.expected + 1, json_read::compact_text(cached));
  }
  outbox::insert(db, outbox::product_admin_outbox, store, operation,
                 {{"operator", std::string(request.operator_id)},
                  {"terminal", std::string(request.terminal)},
                  {"product", std::string(product)},
                  {"expected_revision", request.expected},
                  {"document", json_read::compact_text(record)},
                  {"requested_fields", request_text}});
  if (*delta != 0) run(db, insert_movement_sql, store, operation, product, *delta);

  // 30. Sales see the saved fields at once. The document was priced from the store markup above,
  // in this transaction, so repricing it again would write the same price. A new product's row was
  // inserted with them.
  if (!creating) lay_document_over_catalog(db, store, product, cached);
  return cached;
}

void save_product_admin_transaction(sqlite::Connection& db, const SaveRequest& request) {
  sqlite::errors_as_failure([&] {
    sqlite::Transaction transaction(db);
    save_product_admin(db, request);
    transaction.commit();
  });
}

}  // namespace vexul::product_admin
