#pragma once

// Whether a store-profile edit the cloud refused is already overtaken: every field it changed
// either stands in the remote base or was confirmed by a later accepted common event of the same
// operator on the same terminal. Reads only, on the caller's connection, with no transaction of
// its own. Failures are Failure whose whole text is one bare code; data that merely does not fit
// answers "not settled", never an error.

#include "support/json_compact_value.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexul::historical_profile {

inline constexpr std::string_view base_unavailable = "HISTORICAL_PROFILE_BASE_UNAVAILABLE";
inline constexpr std::string_view operation_unavailable = "HISTORICAL_PROFILE_UNAVAILABLE";
inline constexpr std::string_view receipts_unavailable = "HISTORICAL_PROFILE_RECEIPTS_UNAVAILABLE";
inline constexpr std::string_view invalid = "HISTORICAL_PROFILE_INVALID";
inline constexpr std::string_view count_unavailable = "HISTORICAL_PROFILE_COUNT_UNAVAILABLE";

// Whether the profile operation `operation` of `store` is settled.
bool rebuild_profile_history(sqlite::Connection& db, std::string_view store, std::string_view operation);

// The profile operations of the store in conflict or error that are not settled.
std::uint64_t count_unresolved_profile_operations(sqlite::Connection& db, std::string_view store);

// The text as JSON; Failure `invalid` when it is not.
nlohmann::json parse_profile_history_json(std::string_view text);

// A later accepted common event and the cloud's receipt of it that passed the matching rule.
struct Match {
  const nlohmann::json* event;
  const nlohmann::json* receipt;
};

// The fields an accepted common event changed (its document's form differs from its base's) and
// the cloud kept (the receipt's canonical document holds the same form), by key in comparison form.
std::map<std::string, std::string, std::less<>> kept_changes(const nlohmann::json& event,
                                                             const nlohmann::json& receipt);

// Whether some match, in order, changed `key` to `value` (comparison forms) and the cloud kept it.
bool receipt_confirms_field(std::span<const Match> matches, std::string_view key, std::string_view value);

// Many decisions over one unchanging state of the database: the remote base and the store's
// confirmed profile rows are read once, each row parsed once, however many operations are
// decided (the profile summary asks about every row, the count about every refused one).
class ProfileHistory {
 public:
  ProfileHistory(sqlite::Connection& db, std::string store);
  ~ProfileHistory();
  ProfileHistory(const ProfileHistory&) = delete;
  ProfileHistory& operator=(const ProfileHistory&) = delete;

  bool settled(std::string_view operation);

  // The row of `operation` as the caller already read it from patch30_outbox (scope "profile"),
  // with whether its intent and receipt are valid JSON; the texts are parsed only when the row is
  // a refused edit the history may settle, and the intent's text is read only then: for any
  // other row it may be left empty.
  struct KnownRow {
    std::string_view operator_id;
    std::string_view terminal_id;
    std::string_view document_key;
    std::string_view state;
    std::int64_t captured_at = 0;
    std::string_view intent;
    std::optional<std::string_view> receipt;  // none: NULL
    bool intent_valid = true;
    bool receipt_valid = true;
    // The texts as the caller already read them in place, when they are in compact form, with
    // the intent's members when the caller listed them.
    std::optional<json_compact::CompactValue> intent_in_place;
    std::optional<json_compact::CompactValue> receipt_in_place;
    std::span<const json_compact::CompactValue::Member> intent_members;
  };
  bool settled(std::string_view operation, const KnownRow& row);

  // Every confirmed profile row of the store (state 'confirmed', scope "profile") as the caller
  // read them, in order of captured_at then operation, in place of the history's own read of
  // them. The caller keeps the texts while the history is used.
  struct ConfirmedRow {
    std::string_view operation;
    std::string_view intent;
    std::optional<std::string_view> receipt;  // none: NULL
    std::string_view operator_id;
    std::string_view terminal_id;
    std::int64_t captured_at = 0;
    // When the intent is in compact form: its common_event read in place (absent when it has
    // none) and that object's members; the receipt read in place when it is in compact form.
    std::optional<json_compact::CompactValue> event_in_place;
    std::vector<json_compact::CompactValue::Member> event_members;
    std::optional<json_compact::CompactValue> receipt_in_place;
  };
  void use_confirmed_rows(std::vector<ConfirmedRow> rows);

 private:
  struct Examined;
  struct Confirmed;
  struct Base;

  const Base& base();
  bool decide(std::string_view operation, const Examined& row);
  std::span<Confirmed* const> later_accepted(const Examined& row);
  void examine(Confirmed& c);

  sqlite::Connection& db_;
  std::string store_;
  std::unique_ptr<Base> base_;
  std::vector<std::string> confirmed_texts_;  // what the history read itself
  std::optional<std::vector<Confirmed>> confirmed_;
  std::map<std::pair<std::string, std::string>, std::vector<Confirmed*>> by_identity_;
  std::optional<sqlite::Statement> examined_statement_;
  std::optional<sqlite::Statement> common_event_statement_;
};

}  // namespace vexul::historical_profile
