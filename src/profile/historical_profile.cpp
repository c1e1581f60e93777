#include "profile/historical_profile.h"

#include "profile/profile_common.h"
#include "support/failure.h"
#include "support/json_equal.h"
#include "support/single_row.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace vexul::historical_profile {

using nlohmann::json;
using profile_common::member;
using profile_common::member_form;

namespace {

constexpr std::string_view remote_base_sql =
    "SELECT document FROM patch30_documents WHERE establishment_id=?1 AND scope='profile_remote_base' AND "
    "document_key='store_profile'";
constexpr std::string_view examined_sql =
    "SELECT operator_id,terminal_id,intent,state,captured_at,coalesce(server_receipt,'null'),coalesce(document_key,'') "
    "FROM patch30_outbox WHERE establishment_id=?1 AND operation=?2 AND scope='profile'";
// Every confirmed profile row of the store, in the order the later accepted edits of any one
// operator and terminal are examined; each decision keeps those of its operator, terminal and time.
// Of the intent only its common event is taken (null when absent; NULL for a malformed intent).
constexpr std::string_view confirmed_sql =
    "SELECT operation,CASE WHEN json_valid(intent) THEN json_quote(json_extract(intent,'$.common_event')) END,"
    "server_receipt,operator_id,terminal_id,captured_at FROM patch30_outbox WHERE establishment_id=?1 AND "
    "scope='profile' AND state='confirmed' ORDER BY captured_at,operation";
constexpr std::string_view count_sql =
    "SELECT operation FROM patch30_outbox WHERE establishment_id=?1 AND scope='profile' AND "
    "state IN('conflict','error')";

constexpr sqlite::ColumnKind examined_columns[] = {
    sqlite::ColumnKind::text,    sqlite::ColumnKind::text, sqlite::ColumnKind::text, sqlite::ColumnKind::text,
    sqlite::ColumnKind::integer, sqlite::ColumnKind::text, sqlite::ColumnKind::text};
constexpr sqlite::ColumnKind confirmed_columns[] = {sqlite::ColumnKind::text,         sqlite::ColumnKind::text_or_null,
                                                    sqlite::ColumnKind::text_or_null, sqlite::ColumnKind::text,
                                                    sqlite::ColumnKind::text,         sqlite::ColumnKind::integer};

constexpr std::string_view conflict_codes[] = {"revision_conflict", "base_revision_unproven",
                                               "commercial_identity_review_required"};

[[noreturn]] void fail(std::string_view code) { throw Failure(std::string(code)); }

bool text_is(const json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// The integer of a JSON number without fraction, wide enough for every signed and unsigned value.
std::optional<__int128> integer_of(const json& value) {
  if (value.is_number_unsigned()) return static_cast<__int128>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<__int128>(value.get<std::int64_t>());
  return std::nullopt;
}

bool all_profile_text(const json& object) {
  for (const auto& [key, value] : object.items()) {
    if (!profile_common::is_profile_key(key) || !value.is_string()) return false;
  }
  return true;
}

}  // namespace

json parse_profile_history_json(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::exception&) {
    fail(invalid);
  }
}

std::map<std::string, std::string, std::less<>> kept_changes(const json& event, const json& receipt) {
  std::map<std::string, std::string, std::less<>> kept;
  const json& document = member(event, "document");
  if (!document.is_object()) return kept;
  for (const auto& [key, value] : document.items()) {
    auto form = profile_common::normalize_profile_field(key, value);
    if (!form || member_form(member(event, "base_document"), key) == form) continue;
    if (member_form(member(receipt, "canonical_document"), key) == form) kept.emplace(key, std::move(*form));
  }
  return kept;
}

bool receipt_confirms_field(std::span<const Match> matches, std::string_view key, std::string_view value) {
  for (const Match& match : matches) {
    const auto kept = kept_changes(*match.event, *match.receipt);
    if (const auto found = kept.find(key); found != kept.end() && found->second == value) return true;
  }
  return false;
}

struct ProfileHistory::Base {
  bool present = false;
  json document;                            // BD
  std::optional<__int128> remote_revision;  // R, when an integer
};

struct ProfileHistory::Examined {
  std::string operator_id;
  std::string terminal_id;
  std::string document_key;
  std::string state;
  std::int64_t captured_at = 0;
  json intent;
  json receipt;
};

struct ProfileHistory::Confirmed {
  std::string operation;
  std::optional<std::string> event_text;  // none: a malformed intent
  std::optional<std::string> receipt_text;
  std::string operator_id;
  std::string terminal_id;
  std::int64_t captured_at = 0;
  // Worked out on the first decision that reaches the row, the same for every later one: the
  // revision the cloud gave a well-formed accepted common event (none for any other row) and the
  // fields it changed and the cloud kept.
  bool examined = false;
  std::optional<__int128> accepted_revision;
  std::map<std::string, std::string, std::less<>> kept;
};

