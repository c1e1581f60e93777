/*
 * Plans a markup change, applies the stored markup to the catalogue with set-based updates, and
 * merges local mass requests with a fetched history. The apply path builds the plan first, at the
 * markup already stored, so a refusal comes before the first write and the audit row can carry the
 * plan's examples. Catalogue prices are then updated, and the cached documents copy them, so those
 * two updates cannot trade places. On the history side, a fetched answer is checked whole before
 * it is stored, and the list reads it back and adds what the local requests do not already show.
 */
#include "catalog/pricing_mass.h"

#include "catalog/pricing.h"
#include "catalog/pricing_queries.h"
#include "support/failure.h"
#include "support/json_equal.h"
#include "support/json_messages.h"
#include "support/json_numbers.h"
#include "support/json_read.h"
#include "support/json_text.h"
#include "support/uuid.h"

#include <algorithm>
#include <array>
#include <string>

namespace vexul::pricing_mass {

namespace {

using nlohmann::json;
namespace queries = catalog::pricing_queries;

constexpr std::string_view over_limit_plan = "Há produtos cujo preço ultrapassaria o limite permitido.";
constexpr std::string_view other_store_history = "Histórico de outro estabelecimento";
constexpr std::string_view invalid_history = "Histórico de markup inválido";

// This computer's mass requests with their audit rows, newest request first.
constexpr std::string_view local_requests_sql =
    "SELECT o.operation,o.operator,o.terminal_id,o.state,o.last_error,json_extract(o.document,'$.markup_basis_points'),"
    "json_extract(a.before_document,'$.markup_basis_points'),a.affected,json_extract(a.changes,'$.preserved'),"
    "json_extract(a.changes,'$.invalid_cost'),a.created_at FROM ux_outbox o LEFT JOIN pricing_audit a ON "
    "a.establishment_id=o.establishment_id AND a.operation=o.operation WHERE o.establishment_id=?1 AND "
    "o.pref_key='pricing' AND json_type(o.document,'$.reprice_existing')='true' ORDER BY o.sequence DESC LIMIT 30";
// One kind per selected column, in the order of the SELECT; local_entry reads by the same
// positions, so all three change together. The audit columns allow null because the LEFT JOIN
// keeps a request that has no audit row.
constexpr std::array local_request_columns = {
    sqlite::ColumnKind::text,
    sqlite::ColumnKind::text,
    sqlite::ColumnKind::text_or_null,
    sqlite::ColumnKind::text,
    sqlite::ColumnKind::text_or_null,
    sqlite::ColumnKind::integer,
    sqlite::ColumnKind::integer_or_null,
    sqlite::ColumnKind::integer_or_null,
    sqlite::ColumnKind::integer_or_null,
    sqlite::ColumnKind::integer_or_null,
    sqlite::ColumnKind::text_or_null,
};

// The revision test on conflict lets an equal revision overwrite, so a refetch refreshes the copy,
// while an older one changes nothing and raises no error. With 7 stored, an answer for 7 replaces
// it and one for 6 is dropped.
constexpr std::string_view store_history_sql =
    "INSERT INTO patch30_documents(establishment_id,scope,document_key,revision,document) "
    "VALUES(?1,'pricing_history_remote_v1','recent',?2,?3) ON CONFLICT(establishment_id,scope,document_key) DO "
    "UPDATE SET revision=excluded.revision,document=excluded.document WHERE "
    "excluded.revision>=patch30_documents.revision";

// An absent value becomes a JSON null, so the member is still present in the entry.
json optional_json(const std::optional<std::string>& value) { return value ? json(*value) : json(); }
json optional_json(const std::optional<std::int64_t>& value) { return value ? json(*value) : json(); }

// Texts are moved out of `values`, so the row is spent afterwards and no text column may be read
// twice.
json local_entry(std::vector<sqlite::ColumnValue>& values) {
  const auto text = [&](std::size_t i) { return std::get<std::string>(std::move(values[i])); };
  const auto text_or_null = [&](std::size_t i) {
    return optional_json(std::get<std::optional<std::string>>(std::move(values[i])));
  };
  const auto integer_or_null = [&](std::size_t i) {
    return optional_json(std::get<std::optional<std::int64_t>>(values[i]));
  };
  return {{"operation", text(0)},
          {"operator", text(1)},
          {"terminal", text_or_null(2)},
          {"state", text(3)},
          {"error", text_or_null(4)},
          {"next", std::get<std::int64_t>(values[5])},
          {"previous", integer_or_null(6)},
          {"affected", integer_or_null(7)},
          {"preserved", integer_or_null(8)},
          {"invalid_cost", integer_or_null(9)},
          {"created_at", text_or_null(10)}};
}

// The pointer borrows from `object` and lasts only as long as it does. A member holding JSON null
// gives a pointer to that null; nullptr means no such member, or a value that is not an object.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Same `operation` member, a missing member equal only to another missing one.
bool same_operation(const json& a, const json& b) {
  const json* x = member(a, "operation");
  const json* y = member(b, "operation");
  if (!x || !y) return !x && !y;
  return json_equal::same_json(*x, *y);
}

// Missing, negative and non-integer values all fail alike.
bool non_negative_integer(const json* value) {
  const auto v = value ? json_numbers::json_int64(*value) : std::nullopt;
  return v && *v >= 0;
}

bool uuid_text(const json* value) { return value && value->is_string() && uuid::is_uuid(value->get<std::string>()); }

// Only the members tested here matter: others, such as `error`, may be present with any value. The
// five counts are required, so an entry with a null `previous` is refused, although a local entry
// may carry one.
bool valid_history_entry(const json& entry) {
  const json* state = member(entry, "state");
  if (!state || *state != "synced") return false;
  for (const char* key : {"operation", "operator", "terminal"}) {
    if (!uuid_text(member(entry, key))) return false;
  }
  const json* created = member(entry, "created_at");
  if (!created || !created->is_string()) return false;
  for (const char* key : {"previous", "next", "affected", "preserved", "invalid_cost"}) {
    if (!non_negative_integer(member(entry, key))) return false;
  }
  return true;
}

}  // namespace

// The price is rounded half up in integers: a cost of 999 at markup 2550 gives (999 × 12550 +
// 5000) / 10000 = 1254. The largest usable cost at the largest markup gives a product near 1.1 ×
// 10^16, well inside 64 bits.
json compute_markup_reprice_candidates(sqlite::Connection& db, std::string_view store, std::uint64_t next) {
  if (next > pricing::markup_limit_basis_points) throw Failure("Custo/markup inválido");
  const auto markup = static_cast<std::int64_t>(next);
  const auto [affected, preserved, invalid_cost, mode_missing, over_limit] =
      sqlite::read_single_row(db, queries::markup_change_counts, store, markup);
  // One product over the limit refuses the whole plan. A cost of 60,000,000,000 at markup 10000
  // would become 120,000,000,000, above 99,999,999,999.
  if (over_limit > 0) throw Failure(std::string(over_limit_plan));
  json examples = json::array();
  {
    // The examples stop at five, so `affected` can be larger than their number.
    auto select = db.prepare(queries::markup_change_examples);
    select.bind_all(store, markup);
    while (select.step()) {
      examples.push_back({{"id", select.column_text(0)},
                          {"name", select.column_text(1)},
                          {"before", select.column_int64(2)},
                          {"after", select.column_int64(3)}});
    }
  }
  // Without a stored preference both the revision and the current markup are 0.
  const std::int64_t revision = pricing::pricing_preference_revision(db, store);
  const std::uint64_t current = pricing::read_pricing_preference(db, store);
  return {{"revision", revision},
          {"current", current},
          {"next", next},
          {"affected", affected},
          {"preserved", preserved},
          {"invalid_cost", invalid_cost},
          {"mode_missing", mode_missing},
          {"examples", std::move(examples)}};
}

// The caller's transaction has to cover all three writes, since a failure in a later one leaves
// the earlier ones for the caller to roll back.
std::uint64_t apply_mass_markup_reprice(sqlite::Connection& db, std::string_view store, std::string_view operation,
                                        const json& before_document) {
  const std::uint64_t markup = pricing::read_pricing_preference(db, store);
  // The plan must precede the update: once prices are changed, before and after are equal and no
  // examples would be found. It also throws here if a price would pass the limit.
  const json plan = compute_markup_reprice_candidates(db, store, markup);
  auto reprice = db.prepare(queries::reprice_linked_products);
  reprice.bind_all(store, static_cast<std::int64_t>(markup));
  reprice.run();
  // Read before the next statement runs, because that statement replaces the connection's change
  // count with its own.
  const auto changed = static_cast<std::uint64_t>(db.changes());
  // Copies from `products`, so it needs the new prices in place. It also corrects a document that
  // had drifted from an unchanged catalogue price; such a document is not in the answered count.
  auto follow = db.prepare(queries::follow_catalogue_prices);
  follow.bind_all(store);
  follow.run();
  auto audit = db.prepare(queries::insert_pricing_audit);
  audit.bind_all(store, operation, json_read::compact_text(before_document), static_cast<std::int64_t>(markup),
                 static_cast<std::int64_t>(changed), json_read::compact_text(plan.at("examples")));
  audit.run();
  return changed;
}

// Up to 30 local and 30 fetched entries meet here before the cut. Local ones go in first, so when
// both sides know an operation the local entry is kept.
std::vector<json> list_markup_operations(sqlite::Connection& db, std::string_view store) {
  std::vector<json> list;
  {
    auto select = db.prepare(local_requests_sql);
    select.bind_all(store);
    while (select.step()) {
      auto values = sqlite::read_current_row(select, local_request_columns);
      list.push_back(local_entry(values));
    }
  }
  if (auto remote = read_remote_pricing_history(db, store)) {
    for (auto& entry : remote->entries) {
      // The search covers the growing list, so a repeat within the fetched entries is dropped as
      // well.
      const bool listed =
          std::any_of(list.begin(), list.end(), [&](const json& other) { return same_operation(other, entry); });
      if (!listed) list.push_back(std::move(entry));
    }
  }
  // Newest first by the text of `created_at`; entries without a text time after every other.
  std::stable_sort(list.begin(), list.end(), [](const json& a, const json& b) {
    const json* x = member(a, "created_at");
    const json* y = member(b, "created_at");
    const bool x_text = x && x->is_string();
    const bool y_text = y && y->is_string();
    // A local request without an audit row has no time and sorts after the dated entries. Two
    // undated entries compare as equal, and the stable sort keeps them in the order they were
    // added.
    if (x_text != y_text) return x_text;
    if (!x_text) return false;
    return x->get_ref<const std::string&>() > y->get_ref<const std::string&>();
  });
  if (list.size() > history_limit) list.resize(history_limit);
  return list;
}

// A stored text that is not an array is a Failure, not an empty history; an empty array gives a
// history with no entries.
std::optional<RemoteHistory> read_remote_pricing_history(sqlite::Connection& db, std::string_view store) {
  const auto row = sqlite::read_optional_row(db, queries::remote_pricing_history, store);
  if (!row) return std::nullopt;
  const auto& [revision, text] = *row;
  json document = json_text::parse(text);
  if (!document.is_array()) {
    throw Failure(json_messages::invalid_type(json_messages::describe(document), "a sequence"));
  }
  RemoteHistory history{revision, {}};
  for (auto& entry : document) history.entries.push_back(std::move(entry));
  return history;
}

// An equal revision counts as fresh: with 7 stored, asking for 7 answers false and for 8 true.
bool remote_pricing_history_is_stale(sqlite::Connection& db, std::string_view store, std::int64_t revision) {
  const auto row = sqlite::read_optional_row(db, queries::remote_pricing_history, store);
  return !row || std::get<0>(*row) < revision;
}

// All checks run before the write, so a refused answer leaves the stored copy as it was. The store
// must match as exact text.
void store_remote_pricing_history(sqlite::Connection& db, std::string_view store, std::int64_t revision,
                                  const json& answer) {
  const json* answered_store = member(answer, "store");
  if (!answered_store || !answered_store->is_string() || answered_store->get_ref<const std::string&>() != store) {
    throw Failure(std::string(other_store_history));
  }
  const json* history = member(answer, "history");
  // A history longer than 30 is refused, not shortened. An empty one is accepted and stored, which
  // records that this revision was fetched.
  if (!history || !history->is_array() || history->size() > history_limit) throw Failure(std::string(invalid_history));
  for (const auto& entry : *history) {
    if (!valid_history_entry(entry)) throw Failure(std::string(invalid_history));
  }
  // Only the `history` array is stored, the shape that read_remote_pricing_history expects.
  auto upsert = db.prepare(store_history_sql);
  upsert.bind_all(store, revision, json_read::compact_text(*history));
  upsert.run();
}

}  // namespace vexul::pricing_mass
