#include "profile/historical_profile.h"

#include "profile/profile_common.h"
#include "support/failure.h"
#include "support/json_compact_value.h"
#include "support/json_equal.h"
#include "support/single_row.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace vexul::historical_profile {

using nlohmann::json;
using profile_common::member;

namespace {

constexpr std::string_view remote_base_sql =
    "SELECT document FROM patch30_documents WHERE establishment_id=?1 AND scope='profile_remote_base' AND "
    "document_key='store_profile'";
constexpr std::string_view examined_sql =
    "SELECT operator_id,terminal_id,intent,state,captured_at,coalesce(server_receipt,'null'),coalesce(document_key,'') "
    "FROM patch30_outbox WHERE establishment_id=?1 AND operation=?2 AND scope='profile'";
// Every confirmed profile row of the store, in the order the later accepted edits of any one
// operator and terminal are examined; each decision keeps those of its operator, terminal and time.
constexpr std::string_view confirmed_sql =
    "SELECT operation,intent,server_receipt,operator_id,terminal_id,captured_at FROM patch30_outbox WHERE "
    "establishment_id=?1 AND scope='profile' AND state='confirmed' ORDER BY captured_at,operation";
// The common event of an intent not in compact form, as SQLite reads it: null when absent, NULL
// for a malformed intent.
constexpr std::string_view common_event_sql =
    "SELECT CASE WHEN json_valid(?1) THEN json_quote(json_extract(?1,'$.common_event')) END";
constexpr std::string_view count_sql =
    "SELECT operation FROM patch30_outbox WHERE establishment_id=?1 AND scope='profile' AND "
    "state IN('conflict','error')";

constexpr sqlite::ColumnKind examined_columns[] = {
    sqlite::ColumnKind::text,    sqlite::ColumnKind::text, sqlite::ColumnKind::text, sqlite::ColumnKind::text,
    sqlite::ColumnKind::integer, sqlite::ColumnKind::text, sqlite::ColumnKind::text};
constexpr sqlite::ColumnKind confirmed_columns[] = {sqlite::ColumnKind::text,         sqlite::ColumnKind::text,
                                                    sqlite::ColumnKind::text_or_null, sqlite::ColumnKind::text,
                                                    sqlite::ColumnKind::text,         sqlite::ColumnKind::integer};

constexpr std::string_view conflict_codes[] = {"revision_conflict", "base_revision_unproven",
                                               "commercial_identity_review_required"};

[[noreturn]] void fail(std::string_view code) { throw Failure(std::string(code)); }

// The integer of a JSON number without fraction, wide enough for every signed and unsigned value.
std::optional<__int128> integer_of(const json& value) {
  if (value.is_number_unsigned()) return static_cast<__int128>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<__int128>(value.get<std::int64_t>());
  return std::nullopt;
}

// A stored JSON value as the history reads it: in place when its text is in compact form (as all
// this system writes is), else parsed by nlohmann. An absent member reads as null either way.
class Doc {
 public:
  Doc() = default;
  explicit Doc(const json& value) : json_(&value) {}
  explicit Doc(json_compact::CompactValue value) : compact_(value), in_place_(true) {}
  // An object in place whose members are already listed.
  Doc(json_compact::CompactValue value, std::span<const json_compact::CompactValue::Member> members)
      : compact_(value), in_place_(true), members_(std::vector(members.begin(), members.end())) {}