ProfileHistory::ProfileHistory(sqlite::Connection& db, std::string store) : db_(db), store_(std::move(store)) {}
ProfileHistory::~ProfileHistory() = default;

const ProfileHistory::Base& ProfileHistory::base() {
  if (base_) return *base_;
  std::optional<std::string> text;
  try {
    const std::array<sqlite::Parameter, 1> parameters = {std::string_view(store_)};
    const auto row = sqlite::query_single_row(db_, remote_base_sql, parameters, std::array{sqlite::ColumnKind::text});
    if (row) text = std::get<std::string>((*row)[0]);
  } catch (const sqlite::Error&) {
    fail(base_unavailable);
  }
  auto loaded = std::make_unique<Base>();
  if (text) {
    const json stored = parse_profile_history_json(*text);
    loaded->present = true;
    loaded->document = member(stored, "document");
    loaded->remote_revision = integer_of(member(stored, "remote_revision"));
  }
  base_ = std::move(loaded);
  return *base_;
}

bool ProfileHistory::settled(std::string_view operation) {
  if (!base().present) return false;
  std::optional<std::vector<sqlite::ColumnValue>> values;
  try {
    if (!examined_statement_) examined_statement_ = db_.prepare(examined_sql);
    const std::array<sqlite::Parameter, 2> parameters = {std::string_view(store_), operation};
    values = sqlite::query_single_row(*examined_statement_, parameters, examined_columns);
  } catch (const sqlite::Error&) {
    fail(operation_unavailable);
  }
  if (!values) return false;
  auto& v = *values;
  Examined row;
  row.operator_id = std::get<std::string>(std::move(v[0]));
  row.terminal_id = std::get<std::string>(std::move(v[1]));
  row.document_key = std::get<std::string>(std::move(v[6]));
  row.state = std::get<std::string>(std::move(v[3]));
  row.captured_at = std::get<std::int64_t>(v[4]);
  row.intent = parse_profile_history_json(std::get<std::string>(v[2]));
  row.receipt = parse_profile_history_json(std::get<std::string>(v[5]));
  return decide(operation, row);
}

bool ProfileHistory::settled(std::string_view operation, const KnownRow& known) {
  if (!base().present) return false;
  if (!known.intent_valid || !known.receipt_valid) fail(invalid);
  // Only a refused edit can be settled: the rest needs no parsing at all.
  if (known.document_key != profile_common::profile_key || known.state != "conflict") return false;
  Examined row;
  row.operator_id = known.operator_id;
  row.terminal_id = known.terminal_id;
  row.document_key = known.document_key;
  row.state = known.state;
  row.captured_at = known.captured_at;
  row.intent = parse_profile_history_json(known.intent);
  row.receipt = known.receipt ? parse_profile_history_json(*known.receipt) : json();
  return decide(operation, row);
}

std::span<ProfileHistory::Confirmed* const> ProfileHistory::later_accepted(const Examined& row) {
  if (!confirmed_) {
    std::vector<Confirmed> rows;
    try {
      auto statement = db_.prepare(confirmed_sql);
      statement.bind(1, store_);
      while (statement.step()) {
        auto v = sqlite::read_current_row(statement, confirmed_columns);
        Confirmed& c = rows.emplace_back();
        c.operation = std::get<std::string>(std::move(v[0]));
        c.event_text = std::get<std::optional<std::string>>(std::move(v[1]));
        c.receipt_text = std::get<std::optional<std::string>>(std::move(v[2]));
        c.operator_id = std::get<std::string>(std::move(v[3]));
        c.terminal_id = std::get<std::string>(std::move(v[4]));
        c.captured_at = std::get<std::int64_t>(v[5]);
      }
    } catch (const sqlite::Error&) {
      fail(receipts_unavailable);
    }
    confirmed_ = std::move(rows);
    // Each operator's and terminal's rows in the statement's order, so by time: the later ones of
    // an examined row are the end of its group.
    for (Confirmed& c : *confirmed_) by_identity_[{c.operator_id, c.terminal_id}].push_back(&c);
  }
  const auto group = by_identity_.find(std::pair{row.operator_id, row.terminal_id});
  if (group == by_identity_.end()) return {};
  const std::vector<Confirmed*>& rows = group->second;
  const auto first = std::lower_bound(rows.begin(), rows.end(), row.captured_at,
                                      [](const Confirmed* c, std::int64_t at) { return c->captured_at < at; });
  const std::span<Confirmed* const> later(first, rows.end());
  // A confirmed row without its receipt cannot be read as the list's text column.
  for (const Confirmed* c : later) {
    if (!c->receipt_text) fail(receipts_unavailable);
  }
  return later;
}

