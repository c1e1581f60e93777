#include "cash/card_settlements.h"

#include "support/failure.h"
#include "support/json_numbers.h"
#include "support/single_row.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexul::card_settlements {

namespace {

using Json = nlohmann::json;

std::int64_t add_total(std::int64_t a, std::int64_t b) {
  const auto sum = json_numbers::checked_add(a, b);
  if (!sum) throw Failure("Total acima do limite");
  return *sum;
}

using K = sqlite::ColumnKind;

// Amounts are read as integers and every other column as text: a value of another class fails
// the list with the database layer's invalid-column-type text, never a silent conversion.
constexpr std::array per_sale_columns = {K::text,    K::text, K::text, K::text, K::text, K::integer, K::integer,
                                         K::integer, K::text, K::text, K::text, K::text, K::text,    K::text};
constexpr std::array closing_columns = {K::text,    K::text, K::text, K::text, K::integer, K::integer,
                                        K::integer, K::text, K::text, K::text, K::text};

constexpr const char* per_sale_query =
    "SELECT id,source_sale,source_session,source_terminal,method,gross_cents,fee_cents,net_cents,received_on,"
    "reference,captured_at,operator_id,captured_terminal,COALESCE((SELECT json_extract(o.intent,'$.command."
    "provider') FROM card_settlement_outbox o WHERE o.operation=card_settlements.id AND "
    "o.establishment_id=card_settlements.establishment_id),'') FROM card_settlements WHERE establishment_id=?1 "
    "ORDER BY received_on DESC,id";
constexpr const char* closing_query =
    "SELECT id,source_session,source_terminal,method,gross_cents,fee_cents,net_cents,received_on,reference,"
    "captured_at,operator_id FROM card_closing_settlements WHERE establishment_id=?1 ORDER BY received_on "
    "DESC,id";

// Newest day first, then id descending: the one order of both kinds in the list.
bool listed_before(const std::string& day_a, const std::string& id_a, const std::string& day_b,
                   const std::string& id_b) {
  if (day_a != day_b) return day_a > day_b;
  return id_a > id_b;
}

// One settlement, as the totals add it.
struct SessionEntry {
  std::string received_on;
  std::string id;
  std::string method;
  std::int64_t gross = 0;
  std::int64_t fee = 0;
  std::int64_t net = 0;
};

// Every column of the row the statement stands on, read with the list's kind and failures but
// without a copy, and the settlement's session. `at` names the columns of id, session, method,
// gross, fee, net and day.
template <std::size_t N>
std::pair<std::string, SessionEntry> read_entry(const sqlite::Statement& row, const std::array<K, N>& kinds,
                                                const std::array<int, 7>& at) {
  std::array<std::string_view, N> texts{};
  std::array<std::int64_t, N> numbers{};
  for (std::size_t i = 0; i < N; ++i) {
    const int index = static_cast<int>(i);
    if (kinds[i] == K::text) {
      texts[i] = sqlite::read_text_in_place(row, index);
    } else {
      numbers[i] = std::get<std::int64_t>(sqlite::read_column(row, index, kinds[i]));
    }
  }
  const auto text = [&](int i) { return std::string(texts[static_cast<std::size_t>(i)]); };
  const auto number = [&](int i) { return numbers[static_cast<std::size_t>(i)]; };
  return {text(at[1]),
          SessionEntry{text(at[6]), text(at[0]), text(at[2]), number(at[3]), number(at[4]), number(at[5])}};
}

// The totals of one session's settlements, added in the list's order, on which an overflow
// depends; none when a sum leaves the range.
std::optional<Json> add_up(std::vector<SessionEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const SessionEntry& a, const SessionEntry& b) {
    return listed_before(a.received_on, a.id, b.received_on, b.id);
  });
  std::int64_t gross = 0;
  std::int64_t fee = 0;
  std::int64_t net = 0;
  std::map<std::string, std::array<std::int64_t, 3>> by_method;
  try {
    for (const SessionEntry& entry : entries) {
      gross = add_total(gross, entry.gross);
      fee = add_total(fee, entry.fee);
      net = add_total(net, entry.net);
      auto& slot = by_method[entry.method];
      slot[0] = add_total(slot[0], entry.gross);
      slot[1] = add_total(slot[1], entry.fee);
      slot[2] = add_total(slot[2], entry.net);
    }
  } catch (const Failure&) {
    return std::nullopt;
  }
  for (const char* card : {"debit", "credit"}) by_method.try_emplace(card);
  Json methods = Json::object();
  for (const auto& [method, sums] : by_method) {
    methods[method] = Json{{"gross_cents", sums[0]}, {"fee_cents", sums[1]}, {"net_cents", sums[2]}};
  }
  return Json{{"gross_cents", gross}, {"fee_cents", fee}, {"net_cents", net}, {"methods", std::move(methods)}};
}