  bool is_object() const { return in_place_ ? compact_.is_object() : json_ && json_->is_object(); }
  bool is_string() const { return in_place_ ? compact_.is_string() : json_ && json_->is_string(); }
  bool is_null() const {
    if (in_place_) return compact_.kind() == Kind::absent || compact_.kind() == Kind::null;
    return !json_ || json_->is_null();
  }
  bool contains(std::string_view key) const {
    return in_place_ ? member(key).compact_.present() : is_object() && json_->contains(key);
  }
  Doc member(std::string_view key) const {
    if (in_place_) {
      // An object is asked for many members: its members are listed once.
      if (!members_) members_ = compact_.members();
      return Doc(json_compact::CompactValue::member_of(*members_, key));
    }
    return json_ ? Doc(profile_common::member(*json_, key)) : Doc();
  }
  bool text_is(std::string_view text) const {
    if (in_place_) return compact_.string_is(text);
    return is_string() && json_->get_ref<const std::string&>() == text;
  }
  // Whether both are strings of the same text: then every form of them is the same too.
  bool same_string(const Doc& other) const {
    if (!is_string() || !other.is_string()) return false;
    if (in_place_ && other.in_place_) return compact_.string_as_written() == other.compact_.string_as_written();
    return string() == other.string();
  }
  // A string's text; call only on a string.
  std::string string() const { return in_place_ ? compact_.string() : json_->get<std::string>(); }
  std::optional<__int128> integer() const {
    if (in_place_) return compact_.integer();
    return json_ ? integer_of(*json_) : std::nullopt;
  }
  // f(key, value) for each member of an object while f answers true; whether it always did.
  template <class F>
  bool all_members(F&& f) const {
    if (in_place_) {
      return compact_.all_members(
          [&](std::string_view key, json_compact::CompactValue value) { return f(key, Doc(value)); });
    }
    if (!is_object()) return true;
    for (const auto& [key, value] : json_->items()) {
      if (!f(std::string_view(key), Doc(value))) return false;
    }
    return true;
  }
  // json_equal::same_json; two texts in compact form are equal values exactly when their bytes are.
  friend bool same(const Doc& a, const Doc& b) {
    if (a.in_place_ && b.in_place_ && a.compact_.text() == b.compact_.text()) return true;
    return json_equal::same_json(a.value(), b.value());
  }

 private:
  using Kind = json_compact::CompactValue::Kind;
  json value() const {
    if (in_place_) return compact_.to_json();
    return json_ ? *json_ : json();
  }

  const json* json_ = nullptr;
  json_compact::CompactValue compact_;
  bool in_place_ = false;
  mutable std::optional<std::vector<json_compact::CompactValue::Member>> members_;
};

// The text as a document, read in place when it is in compact form, else parsed into `tree`
// (which then holds it); Failure `invalid` when it is no JSON.
Doc read_doc(std::string_view text, std::optional<json>& tree);

std::optional<std::string> member_form(const Doc& object, std::string_view key) {
  const Doc value = object.member(key);
  if (!value.is_string()) return std::nullopt;
  return profile_common::normalize_profile_text(key, value.string());
}

bool all_profile_text(const Doc& object) {
  return object.all_members(
      [](std::string_view key, const Doc& value) { return profile_common::is_profile_key(key) && value.is_string(); });
}

std::map<std::string, std::string, std::less<>> kept_changes(const Doc& event, const Doc& receipt) {
  std::map<std::string, std::string, std::less<>> kept;
  const Doc document = event.member("document");
  if (!document.is_object()) return kept;
  const Doc base = event.member("base_document");
  const Doc canonical = receipt.member("canonical_document");
  document.all_members([&](std::string_view key, const Doc& value) {
    if (!value.is_string()) return true;
    // The same text has the same form: most fields are left as they were.
    const Doc was = base.member(key);
    if (value.same_string(was)) return true;
    std::string form = profile_common::normalize_profile_text(key, value.string());
    if (was.is_string() && profile_common::normalize_profile_text(key, was.string()) == form) return true;
    const Doc kept_value = canonical.member(key);
    if (value.same_string(kept_value) ||
        (kept_value.is_string() && profile_common::normalize_profile_text(key, kept_value.string()) == form)) {
      kept.emplace(key, std::move(form));
    }
    return true;
  });
  return kept;
}

}  // namespace

json parse_profile_history_json(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::exception&) {
    fail(invalid);
  }
}

namespace {

Doc read_doc(std::string_view text, std::optional<json>& tree) {
  if (const auto compact = json_compact::CompactValue::read(text)) return Doc(*compact);
  tree = parse_profile_history_json(text);
  return Doc(*tree);
}

}  // namespace