// The checks of a later accepted edit that depend on it alone. Its operator and terminal are the
// examined row's: `later_accepted` keeps no other.
void ProfileHistory::examine(Confirmed& c) {
  if (c.examined) return;
  if (!c.event_text) fail(invalid);
  const json event = parse_profile_history_json(*c.event_text);
  const json answer = parse_profile_history_json(*c.receipt_text);
  c.examined = true;
  if (!text_is(member(event, "sync_contract"), profile_common::common_contract) ||
      !text_is(member(event, "key"), profile_common::profile_key) ||
      !text_is(member(event, "operation"), c.operation) || !text_is(member(event, "operator"), c.operator_id) ||
      !text_is(member(event, "terminal"), c.terminal_id)) {
    return;
  }
  if (!text_is(member(answer, "status"), "accepted") ||
      !text_is(member(answer, "receipt_contract"), profile_common::common_contract) ||
      !text_is(member(answer, "establishment_id"), store_) || !text_is(member(answer, "operator"), c.operator_id) ||
      !text_is(member(answer, "operation"), c.operation)) {
    return;
  }
  if (!json_equal::same_json(member(answer, "source_document"), member(event, "document")) ||
      !json_equal::same_json(member(answer, "base_document"), member(event, "base_document")) ||
      !json_equal::same_json(member(answer, "base_revision"), member(event, "expected_revision"))) {
    return;
  }
  if (!member(answer, "canonical_document").is_object()) return;
  c.accepted_revision = integer_of(member(answer, "revision"));
  if (c.accepted_revision) c.kept = kept_changes(event, answer);
}

bool ProfileHistory::decide(std::string_view operation, const Examined& row) {
  const Base& b = base();
  const json& intent = row.intent;
  const json& receipt = row.receipt;

  // Eligibility, in order.
  if (row.document_key != profile_common::profile_key || row.state != "conflict") return false;
  if (!text_is(member(receipt, "status"), "conflict") || !text_is(member(receipt, "operation"), operation)) {
    return false;
  }
  const json& code = member(receipt, "code");
  bool known_code = false;
  for (std::string_view c : conflict_codes) known_code = known_code || text_is(code, c);
  if (!known_code) return false;
  if (!text_is(member(intent, "scope"), "profile") || !text_is(member(intent, "operation"), operation) ||
      !text_is(member(intent, "operator"), row.operator_id) || !text_is(member(intent, "terminal"), row.terminal_id)) {
    return false;
  }
  if (!member(intent, "common_event").is_null()) return false;
  const json& d = member(intent, "document");
  const json& base_of_edit = member(intent, "base_document");
  const auto expected = integer_of(member(intent, "expected"));
  if (!d.is_object() || !base_of_edit.is_object() || !expected || *expected < 0) return false;
  if (!all_profile_text(d) || !all_profile_text(base_of_edit)) return false;
  if (!b.remote_revision || *b.remote_revision < *expected) return false;
  if (!b.document.is_object()) return false;
  if (d.contains("tax_id")) {
    const std::string digits = *member_form(d, "tax_id");
    if (digits.size() == 11 || digits.size() == 14) {
      if (member_form(b.document, "tax_id") != digits) return false;
    } else if (!digits.empty()) {
      return false;
    }
  }

  // The later accepted edits, all read before any is examined.
  const auto later = later_accepted(row);
  std::vector<const Confirmed*> matches;
  for (Confirmed* c : later) {
    examine(*c);
    const auto& revision = c->accepted_revision;
    if (revision && *revision > *expected && *revision <= *b.remote_revision) matches.push_back(c);
  }
  if (matches.empty()) return false;
  const auto confirms = [&](const std::string& key, const std::string& value) {
    for (const Confirmed* c : matches) {
      if (const auto found = c->kept.find(key); found != c->kept.end() && found->second == value) return true;
    }
    return false;
  };

  for (const auto& [key, value] : d.items()) {
    const std::string nv = *profile_common::normalize_profile_field(key, value);
    const std::string nb = member_form(base_of_edit, key).value_or(std::string());
    if (nv == nb) continue;
    const auto remote = member_form(b.document, key);
    if (!remote) return false;
    if (nv == *remote) continue;
    if (key == "tax_id") return false;
    if (!confirms(key, nv)) return false;
  }
  return true;
}

bool rebuild_profile_history(sqlite::Connection& db, std::string_view store, std::string_view operation) {
  return ProfileHistory(db, std::string(store)).settled(operation);
}

std::uint64_t count_unresolved_profile_operations(sqlite::Connection& db, std::string_view store) {
  std::vector<std::string> operations;
  try {
    auto statement = db.prepare(count_sql);
    statement.bind(1, store);
    while (statement.step()) {
      operations.push_back(
          std::get<std::string>(sqlite::read_current_row(statement, std::array{sqlite::ColumnKind::text})[0]));
    }
  } catch (const sqlite::Error&) {
    fail(count_unavailable);
  }
  ProfileHistory history(db, std::string(store));
  std::uint64_t unresolved = 0;
  for (const auto& operation : operations) {
    if (!history.settled(operation)) ++unresolved;
  }
  return unresolved;
}

}  // namespace vexul::historical_profile
