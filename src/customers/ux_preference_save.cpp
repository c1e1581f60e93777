// Saving a preference, and the two rules that tell whether a key or a comment's dependencies still
// have changes the cloud has not settled.

#include "customers/customer_data.h"

#include "catalog/pricing.h"
#include "catalog/pricing_mass.h"
#include "catalog/pricing_recovery.h"
#include "customers/ux_preferences.h"
#include "customers/ux_recovery.h"
#include "storage/catalog_tables.h"
#include "storage/outbox.h"
#include "support/failure.h"
#include "support/json_read.h"
#include "support/single_row.h"
#include "support/uuid.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <limits>

namespace vexul::ux_preferences {

namespace {

using nlohmann::json;

inline constexpr sqlite::RowQuery<2, sqlite::Text> stored_pricing_document_row{
    "SELECT document FROM ux_preferences WHERE establishment_id=?1 AND pref_key=?2"};
inline constexpr sqlite::RowQuery<2, sqlite::Integer> query_preference_revision{
    "SELECT revision FROM ux_preferences WHERE establishment_id=?1 AND pref_key=?2"};
inline constexpr sqlite::RowQuery<3, sqlite::Flag> unsynced_pdv_entity_row{
    "SELECT EXISTS(SELECT 1 FROM pdv_operations WHERE establishment_id=?1 AND entity_kind=?2 AND entity_id=?3 AND "
    "state<>'synced')"};
// json_type gives NULL when the member is absent, and coalesce turns that into 0. Only a JSON true
// gives 1; the number 1 has type "integer" and counts as 0.
inline constexpr sqlite::RowQuery<2, sqlite::Flag> outbox_reprice_flag_row{
    "SELECT coalesce(json_type(document,'$.reprice_existing')='true',0) FROM ux_outbox WHERE establishment_id=?1 AND "
    "operation=?2"};
// Any pending pricing edit counts here, whether or not it asks for repricing.
inline constexpr sqlite::RowQuery<1, sqlite::Flag> query_pending_pricing_edit_exists{
    "SELECT EXISTS(SELECT 1 FROM ux_outbox WHERE establishment_id=?1 AND pref_key='pricing' AND state='pending')"};

const outbox::Refusals replay_refusals{"UUID já usado com outros dados", "UUID já usado com outros dados"};

bool is_directory_key(std::string_view key) {
  return key.starts_with("category:") || key.starts_with("supplier:") || key.starts_with("brand:");
}

// The root locale keeps the result independent of the language set on the computer.
std::string upper_case(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// The store markup a change replaces: the stored document, or a markup of 0 without a readable one.
json pricing_before_document(sqlite::Connection& db, std::string_view store) {
  const auto stored = sqlite::read_optional_row(db, stored_pricing_document_row, store, "pricing");
  if (stored) {
    if (auto parsed = parse_json_or_none(*stored)) return *parsed;
  }
  return {{"markup_basis_points", 0}};
}

// The third custom field is the phone, labelled TELEFONE in any letter case; the others free text.
void check_custom_field_kinds(const json& document) {
  // The members are indexed without looking for them first, so this must run after
  // validate_settings has established three fields with text kinds and labels.
  const json& fields = document["fields"];
  const bool ok = fields[0]["kind"] == "text" && fields[1]["kind"] == "text" && fields[2]["kind"] == "phone" &&
                  upper_case(fields[2]["label"].get<std::string>()) == "TELEFONE";
  if (!ok) throw Failure("Campos 2/3 são texto livre e campo 4 é TELEFONE");
}

// A missing member, false, or a value that is not a boolean all give false.
bool reprices_existing(const json& document) {
  const auto found = document.find("reprice_existing");
  return found != document.end() && *found == true;
}

}  // namespace

// The document is normalised, validated, checked for a replay, then for conflicts and a stale
// revision, and only then written. An ordinary save changes the local tables and queues the same
// text in the outbox, while a repricing request is only queued and audited. The body opens no
// transaction, so the caller decides whether these writes stand or fall together.
void save_preference(sqlite::Connection& db, std::string_view store, std::string_view operator_id, bool admin,
                     std::string_view key, std::string_view operation, std::int64_t expected, const json& document) {
  const bool customer = key.starts_with("customer:");
  json working = document;
  if (customer && working.is_object()) {
    // Only customers that carry a person_type text go through this normalisation; others keep the
    // document they came with.
    const auto person_type = working.find("person_type");
    if (person_type != working.end() && person_type->is_string()) {
      working = customer_data::validate_customer_document(std::move(working));
    }
  }
  // Capitals are applied before validation and before the text is built, so the checked, stored
  // and queued forms agree, and a retry with the same input yields the same text to compare.
  if (is_directory_key(key) && working.is_object()) {
    for (const char* member : {"name", "address", "notes"}) {
      const auto found = working.find(member);
      if (found != working.end() && found->is_string()) {
        *found = customer_data::uppercase_words_except_links(found->get_ref<const std::string&>());
      }
    }
  }
  validate_preference_document(key, operator_id, admin, working);
  if (key.size() >= 15 && key.starts_with("operation_note:")) customer_data::check_note_ownership(db, store, key);
  if (!uuid::is_uuid(operation) || expected < 0) throw Failure("Operação inválida");

  const std::string text = json_read::compact_text(working);
  const bool pricing = key == "pricing";
  // This has to be read before the upsert below, which would replace the very document the
  // repricing needs as its starting point.
  const json before = pricing ? pricing_before_document(db, store) : json();
  const outbox::Row content = {{"operator", std::string(operator_id)},
                               {"pref_key", std::string(key)},
                               {"expected_revision", expected},
                               {"document", text}};
  // The replay test comes before the revision test because a successful save has already moved the
  // revision on. Saving with expected 4 stores 5; if the same operation is sent again with 4, it
  // must return here, or it would be refused as changed in another window.
  if (outbox::find_replay(db, outbox::ux_outbox, store, operation, content, replay_refusals)) return;

  if (key == "settings") check_custom_field_kinds(working);
  // The result is kept and thrown one step later, so a refusal from the duplicate check comes
  // ahead of the conflict message.
  const bool blocked = key_has_unsettled_operations(db, store, key, "blocked");
  if (customer) customer_data::check_customer_duplicates(db, store, key.substr(9), working);
  if (blocked) throw Failure("Alteração em conflito: revise antes de salvar novamente");
  // A missing row counts as revision 0, so the first save of a key must expect 0.
  const auto current = sqlite::read_optional_row(db, query_preference_revision, store, key).value_or(0);
  if (current != expected) throw Failure("Configuração mudou em outra janela; recarregue");

  // A request to reprice existing products leaves ux_preferences alone: document and revision stay
  // as they were until apply_ux_snapshot brings the cloud's row.
  if (pricing && reprices_existing(working)) {
    if (sqlite::read_single_row(db, query_pending_pricing_edit_exists, store)) {
      throw Failure("Aguarde a confirmação da atualização de preços anterior.");
    }
    const auto markup = pricing::parse_pricing_preference(working);
    // The result is not used. Running this before the inserts means that an exception from it
    // leaves nothing queued.
    pricing_mass::compute_markup_reprice_candidates(db, store, markup);
    // The terminal id goes into a copy, because content is the form compared for replays and does
    // not include it.
    auto queued = content;
    queued.push_back({"terminal_id", catalog::read_installation_id(db)});
    outbox::insert(db, outbox::ux_outbox, store, operation, queued);
    db.prepare(
          "INSERT INTO pricing_audit(establishment_id,operation,before_document,markup_basis_points,affected,changes) "
          "VALUES(?1,?2,?3,?4,0,'[]')")
        .bind_all(store, operation, json_read::compact_text(before), static_cast<std::int64_t>(markup))
        .run();
    return;
  }

  // Adding 1 to the largest 64-bit value would be signed overflow, so that value is refused first.
  if (expected == std::numeric_limits<std::int64_t>::max()) throw Failure("Operação inválida");
  const std::int64_t revision = expected + 1;
  // The values are positional: store, key, revision, document. A change in the table's column
  // order would need a change here and in apply_ux_snapshot.
  db.prepare(
        "INSERT INTO ux_preferences VALUES(?1,?2,?3,?4) ON CONFLICT(establishment_id,pref_key) DO UPDATE SET "
        "revision=excluded.revision,document=excluded.document")
      .bind_all(store, key, revision, text)
      .run();
  if (customer) customer_data::upsert_ux_customer(db, store, key.substr(9), revision, working);
  customer_data::upsert_key_category(db, store, key, working);
  if (key == "store_profile") {
    db.prepare("UPDATE terminal_bindings SET name=?2 WHERE establishment_id=?1")
        .bind_all(store, working["name"].get<std::string>())
        .run();
  }
  // Three cases exist: without the member, products are repriced now, starting from the earlier
  // document; with true, the branch above has already returned; with false, the markup is stored
  // and no product is repriced here.
  if (pricing && !working.contains("reprice_existing")) {
    pricing::reprice_markup_products(db, store, operation, before);
  }
  auto queued = content;
  if (is_directory_key(key)) queued.push_back({"terminal_id", catalog::read_installation_id(db)});
  outbox::insert(db, outbox::ux_outbox, store, operation, queued);
}

// For most keys a single selected operation is enough. For pricing, operations that ask for
// repricing are left out, so one of them waiting does not stop apply_ux_snapshot from applying the
// cloud's pricing row. One waiting repricing gives false; adding an ordinary pricing edit gives
// true.
bool key_has_unsettled_operations(sqlite::Connection& db, std::string_view store, std::string_view key,
                                  std::string_view selector) {
  const auto operations = pricing_recovery::select_pricing_recovery_operations(
      db, store, key, selector, &ux_recovery::load_ux_conflict_resolution);
  if (key != "pricing") return !operations.empty();
  for (const auto& operation : operations) {
    if (!sqlite::read_single_row(db, outbox_reprice_flag_row, store, operation)) return true;
  }
  return false;
}

// A comment depends on the document and the customer named in its key. Either one having unsynced
// work makes it dirty, and the customer is looked up only when the document is settled.
bool note_dependency_dirty(sqlite::Connection& db, std::string_view store, std::string_view key) {
  const auto note = customer_data::parse_note_key(key);
  if (sqlite::read_single_row(db, unsynced_pdv_entity_row, store, note.kind, note.document)) return true;
  return key_has_unsettled_operations(db, store, "customer:" + note.customer, "dirty");
}

}  // namespace vexul::ux_preferences
