/*
 * Takes a document from an operator through checks, a revision comparison and two writes: the
 * document itself, and a patch30_outbox row holding the intent to be delivered.
 * save_scope_document drives this; it passes support messages to save_support_message at once and
 * gives the other scopes their own check. An operation id already queued is answered or refused
 * before the revision is compared, because the first save has already raised that revision. The
 * profile lives in ux_preferences and the other scopes in patch30_documents, but they share the
 * one outbox.
 */
#include "profile/scope_save.h"

#include "access/operational.h"
#include "customers/customer_data.h"
#include "profile/profile_common.h"
#include "profile/support_documents.h"
#include "storage/catalog_tables.h"
#include "support/failure.h"
#include "support/json_equal.h"
#include "support/json_read.h"
#include "support/single_row.h"
#include "support/text.h"
#include "support/uuid.h"

#include <algorithm>
#include <array>
#include <string>

namespace vexul::patch30 {

using nlohmann::json;
using profile_common::member;

namespace {

// Measured on the compact JSON, so white space in the incoming text does not count. A ticket's
// images count towards it. Messages leave save_scope_document before this limit and have their
// own.
constexpr std::size_t max_document_bytes = 3'000'000;

// Looks up the operation id without the store, so an id queued for another store is found too and
// then refused as reused.
inline constexpr sqlite::RowQuery<1, sqlite::Text, sqlite::Text> query_queued_intent{
    "SELECT establishment_id,intent FROM patch30_outbox WHERE operation=?1"};
// Every other queue of the file, so that one operation id lives in one queue only.
inline constexpr sqlite::RowQuery<1, sqlite::Flag> query_operation_in_other_queue{
    "SELECT EXISTS(SELECT 1 FROM ux_outbox WHERE operation=?1) OR EXISTS(SELECT 1 FROM finance_outbox WHERE "
    "operation=?1) OR EXISTS(SELECT 1 FROM pdv_operations WHERE operation_id=?1) OR EXISTS(SELECT 1 FROM "
    "cash_operations WHERE operation_id=?1) OR EXISTS(SELECT 1 FROM local_sales WHERE id=?1) OR EXISTS(SELECT 1 "
    "FROM operational_outbox WHERE operation=?1) OR EXISTS(SELECT 1 FROM local_sale_outbox WHERE operation_id=?1) "
    "OR EXISTS(SELECT 1 FROM product_admin_outbox WHERE operation=?1) OR EXISTS(SELECT 1 FROM "
    "card_settlement_outbox WHERE operation=?1) OR EXISTS(SELECT 1 FROM order_advance_events WHERE "
    "operation_id=?1)"};
inline constexpr sqlite::RowQuery<1, sqlite::Integer, sqlite::Text> query_local_profile{
    "SELECT revision,document FROM ux_preferences WHERE establishment_id=?1 AND pref_key='store_profile'"};
inline constexpr sqlite::RowQuery<3, sqlite::Integer> query_document_revision{
    "SELECT revision FROM patch30_documents WHERE establishment_id=?1 AND scope=?2 AND document_key=?3"};
inline constexpr sqlite::RowQuery<1, sqlite::Flag> query_unsynced_profile_preference{
    "SELECT EXISTS(SELECT 1 FROM ux_outbox WHERE establishment_id=?1 AND pref_key='store_profile' AND "
    "state<>'synced')"};

constexpr std::array<std::string_view, 27> federative_units = {"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO",
                                                               "MA", "MT", "MS", "MG", "PA", "PB", "PR", "PE", "PI",
                                                               "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO"};

constexpr std::string_view logo_prefixes[] = {"data:image/png;base64,", "data:image/jpeg;base64,",
                                              "data:image/webp;base64,"};

// Changes the bytes a to z only, so accented UTF-8 text passes through unaltered and no locale is
// involved.
std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The store profile as it is stored: checked in order, three texts upper-cased word by word.
json normalized_profile(const json& received) {
  // Works on a copy, so members not named below are stored as received.
  json profile = received;
  check_text_field(profile, "name", 180, true);
  // These six must be present as text but may be empty: an absent member reads as null, which
  // check_text_field refuses.
  for (const char* key : {"legal_name", "tax_id", "state_registration", "address", "phone", "email"}) {
    check_text_field(profile, key, 500, false);
  }
  // These may be absent or null; once given, they follow the same text rule.
  for (const char* key : {"addressNumber", "postalCode", "province", "city", "state", "complement"}) {
    if (!member(profile, key).is_null()) check_text_field(profile, key, 500, false);
  }
  // After the loop above, state is text or null. " sp " is trimmed and raised to "SP", then looked
  // up among the 27 codes; blank text is accepted and stored as "".
  if (const json& state = member(profile, "state"); state.is_string()) {
    const std::string uf = ascii_upper(text::trim_white_space(state.get<std::string>()));
    if (!uf.empty() && std::find(federative_units.begin(), federative_units.end(), uf) == federative_units.end()) {
      throw Failure("UF inválida");
    }
    profile["state"] = uf;
  }
  // An empty or absent logo is accepted. The limits count bytes of the whole data URL, prefix
  // included.
  if (const json& logo = member(profile, "logo"); logo.is_string() && !logo.get_ref<const std::string&>().empty()) {
    const auto& text = logo.get_ref<const std::string&>();
    const bool prefixed = std::any_of(std::begin(logo_prefixes), std::end(logo_prefixes),
                                      [&](std::string_view prefix) { return text.starts_with(prefix); });
    if (text.size() < 22 || text.size() > 700'000 || !prefixed) throw Failure("Logo inválido");
  }
  // The three were proved to be text above, so get<std::string>() cannot throw a JSON type error
  // here.
  for (const char* key : {"name", "legal_name", "address"}) {
    profile[key] = customer_data::uppercase_words_except_links(profile[key].get<std::string>());
  }
  return profile;
}

// Accepts a closed set of two members; any other key is refused with the margin's text. The caller
// has already made sure that the document is an object.
void check_a4(const json& document) {
  for (const auto& [key, value] : document.items()) {
    if (key != "margin_mm" && key != "paper_width_mm") throw Failure("Margem A4 deve ser de 5 a 30 mm");
  }
  const json& margin = member(document, "margin_mm");
  // Parsed positive numbers are unsigned: the bound is checked in the wider range.
  const auto whole = [](const json& value) -> std::optional<__int128> {
    // is_number_integer is also true for unsigned values, so the unsigned test comes first:
    // 18446744073709551615 keeps its value instead of becoming -1. A fraction or a float such as
    // 10.0 gives no value and is refused.
    if (value.is_number_unsigned()) return static_cast<__int128>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<__int128>(value.get<std::int64_t>());
    return std::nullopt;
  };
  const auto millimetres = whole(margin);
  // The margin is mandatory, since an absent one reads as null and yields no number. Both 5 and 30
  // are accepted.
  if (!millimetres || *millimetres < 5 || *millimetres > 30) throw Failure("Margem A4 deve ser de 5 a 30 mm");
  const json& width = member(document, "paper_width_mm");
  // The width is optional. An empty optional differs from both 58 and 80, so text or 58.0 is
  // refused by the same comparison.
  if (!width.is_null() && whole(width) != 58 && whole(width) != 80) {
    throw Failure("Papel térmico deve ser 58 ou 80 mm");
  }
}

}  // namespace

// patch30_outbox is not among the tables searched, so both callers look the id up there first and
// use this for the remaining queues.
bool operation_used_by_another_queue(sqlite::Connection& db, std::string_view operation) {
  return sqlite::read_single_row(db, query_operation_in_other_queue, operation);
}

void check_text_field(const json& object, std::string_view key, std::size_t max_characters, bool required) {
  const json& value = member(object, key);
  // Always throws, so the lines after each test can rely on what it established, such as get_ref
  // on a real string.
  const auto refuse = [&] { throw Failure("Campo inválido: " + std::string(key)); };
  if (!value.is_string()) refuse();
  const auto& text = value.get_ref<const std::string&>();
  if (text.find('\0') != std::string::npos || text::count_characters(text) > max_characters) refuse();
  if (required && text::trim_white_space(text).empty()) refuse();
}

json save_scope_document(sqlite::Connection& db, const local_session::LocalSession& session, std::string_view scope,
                         std::string_view operation, std::int64_t expected, const json& document, std::int64_t now) {
  if (!uuid::is_uuid(operation)) throw Failure("UUID inválido");
  if (scope == "support_message") return save_support_message(db, session, operation, expected, document, now);
  // The order counts: the bound on expected keeps expected + 1 from overflowing, and the document
  // is serialized for its size only once it is known to be an object.
  if (expected < 0 || expected > max_expected || !document.is_object() ||
      json_read::compact_text(document).size() > max_document_bytes) {
    throw Failure("Documento inválido");
  }
  if (scope != "a4" && scope != "support" && scope != "profile") throw Failure("Escopo inválido");
  // The profile and the A4 format need both the permission and an administrator; a support ticket
  // needs neither.
  if (scope != "support") {
    if (!operational::has_permission(db, session, "settings.manage")) throw Failure("Sem permissão: settings.manage");
    if (!operational::operator_is_admin(db, session)) throw Failure("Exige administrador");
  }
  const std::string terminal = catalog::read_installation_id(db);
  // The key decides what shares a revision: one profile per store, one A4 format per terminal, and
  // one row per ticket, named by its operation id.
  const std::string key = scope == "profile" ? std::string(profile_common::profile_key)
                          : scope == "a4"    ? terminal
                                             : std::string(operation);
  // Holds the document as received, before normalization, so that a repeat can be compared with
  // what the caller sends again. Operator and terminal are part of it, so the same id from another
  // operator is not a repeat.
  json intent = {{"scope", scope},       {"operation", operation},          {"expected", expected},
                 {"document", document}, {"operator", session.operator_id}, {"terminal", terminal}};

  if (const auto queued = sqlite::read_optional_row(db, query_queued_intent, operation)) {
    const auto& [queued_store, queued_text] = *queued;
    json original;
    try {
      original = json::parse(queued_text);
    } catch (const json::exception&) {
      throw Failure("Invalid original intent");
    }
    // Both members are added further down, after this comparison, so a queued profile intent has
    // them and the fresh one does not. Without removing them a repeated profile save would look
    // like different content. The guard is needed because erasing by key throws on a value that is
    // not an object.
    if (original.is_object()) {
      original.erase("base_document");
      original.erase("common_event");
    }
    if (queued_store == session.store_id && json_equal::same_json(original, intent)) {
      return {{"operation", operation}, {"state", "pending"}, {"duplicate", true}};
    }
    throw Failure("UUID reutilizado com conteúdo diferente");
  }
  if (operation_used_by_another_queue(db, operation)) throw Failure("Identificador já usado por outra operação");

  json stored;
  if (scope == "support") {
    stored = checked_ticket(session, terminal, operation, expected, document, now);
  } else if (scope == "profile") {
    stored = normalized_profile(document);
  } else {
    check_a4(document);
    stored = document;
  }

  std::optional<std::tuple<std::int64_t, std::string>> local;
  std::int64_t current = 0;
  if (scope == "profile") {
    local = sqlite::read_optional_row(db, query_local_profile, session.store_id);
    if (local) current = std::get<0>(*local);
  } else {
    // No row counts as revision 0, so a first save must expect 0.
    current = sqlite::read_optional_row(db, query_document_revision, session.store_id, scope, key).value_or(0);
  }
  // With revision 4 stored, only expected 4 passes, and the save then writes 5. A second editor
  // who also read 4 is refused here instead of overwriting the first.
  if (current != expected) throw Failure("Revisão alterada; atualize antes de salvar");

  if (scope == "profile") {
    // The profile as it stood before this save, or an empty object when there was none. It travels
    // in the intent beside the new document and is what the common event is built from.
    json base = json::object();
    if (local) {
      try {
        base = json::parse(std::get<1>(*local));
      } catch (const json::exception&) {
        throw Failure("Invalid profile base");
      }
    }
    intent["base_document"] = base;
    if (auto event = profile_common::build_profile_common_event(db, session, terminal, operation, base, stored)) {
      intent["common_event"] = std::move(*event);
    }
    // An earlier profile change still waiting in ux_outbox blocks this one, and does so before the
    // writes below.
    if (sqlite::read_single_row(db, query_unsynced_profile_preference, session.store_id)) {
      throw Failure("Dados da loja têm alteração anterior pendente. Sincronize ou revise antes de ampliar o cadastro");
    }
    db.prepare(
          "INSERT INTO ux_preferences VALUES(?1,'store_profile',?2,?3) ON CONFLICT(establishment_id,pref_key) DO "
          "UPDATE SET revision=excluded.revision,document=excluded.document")
        .bind_all(session.store_id, expected + 1, json_read::compact_text(stored))
        .run();
    // The store's terminal bindings take the normalized, upper-cased name, so they agree with the
    // stored profile.
    db.prepare("UPDATE terminal_bindings SET name=?2 WHERE establishment_id=?1")
        .bind_all(session.store_id, stored["name"].get<std::string>())
        .run();
  } else {
    db.prepare(
          "INSERT INTO patch30_documents VALUES(?1,?2,?3,?4,?5) ON CONFLICT(establishment_id,scope,document_key) DO "
          "UPDATE SET revision=excluded.revision,document=excluded.document")
        .bind_all(session.store_id, scope, key, expected + 1, json_read::compact_text(stored))
        .run();
  }
  // The state column is not named, so a new row starts with the table's default.
  db.prepare(
        "INSERT INTO patch30_outbox(operation,establishment_id,operator_id,terminal_id,scope,document_key,intent,"
        "captured_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8)")
      .bind_all(operation, session.store_id, session.operator_id, terminal, scope, key, json_read::compact_text(intent),
                now)
      .run();
  return {{"operation", operation}, {"state", "pending"}, {"revision", expected + 1}};
}

}  // namespace vexul::patch30