std::map<std::string, std::string, std::less<>> kept_changes(const json& event, const json& receipt) {
  return kept_changes(Doc(event), Doc(receipt));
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

// The row a decision is about, its texts read where they lie: the caller keeps them.
struct ProfileHistory::Examined {
  std::string_view operator_id;
  std::string_view terminal_id;
  std::string_view document_key;
  std::string_view state;
  std::int64_t captured_at = 0;
  std::optional<json> intent_tree;
  std::optional<json> receipt_tree;
  Doc intent;
  Doc receipt;

  Examined(std::string_view intent_text, std::optional<std::string_view> receipt_text,
           const std::optional<json_compact::CompactValue>& intent_in_place = std::nullopt,
           const std::optional<json_compact::CompactValue>& receipt_in_place = std::nullopt,
           std::span<const json_compact::CompactValue::Member> intent_members = {})
      : intent(intent_in_place && !intent_members.empty() ? Doc(*intent_in_place, intent_members)
               : intent_in_place                          ? Doc(*intent_in_place)
                                                          : read_doc(intent_text, intent_tree)),
        receipt(receipt_in_place ? Doc(*receipt_in_place)
                : receipt_text   ? read_doc(*receipt_text, receipt_tree)
                                 : Doc()) {}
  Examined(const Examined&) = delete;
  Examined& operator=(const Examined&) = delete;
};

struct ProfileHistory::Confirmed : ConfirmedRow {
  explicit Confirmed(ConfirmedRow row) : ConfirmedRow(std::move(row)) {}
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
  Examined row(std::get<std::string>(v[2]), std::string_view(std::get<std::string>(v[5])));
  row.operator_id = std::get<std::string>(v[0]);
  row.terminal_id = std::get<std::string>(v[1]);
  row.document_key = std::get<std::string>(v[6]);
  row.state = std::get<std::string>(v[3]);
  row.captured_at = std::get<std::int64_t>(v[4]);
  return decide(operation, row);
}

bool ProfileHistory::settled(std::string_view operation, const KnownRow& known) {
  if (!base().present) return false;
  if (!known.intent_valid || !known.receipt_valid) fail(invalid);
  // Only a refused edit can be settled: the rest needs no parsing at all.
  if (known.document_key != profile_common::profile_key || known.state != "conflict") return false;
  Examined row(known.intent, known.receipt, known.intent_in_place, known.receipt_in_place, known.intent_members);
  row.operator_id = known.operator_id;
  row.terminal_id = known.terminal_id;
  row.document_key = known.document_key;
  row.state = known.state;
  row.captured_at = known.captured_at;
  return decide(operation, row);
}

void ProfileHistory::use_confirmed_rows(std::vector<ConfirmedRow> rows) {
  std::vector<Confirmed> confirmed;
  confirmed.reserve(rows.size());
  for (ConfirmedRow& row : rows) confirmed.emplace_back(std::move(row));
  confirmed_ = std::move(confirmed);
  by_identity_.clear();
  // Each operator's and terminal's rows in the given order, so by time: the later ones of an
  // examined row are the end of its group.
  for (Confirmed& c : *confirmed_) by_identity_[{std::string(c.operator_id), std::string(c.terminal_id)}].push_back(&c);
}

std::span<ProfileHistory::Confirmed* const> ProfileHistory::later_accepted(const Examined& row) {
  if (!confirmed_) {
    std::vector<std::vector<sqlite::ColumnValue>> read;
    try {
      auto statement = db_.prepare(confirmed_sql);
      statement.bind(1, store_);
      while (statement.step()) read.push_back(sqlite::read_current_row(statement, confirmed_columns));
    } catch (const sqlite::Error&) {
      fail(receipts_unavailable);
    }
    // The texts are all kept before any view of them is taken.
    std::vector<ConfirmedRow> rows;
    confirmed_texts_.reserve(read.size() * 5);
    const auto keep = [&](sqlite::ColumnValue& value) -> std::string_view {
      return confirmed_texts_.emplace_back(std::get<std::string>(std::move(value)));
    };
    for (auto& v : read) {
      ConfirmedRow& c = rows.emplace_back();
      c.operation = keep(v[0]);
      c.intent = keep(v[1]);
      if (auto& receipt = std::get<std::optional<std::string>>(v[2])) {
        c.receipt = confirmed_texts_.emplace_back(std::move(*receipt));
      }
      c.operator_id = keep(v[3]);
      c.terminal_id = keep(v[4]);
      c.captured_at = std::get<std::int64_t>(v[5]);
    }
    use_confirmed_rows(std::move(rows));
  }
  const auto group = by_identity_.find(std::pair{std::string(row.operator_id), std::string(row.terminal_id)});
  if (group == by_identity_.end()) return {};
  const std::vector<Confirmed*>& rows = group->second;
  const auto first = std::lower_bound(rows.begin(), rows.end(), row.captured_at,
                                      [](const Confirmed* c, std::int64_t at) { return c->captured_at < at; });
  const std::span<Confirmed* const> later(first, rows.end());
  // A confirmed row without its receipt cannot be read as the list's text column.
  for (const Confirmed* c : later) {
    if (!c->receipt) fail(receipts_unavailable);
  }
  return later;
}

// The checks of a later accepted edit that depend on it alone. Its operator and terminal are the
// examined row's: `later_accepted` keeps no other.
void ProfileHistory::examine(Confirmed& c) {
  if (c.examined) return;
  std::optional<json> event_tree;
  std::optional<std::string> event_text;
  Doc event;
  if (c.event_in_place) {
    event = c.event_members.empty() ? Doc(*c.event_in_place) : Doc(*c.event_in_place, c.event_members);
  } else if (const auto intent = json_compact::CompactValue::read(c.intent)) {
    event = Doc(intent->member("common_event"));
  } else {
    try {
      if (!common_event_statement_) common_event_statement_ = db_.prepare(common_event_sql);
      const std::array<sqlite::Parameter, 1> parameters = {std::string_view(c.intent)};
      const auto row =
          sqlite::query_single_row(*common_event_statement_, parameters, std::array{sqlite::ColumnKind::text_or_null});
      if (row) event_text = std::get<std::optional<std::string>>((*row)[0]);
    } catch (const sqlite::Error&) {
      fail(receipts_unavailable);
    }
    if (!event_text) fail(invalid);
    event = read_doc(*event_text, event_tree);
  }
  std::optional<json> answer_tree;
  const Doc answer = c.receipt_in_place ? Doc(*c.receipt_in_place) : read_doc(*c.receipt, answer_tree);
  c.examined = true;
  if (!event.member("sync_contract").text_is(profile_common::common_contract) ||
      !event.member("key").text_is(profile_common::profile_key) || !event.member("operation").text_is(c.operation) ||
      !event.member("operator").text_is(c.operator_id) || !event.member("terminal").text_is(c.terminal_id)) {
    return;
  }
  if (!answer.member("status").text_is("accepted") ||
      !answer.member("receipt_contract").text_is(profile_common::common_contract) ||
      !answer.member("establishment_id").text_is(store_) || !answer.member("operator").text_is(c.operator_id) ||
      !answer.member("operation").text_is(c.operation)) {
    return;
  }
  if (!same(answer.member("source_document"), event.member("document")) ||
      !same(answer.member("base_document"), event.member("base_document")) ||
      !same(answer.member("base_revision"), event.member("expected_revision"))) {
    return;
  }
  if (!answer.member("canonical_document").is_object()) return;
  c.accepted_revision = answer.member("revision").integer();
  if (c.accepted_revision) c.kept = kept_changes(event, answer);
}

bool ProfileHistory::decide(std::string_view operation, const Examined& row) {
  const Base& b = base();
  const Doc& intent = row.intent;
  const Doc& receipt = row.receipt;
  const Doc remote(b.document);

  // Eligibility, in order.
  if (row.document_key != profile_common::profile_key || row.state != "conflict") return false;
  if (!receipt.member("status").text_is("conflict") || !receipt.member("operation").text_is(operation)) return false;
  const Doc code = receipt.member("code");
  bool known_code = false;
  for (std::string_view c : conflict_codes) known_code = known_code || code.text_is(c);
  if (!known_code) return false;
  if (!intent.member("scope").text_is("profile") || !intent.member("operation").text_is(operation) ||
      !intent.member("operator").text_is(row.operator_id) || !intent.member("terminal").text_is(row.terminal_id)) {
    return false;
  }
  if (!intent.member("common_event").is_null()) return false;
  const Doc d = intent.member("document");
  const Doc base_of_edit = intent.member("base_document");
  const auto expected = intent.member("expected").integer();
  if (!d.is_object() || !base_of_edit.is_object() || !expected || *expected < 0) return false;
  if (!all_profile_text(d) || !all_profile_text(base_of_edit)) return false;
  if (!b.remote_revision || *b.remote_revision < *expected) return false;
  if (!b.document.is_object()) return false;
  if (d.contains("tax_id")) {
    const std::string digits = *member_form(d, "tax_id");
    if (digits.size() == 11 || digits.size() == 14) {
      if (member_form(remote, "tax_id") != digits) return false;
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

  return d.all_members([&](std::string_view key_text, const Doc& value) {
    const std::string key(key_text);
    // The same text has the same form: most fields are left as they were.
    const Doc was = base_of_edit.member(key);
    if (value.same_string(was)) return true;
    const std::string nv = profile_common::normalize_profile_text(key, value.string());
    const std::string nb = was.is_string() ? profile_common::normalize_profile_text(key, was.string()) : std::string();
    if (nv == nb) return true;
    const Doc remote_value = remote.member(key);
    if (!remote_value.is_string()) return false;
    if (value.same_string(remote_value) || nv == profile_common::normalize_profile_text(key, remote_value.string())) {
      return true;
    }
    if (key == "tax_id") return false;
    return confirms(key, nv);
  });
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
