/*
 * Puts profile fields into comparison form, builds the field-by-field event of a save, and keeps
 * the remote base that such events start from. A save reads the base to fill its event; the
 * cloud's acceptance returns through apply_profile_common_ack, which checks it, stores the new
 * base and may then refresh the local copy. The state they share is the `profile_remote_base` row
 * of patch30_documents and the `store_profile` row of ux_preferences. No transaction is opened
 * here, so base and local copy change together only inside one the caller holds.
 */
#include "profile/profile_common.h"

#include "support/failure.h"
#include "support/json_equal.h"
#include "support/json_read.h"
#include "support/single_row.h"
#include "support/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>

namespace vexul::profile_common {

using nlohmann::json;

bool is_profile_key(std::string_view key) {
  return std::find(profile_keys.begin(), profile_keys.end(), key) != profile_keys.end();
}

std::string upper_case(std::string_view text) {
  // The root locale's upper case of ASCII is plain A-Z: most profile texts need no ICU at all.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  // Upper-casing can lengthen the text ("ß" gives "SS"), so the result is built apart instead of
  // in place as above.
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string ascii_digits(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits;
}

std::string normalize_profile_text(std::string_view key, std::string_view text) {
  // Only these four ignore case and outer white space. A `city` or `email` that differs in case
  // alone counts as a different value.
  if (key == "name" || key == "legal_name" || key == "address" || key == "state") {
    return upper_case(text::trim_white_space(text));
  }
  // Punctuation makes no difference: "12.3-4" and "1234" both give "1234". A text without digits
  // gives an empty string, not none.
  if (key == "tax_id") return ascii_digits(text);
  return std::string(text);
}

std::optional<std::string> normalize_profile_field(std::string_view key, const json& value) {
  if (!value.is_string()) return std::nullopt;
  return normalize_profile_text(key, value.get_ref<const std::string&>());
}

const json& member(const json& object, std::string_view key) {
  // Static because a reference to it is returned. The result otherwise points into `object` and
  // must not outlive it. Callers cannot tell an absent member from one that holds null.
  static const json null_value;
  if (!object.is_object()) return null_value;
  const auto found = object.find(key);
  return found == object.end() ? null_value : *found;
}

std::optional<std::int64_t> signed_integer(const json& value) {
  // Must come before the test below, because is_number_integer is also true for unsigned values.
  // Anything above 9223372036854775807 would turn negative in the cast, so it gives none; so does
  // a float such as 3.0.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> member_form(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  return normalize_profile_field(key, *found);
}

json strip_tax_id(const json& value) {
  json copy = value;
  if (copy.is_object()) copy.erase("tax_id");
  return copy;
}

namespace {

inline constexpr sqlite::RowQuery<1, sqlite::Integer, sqlite::Text> query_remote_base{
    "SELECT revision,document FROM patch30_documents WHERE establishment_id=?1 AND scope='profile_remote_base' AND "
    "document_key='store_profile'"};
// Only edits still pending or sending can be a parent, not confirmed or refused ones. Among equal
// captured_at the higher rowid wins, so the choice is fixed.
inline constexpr sqlite::RowQuery<3, sqlite::Text> query_parent_common_event{
    "SELECT operation FROM patch30_outbox WHERE establishment_id=?1 AND operator_id=?2 AND terminal_id=?3 AND "
    "scope='profile' AND state IN('pending','sending') AND json_type(intent,'$.common_event')='object' ORDER BY "
    "captured_at DESC,rowid DESC LIMIT 1"};
inline constexpr sqlite::RowQuery<1, sqlite::Text> query_local_store_profile{
    "SELECT document FROM ux_preferences WHERE establishment_id=?1 AND pref_key='store_profile'"};

// A missing tax id, or one that is not text, counts as no digits. It therefore equals an empty
// one, and typing the first digit is a change.
std::string tax_digits(const json& document) { return member_form(document, "tax_id").value_or(std::string()); }

struct StoredBase {
  json document;
  std::int64_t remote_revision;
};

// The remote base row of the store, parsed; none without a row.
std::optional<StoredBase> read_remote_base(sqlite::Connection& db, std::string_view store) {
  const auto row = sqlite::read_optional_row(db, query_remote_base, store);
  if (!row) return std::nullopt;
  json stored;
  try {
    stored = json::parse(std::get<1>(*row));
  } catch (const json::exception&) {
    throw Failure("Base remota inválida");
  }
  // The row's text is a wrapper with `document` and `remote_revision`, and the revision is taken
  // from there because the row's own column holds one more. Valid JSON that is no object also ends
  // in this refusal, since member then gives null.
  const auto revision = signed_integer(member(stored, "remote_revision"));
  if (!revision) throw Failure("Revisão remota inválida");
  return StoredBase{member(stored, "document"), *revision};
}

}  // namespace

std::optional<std::string> find_parent_common_event_operation(sqlite::Connection& db, std::string_view store,
                                                              std::string_view operator_id,
                                                              std::string_view terminal_id) {
  return sqlite::read_optional_row(db, query_parent_common_event, store, operator_id, terminal_id);
}

std::optional<json> build_profile_common_event(sqlite::Connection& db, const local_session::LocalSession& session,
                                               std::string_view terminal_id, std::string_view operation,
                                               const json& base_document, const json& document) {
  // First, so that it holds even before any remote base exists.
  if (tax_digits(base_document) != tax_digits(document)) return std::nullopt;
  const auto base = read_remote_base(db, session.store_id);
  if (!base) return std::nullopt;
  const auto parent = find_parent_common_event_operation(db, session.store_id, session.operator_id, terminal_id);
  // With a remote base at 7 and no parent, the event expects revision 7 and carries that base's
  // document. With a parent waiting it still expects 7, but its base is the document this save
  // started from, and `parent_operation` names the edit before it. The tax id can be left out of
  // both copies because the check above let through only edits that keep its digits.
  json event = {{"key", profile_key},
                {"operation", operation},
                {"operator", session.operator_id},
                {"terminal", terminal_id},
                {"sync_contract", common_contract},
                {"expected_revision", base->remote_revision},
                {"document", strip_tax_id(document)},
                {"base_document", strip_tax_id(parent ? base_document : base->document)}};
  if (parent) event["parent_operation"] = *parent;
  return event;
}

void store_profile_remote_base(sqlite::Connection& db, std::string_view store, std::int64_t remote_revision,
                               const json& document) {
  if (remote_revision < 0 || remote_revision > max_remote_revision || !document.is_object()) {
    throw Failure("Base remota cadastral inválida");
  }
  // With 7 stored, an answer for 6 is ignored without error, 7 is accepted only with the same
  // document, and 8 replaces the base. A stored row that cannot be read throws here and is not
  // overwritten.
  if (const auto stored = read_remote_base(db, store)) {
    if (stored->remote_revision > remote_revision) return;
    if (stored->remote_revision == remote_revision && !json_equal::same_json(stored->document, document)) {
      throw Failure("Base remota mudou sem revisão");
    }
  }
  // The revision goes into the wrapper as it is and into the row's column plus one, so remote
  // revision 0 is stored as row revision 1.
  const json row = {{"document", document}, {"remote_revision", remote_revision}};
  db.prepare(
        "INSERT INTO patch30_documents(establishment_id,scope,document_key,revision,document) "
        "VALUES(?1,'profile_remote_base','store_profile',?2,?3) ON CONFLICT(establishment_id,scope,document_key) DO "
        "UPDATE SET revision=excluded.revision,document=excluded.document")
      .bind_all(store, remote_revision + 1, json_read::compact_text(row))
      .run();
}

std::optional<std::string> read_local_store_profile(sqlite::Connection& db, std::string_view store) {
  return sqlite::read_optional_row(db, query_local_store_profile, store);
}

void apply_profile_common_ack(sqlite::Connection& db, const local_session::LocalSession& session, const json& intent,
                              const json& acknowledgement) {
  const json& canonical = member(acknowledgement, "canonical_document");
  if (!canonical.is_object()) throw Failure("Documento canônico ausente no ACK");
  const json& event = member(intent, "common_event");
  const json& edited = member(event, "document");
  if (!edited.is_object()) throw Failure("Evento comum inválido");
  const json& edit_base = member(event, "base_document");
  // Only fields the edit changed must come back, and as exact JSON values, not in comparison form:
  // an edit from "ana" to "Ana" needs "Ana" in the canonical document. Other fields may differ, as
  // the cloud's profile can have moved on. All of this runs before the first write.
  for (const auto& [key, value] : edited.items()) {
    if (json_equal::same_json(member(edit_base, key), value)) continue;
    if (!json_equal::same_json(member(canonical, key), value)) throw Failure("Campo alterado não confirmado no ACK");
  }
  const auto revision = signed_integer(member(acknowledgement, "revision"));
  if (!revision) throw Failure("Revisão remota ausente");
  store_profile_remote_base(db, session.store_id, *revision, canonical);
  const auto local_text = read_local_store_profile(db, session.store_id);
  if (!local_text) return;
  json local;
  try {
    local = json::parse(*local_text);
  } catch (const json::exception&) {
    throw Failure("Perfil local inválido");
  }
  // A local copy that differs from the document as sent holds some other edit, which the canonical
  // profile would overwrite. The base has been stored by then, so leaving here is a normal end.
  if (!json_equal::same_json(local, member(intent, "document"))) return;
  json refreshed = canonical;
  // The event carried no tax id, so the local one is kept whatever the canonical document says. If
  // the local copy has none, the member becomes null, not absent.
  refreshed["tax_id"] = member(local, "tax_id");
  db.prepare("UPDATE ux_preferences SET document=?2 WHERE establishment_id=?1 AND pref_key='store_profile'")
      .bind_all(session.store_id, json_read::compact_text(refreshed))
      .run();
}

}  // namespace vexul::profile_common
