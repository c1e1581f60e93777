// Protected-name intents: a pending rename of the acting legacy administrator's own user record,
// made on this computer and refused by the cloud for the protected identity. A matching review
// keeps it pending and unapplied: it stops blocking and is listed as retained; the report's digest
// then also covers the authority record and every review.

#include "access/operational.h"
#include "customers/ux_preferences.h"
#include "readiness/readiness_checks.h"
#include "support/single_row.h"
#include "support/text.h"

#include <algorithm>

namespace vexul::primary_choice {

namespace {

using nlohmann::json;

// The number in RowQuery counts the bound parameters, and the types after it are the columns in
// the order they are read. The kind is fixed to 'user', so a record of another kind under the same
// id gives no row.
inline constexpr sqlite::RowQuery<2, sqlite::Integer, sqlite::Text> query_local_user{
    "SELECT revision,document FROM operational_records WHERE establishment_id=?1 AND kind='user' AND id=?2"};
// The operator is part of the lookup, so an intent another person made on the same record gives no
// row and is not judged further.
inline constexpr sqlite::RowQuery<3, sqlite::Text, sqlite::Text, sqlite::Text, sqlite::Integer, sqlite::Text,
                                  sqlite::Text, sqlite::TextOrNull>
    query_intent{
        "SELECT kind,entity,terminal,expected_revision,document,state,last_error FROM operational_outbox WHERE "
        "establishment_id=?1 AND operation=?2 AND operator=?3"};

// In a reviewable rename the name must differ from the authority record, both stamps may differ,
// and the other five members must be equal. A member outside this list refuses the intent, because
// no later check would look at it.
constexpr std::array<std::string_view, 8> allowed_members = {"active", "created_at",  "legacy", "login",
                                                             "name",   "permissions", "role",   "updated_at"};

// A revision: an integer from 1 to the largest signed 64-bit value.
std::optional<std::int64_t> revision_of(const json& value) {
  const auto revision = integer_of(value);
  if (!revision || *revision < 1) return std::nullopt;
  return revision;
}

bool plain_name(const json& value) {
  return value.is_string() && !ux_preferences::blank_or_over_180_chars(value.get_ref<const std::string&>());
}

// Equal sizes plus the presence of every listed key leave no room for an unlisted one. A grant of
// false passes as well, as long as it is a boolean.
bool thirteen_grants(const json& permissions) {
  if (!permissions.is_object() || permissions.size() != operational::permission_keys.size()) return false;
  for (std::string_view key : operational::permission_keys) {
    const auto it = permissions.find(key);
    if (it == permissions.end() || !it->is_boolean()) return false;
  }
  return true;
}

// Missing and null look alike through member(), so both pass. A text needs 1 to 80 bytes and is
// not parsed as a date.
bool optional_stamp(const json& value) {
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  const auto size = value.get_ref<const std::string&>().size();
  return size >= 1 && size <= 80;
}

bool only_allowed_members(const json& document) {
  if (!document.is_object()) return false;
  for (const auto& [key, value] : document.items()) {
    if (std::find(allowed_members.begin(), allowed_members.end(), key) == allowed_members.end()) return false;
  }
  return true;
}

}  // namespace

// The compact dump writes object members in sorted key order, so the order in which the record
// arrived does not alter the digest. Invalid UTF-8 is replaced instead of throwing. Stored reviews
// are matched by this value, so another dump format would stop existing reviews from matching.
std::string authority_sha256(const json& authority) {
  return text::sha256_hex_text(authority.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Three sources have to agree: the authority passed in, the local user row and the stored intent.
// A mismatch returns nullopt and the row stays an ordinary blocker, while a database error or an
// unreadable document throws Failure and ends the whole evaluation.
std::optional<std::string> judge_protected_name_intent(sqlite::Connection& db, std::string_view store,
                                                       std::string_view terminal_id, std::string_view actor,
                                                       std::string_view operation, const json& authority) {
  // The authority record: the actor's own active legacy administrator record, all thirteen grants.
  const json& d = member(authority, "document");
  const auto authority_revision = revision_of(member(authority, "revision"));
  // member() yields null for whatever is missing, so an incomplete authority, or one that is no
  // object, fails these comparisons without throwing.
  if (!text_is(member(authority, "kind"), "user") || !text_is(member(authority, "id"), actor) ||
      !is_canonical_uuid(actor) || !authority_revision || !text_is(member(d, "role"), "admin") ||
      member(d, "active") != json(true) || member(d, "legacy") != json(true) ||
      !member(d, "creation_operation").is_null() || !plain_name(member(d, "name"))) {
    return std::nullopt;
  }
  const json& login = member(d, "login");
  if (!login.is_string() || login.get_ref<const std::string&>().size() > 180) return std::nullopt;
  if (!thirteen_grants(member(d, "permissions"))) return std::nullopt;

  // The local copy of that record, the same revision and document.
  const auto local = proof_reads([&] { return sqlite::read_optional_row(db, query_local_user, store, actor); });
  if (!local) return std::nullopt;
  const auto& [local_revision, local_document] = *local;
  // With the authority at revision 7 and the local copy at 6, the two describe different states
  // and nothing can be concluded about the rename.
  if (*authority_revision != local_revision) return std::nullopt;
  if (!same_value(parse_readiness_document(local_document), d)) return std::nullopt;

  // The intent row: the actor's own change of the own record, made here, refused for the identity.
  const auto row = proof_reads([&] { return sqlite::read_optional_row(db, query_intent, store, operation, actor); });
  if (!row) return std::nullopt;
  const auto& [kind, entity, terminal, expected_revision, document_text, state, last_error] = *row;
  // The intent may rest on an older revision of the record: with the local copy at 7, an expected
  // revision of 5 passes, while 0 and 8 are refused.
  if (kind != "user" || entity != actor || terminal != terminal_id || expected_revision < 1 ||
      expected_revision > local_revision || state != "pending" ||
      (last_error && *last_error != "operational_blocked_identity")) {
    return std::nullopt;
  }

  // The event: a rename and nothing else.
  const json e = parse_readiness_document(document_text);
  if (!has_exact_keys(e, {"document", "expected_revision", "id", "kind", "operator"})) return std::nullopt;
  // A missing, fractional or non-positive revision makes revision_of return an empty optional,
  // which compares unequal to the column value and so refuses the intent as well.
  if (!text_is(member(e, "id"), actor) || !text_is(member(e, "operator"), actor) ||
      !text_is(member(e, "kind"), "user") || revision_of(member(e, "expected_revision")) != expected_revision) {
    return std::nullopt;
  }
  const json& n = member(e, "document");
  if (!only_allowed_members(n) || !plain_name(member(n, "name"))) return std::nullopt;
  if (same_value(member(n, "name"), member(d, "name"))) return std::nullopt;
  // The checks above leave these five non-null in d, so a member left out of the intent reads as
  // null and fails here.
  for (std::string_view key : {"active", "legacy", "login", "permissions", "role"}) {
    if (!same_value(member(n, key), member(d, key))) return std::nullopt;
  }
  if (!optional_stamp(member(n, "created_at")) || !optional_stamp(member(n, "updated_at"))) return std::nullopt;
  // The stored text is hashed, not the parsed value, so even changed white space gives a new
  // digest and an earlier review no longer matches.
  return text::sha256_hex_text(document_text);
}

// Opens no transaction itself; the caller must hold one, so that the base report, the reviews and
// the judgements read the same state.
ReadinessReport apply_identity_reviews(sqlite::Connection& db, std::string_view store, std::string_view actor,
                                       const json& authority) {
  ReadinessReport report = evaluate_readiness(db, store);
  const std::vector<json> reviews = list_identity_reviews(db, store);
  const std::string authority_digest = authority_sha256(authority);

  // Collected first and erased after the loop, because erasing from report.blockers while walking
  // it would invalidate the iteration.
  std::vector<std::string> retained;
  for (const auto& blocker : report.blockers) {
    if (blocker.queue != "operational_outbox") continue;
    const auto event_digest =
        judge_protected_name_intent(db, store, report.terminal_id, actor, blocker.operation, authority);
    if (!event_digest) continue;
    // One review must match in all of these fields at once. An edited intent or a changed
    // authority record therefore makes the operation reviewable again, and until a new review it
    // also remains a blocker.
    const bool matched = std::any_of(reviews.begin(), reviews.end(), [&](const json& review) {
      const auto reviewed_at = integer_of(member(review, "reviewed_at"));
      return text_is(member(review, "operation"), blocker.operation) &&
             text_is(member(review, "terminal"), report.terminal_id) && text_is(member(review, "actor"), actor) &&
             text_is(member(review, "event_sha256"), *event_digest) &&
             text_is(member(review, "authority_sha256"), authority_digest) &&
             text_is(member(review, "decision"), review_decision) && reviewed_at && *reviewed_at > 0;
    });
    (matched ? retained : report.identity_reviewable).push_back(blocker.operation);
  }
  for (const auto& operation : retained) {
    report.warnings.push_back(new_readiness_item("operational_outbox", operation, retained_intent));
  }
  std::erase_if(report.blockers, [&](const ReadinessItem& item) {
    return std::find(retained.begin(), retained.end(), item.operation) != retained.end();
  });

  // The base digest is wrapped, not replaced, so the result differs from the digest of
  // build_readiness_report for the same state. A confirmation with intents needs the digest
  // produced here.
  const json adjusted = {{"authority", authority_digest},
                         {"base", report.snapshot_hash},
                         {"reviewable", report.identity_reviewable},
                         {"reviews", reviews}};
  report.snapshot_hash = text::sha256_hex_text(adjusted.dump(-1, ' ', false, json::error_handler_t::replace));
  return report;
}

// Must be called with no transaction open, since SQLite refuses a nested BEGIN. Recording a review
// already holds one and so calls apply_identity_reviews directly.
ReadinessReport evaluate_protected_name_intents(sqlite::Connection& db, std::string_view store, std::string_view actor,
                                                const json& authority) {
  return in_rolled_back_transaction(db, [&] { return apply_identity_reviews(db, store, actor, authority); });
}

std::vector<std::string> retained_operations(const ReadinessReport& report) {
  std::vector<std::string> operations;
  for (const auto& item : report.warnings) {
    if (item.queue == "operational_outbox" && item.code == retained_intent) operations.push_back(item.operation);
  }
  return operations;
}

}  // namespace vexul::primary_choice