// The totals of every session of a store that has settlements (none where they overflow), read
// over the whole list, row by row and column by column as the list reads it, so that a settlement
// it could not read, of any session, fails them with its text.
std::map<std::string, std::optional<Json>, std::less<>> every_sessions_totals(sqlite::Connection& db,
                                                                              std::string_view store) {
  std::map<std::string, std::vector<SessionEntry>> entries;
  {
    auto rows = db.prepare(per_sale_query);
    rows.bind(1, store);
    while (rows.step()) {
      auto [session, entry] = read_entry(rows, per_sale_columns, {0, 2, 4, 5, 6, 7, 8});
      entries[std::move(session)].push_back(std::move(entry));
    }
  }
  {
    auto rows = db.prepare(closing_query);
    rows.bind(1, store);
    while (rows.step()) {
      auto [session, entry] = read_entry(rows, closing_columns, {0, 1, 3, 4, 5, 6, 7});
      entries[std::move(session)].push_back(std::move(entry));
    }
  }
  std::map<std::string, std::optional<Json>, std::less<>> totals;
  for (auto& [session, own] : entries) totals.emplace(session, add_up(own));
  return totals;
}

// The totals a connection read last for each store, and the file's settlement mark then
// (card_settlement_mark, drawn anew by triggers at every write to the settlements or their
// outbox, by any client). A sale reads its session's card totals, and without them it would read
// every settlement of the store each time.
class KeptTotals final : public sqlite::ConnectionState {
 public:
  struct OfStore {
    std::string mark;
    std::map<std::string, std::optional<Json>, std::less<>> sessions;
  };
  std::map<std::string, OfStore, std::less<>> stores;
};

// Up to this many stores are kept; past it they are read anew.
constexpr std::size_t kept_stores = 4;

std::optional<std::string> mark_now(sqlite::Connection& db) {
  try {
    auto read = db.prepare("SELECT hex(mark) FROM card_settlement_mark");
    if (!read.step()) return std::nullopt;
    return read.column_text(0);
  } catch (const sqlite::Error&) {
    return std::nullopt;  // a file without the mark is always read whole
  }
}

// One session's totals out of its store's: zero where it has no settlements.
Json session_totals(const std::map<std::string, std::optional<Json>, std::less<>>& sessions, std::string_view session) {
  const auto own = sessions.find(session);
  if (own == sessions.end()) {
    std::vector<SessionEntry> none;
    return *add_up(none);
  }
  if (!own->second) throw Failure("Total acima do limite");
  return *own->second;
}

}  // namespace

Json list_card_settlements(sqlite::Connection& db, std::string_view store) {
  const auto text = [](std::vector<sqlite::ColumnValue>& row, std::size_t i) {
    return std::get<std::string>(std::move(row[i]));
  };
  const auto cents = [](const std::vector<sqlite::ColumnValue>& row, std::size_t i) {
    return std::get<std::int64_t>(row[i]);
  };
  Json list = Json::array();
  {
    auto rows = db.prepare(per_sale_query);
    rows.bind(1, store);
    while (rows.step()) {
      auto row = sqlite::read_current_row(rows, per_sale_columns);
      list.push_back(Json{{"id", text(row, 0)},
                          {"sale", text(row, 1)},
                          {"session", text(row, 2)},
                          {"terminal", text(row, 3)},
                          {"method", text(row, 4)},
                          {"gross_cents", cents(row, 5)},
                          {"fee_cents", cents(row, 6)},
                          {"net_cents", cents(row, 7)},
                          {"received_on", text(row, 8)},
                          {"reference", text(row, 9)},
                          {"captured_at", text(row, 10)},
                          {"operator", text(row, 11)},
                          {"captured_terminal", text(row, 12)},
                          {"provider", text(row, 13)}});
    }
  }
  {
    auto rows = db.prepare(closing_query);
    rows.bind(1, store);
    while (rows.step()) {
      auto row = sqlite::read_current_row(rows, closing_columns);
      const std::string terminal = text(row, 2);
      const std::string captured_at = text(row, 9);
      list.push_back(Json{{"id", text(row, 0)},
                          {"sale", ""},
                          {"session", text(row, 1)},
                          {"terminal", terminal},
                          {"captured_terminal", terminal},
                          {"method", text(row, 3)},
                          {"gross_cents", cents(row, 4)},
                          {"fee_cents", cents(row, 5)},
                          {"net_cents", cents(row, 6)},
                          {"received_on", text(row, 7)},
                          {"reference", text(row, 8)},
                          {"captured_at", captured_at},
                          {"occurred_at", captured_at},
                          {"operator", text(row, 10)},
                          {"provider", ""},
                          {"scope", closing_scope}});
    }
  }
  // Both kinds in one order: newest day first, then id descending (not the queries' ascending).
  auto& entries = list.get_ref<Json::array_t&>();
  std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
    return listed_before(a["received_on"].get_ref<const std::string&>(), a["id"].get_ref<const std::string&>(),
                         b["received_on"].get_ref<const std::string&>(), b["id"].get_ref<const std::string&>());
  });
  return list;
}

Json card_settlement_totals(sqlite::Connection& db, std::string_view store, std::string_view session) {
  const auto mark = mark_now(db);
  auto& kept = db.state<KeptTotals>().stores;
  auto found = kept.find(store);
  if (found != kept.end() && mark && found->second.mark == *mark)
    return session_totals(found->second.sessions, session);
  if (found != kept.end()) kept.erase(found);
  auto sessions = every_sessions_totals(db, store);
  if (!mark) return session_totals(sessions, session);
  if (kept.size() >= kept_stores) kept.clear();
  return session_totals(
      kept.emplace(std::string(store), KeptTotals::OfStore{*mark, std::move(sessions)}).first->second.sessions,
      session);
}

}  // namespace vexul::card_settlements
