#include "cash/drawer_summary.h"

#include "cash/cash_records.h"
#include "support/failure.h"
#include "support/json_numbers.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexul::cash {

namespace {

std::int64_t add_or(std::int64_t a, std::int64_t b, const char* refusal) {
  const auto sum = json_numbers::checked_add(a, b);
  if (!sum) throw Failure(refusal);
  return *sum;
}

std::int64_t sub_or(std::int64_t a, std::int64_t b, const char* refusal) {
  const auto difference = json_numbers::checked_sub(a, b);
  if (!difference) throw Failure(refusal);
  return *difference;
}

std::int64_t cash_of(const MethodCents& components) {
  const auto it = components.find("cash");
  return it == components.end() ? 0 : it->second;
}

void add_magnitude(std::optional<std::int64_t>& total, std::int64_t cents) {
  if (!total) return;
  const auto magnitude = cents < 0 ? json_numbers::checked_sub(0, cents) : std::optional<std::int64_t>(cents);
  total = magnitude ? json_numbers::checked_add(*total, *magnitude) : std::nullopt;
}

// What a session's movements add up to, in the order they are added.
struct Tally {
  std::int64_t opening = 0;
  // The ledger place (occurred_at, id) of the "open" movement whose cash is the opening.
  std::optional<std::pair<std::string, std::string>> opened_by;
  std::int64_t supply = 0;
  std::int64_t withdrawal = 0;
  std::int64_t advance = 0;
  MethodCents receipts;
  std::int64_t sale_count = 0;
  std::int64_t mixed_count = 0;
  std::optional<std::int64_t> magnitude = 0;
};

struct Movement {
  std::string kind;
  MethodCents components;
  bool has_sale = false;
  bool mixed = false;
  std::pair<std::string, std::string> place;  // occurred_at, id
};

// Adds one movement. Taken in ledger order each sum is checked as it grows; taken in any other
// order, while the magnitude stays in range, no sum can leave it and the result is the same: the
// opening is the cash of the "open" movement latest in the ledger either way.
void add(Tally& tally, const Movement& movement) {
  const auto& components = movement.components;
  for (const auto& [method, cents] : components) add_magnitude(tally.magnitude, cents);
  const std::string& kind = movement.kind;
  const std::int64_t cash = cash_of(components);
  if (kind == "open") {
    if (!tally.opened_by || *tally.opened_by <= movement.place) {
      tally.opening = cash;
      tally.opened_by = movement.place;
    }
    return;
  }
  if (kind == "supply") {
    tally.supply = add_or(tally.supply, cash, "Saldo acima do limite");
    return;
  }
  if (kind == "withdrawal") {
    tally.withdrawal = sub_or(tally.withdrawal, cash, "Saldo acima do limite");
    return;
  }
  if (kind == "order_refund" || kind == "order_advance") {
    for (const auto& [method, cents] : components)
      tally.advance = add_or(tally.advance, cents, "Total acima do limite");
  }
  for (const auto& [method, cents] : components) {
    auto& slot = tally.receipts[method];
    slot = add_or(slot, cents, "Saldo acima do limite");
  }
  if (kind == "cancel") {
    tally.sale_count = sub_or(tally.sale_count, 1, "Total acima do limite");
    if (movement.mixed) tally.mixed_count = sub_or(tally.mixed_count, 1, "Total acima do limite");
  } else if (kind == "sale" && movement.has_sale) {
    tally.sale_count = add_or(tally.sale_count, 1, "Total acima do limite");
    if (movement.mixed) tally.mixed_count = add_or(tally.mixed_count, 1, "Total acima do limite");
  }
}

Json summary_of(const Tally& tally) {
  std::int64_t received = 0;
  for (const auto& [method, cents] : tally.receipts) received = add_or(received, cents, "Total acima do limite");
  std::int64_t expected_cash = add_or(tally.opening, cash_of(tally.receipts), "Dinheiro acima do limite");
  expected_cash = add_or(expected_cash, tally.supply, "Dinheiro acima do limite");
  expected_cash = sub_or(expected_cash, tally.withdrawal, "Dinheiro acima do limite");
  const std::int64_t sales = sub_or(received, tally.advance, "Total acima do limite");

  return Json{{"advance_cents", tally.advance},
              {"cash_cents", expected_cash},
              {"mixed_count", tally.mixed_count},
              {"opening_cents", tally.opening},
              {"receipts", components_json(tally.receipts)},
              {"received_cents", received},
              {"sale_count", tally.sale_count},
              {"sales_cents", sales},
              {"supply_cents", tally.supply},
              {"withdrawal_cents", tally.withdrawal}};
}

// A session's tally kept with the connection, and where in the table it was read up to.
struct KeptTally {
  Tally tally;
  std::int64_t rewrites = 0;  // cash_movement_rewrites.rewritten when it was read
  // The movement read last, the table's latest: its rowid, id and stamp. Rowid 0 with none.
  std::int64_t last_rowid = 0;
  std::string last_id;
  std::optional<std::string> last_stamp;
};

// The connection's kept tallies (sqlite::Connection::state), by store and session. A busy day's
// commit then reads the movements written since the last one, not the whole day. A tally stands
// while no movement was rewritten or removed, by any client (cash_movement_rewrites.rewritten, kept
// by triggers), and the movement it read last is still there with its stamp (a random value each
// insert gets in cash_movement_stamps): a write undone, by a rollback or a savepoint's, takes its
// stamp with it even when the same id is written again; a VACUUM that numbered the rows again puts
// another movement at that rowid. A movement added since has a higher rowid. Otherwise, or with a
// movement it cannot read, or where the magnitude leaves the range, the session is read again
// whole in ledger order, which refuses as it always did.
class KeptTallies final : public sqlite::ConnectionState {
 public:
  std::map<std::pair<std::string, std::string>, KeptTally, std::less<>> by_session;
};

// Up to this many sessions are kept; past it they are read anew.
constexpr std::size_t kept_sessions = 8;

std::optional<std::int64_t> rewrites_now(sqlite::Connection& db) {
  try {
    return sqlite::query_int64(db, "SELECT rewritten FROM cash_movement_rewrites");
  } catch (const sqlite::Error&) {
    return std::nullopt;  // a file without the counter is always read whole
  }
}

bool still_last(sqlite::Connection& db, const KeptTally& kept) {
  if (kept.last_rowid == 0) return true;
  auto at = db.prepare(
      "SELECT m.id,hex(s.stamp) FROM cash_movements m LEFT JOIN cash_movement_stamps s ON s.movement=m.rowid WHERE "
      "m.rowid=?1");
  at.bind(1, kept.last_rowid);
  return at.step() && at.column_text(0) == kept.last_id && at.column_optional_text(1) == kept.last_stamp;
}

// Brings `kept` up to the table; false when it cannot be.
bool catch_up(sqlite::Connection& db, std::string_view store, std::string_view session, KeptTally& kept,
              std::int64_t rewrites) {
  if (rewrites != kept.rewrites || !still_last(db, kept)) return false;
  auto rows = db.prepare(
      "SELECT m.rowid,m.establishment_id,m.session_id,m.kind,m.components,m.sale_id,m.mixed,m.occurred_at,m.id,"
      "hex(s.stamp) FROM cash_movements m LEFT JOIN cash_movement_stamps s ON s.movement=m.rowid WHERE m.rowid>?1 "
      "ORDER BY m.rowid");
  rows.bind(1, kept.last_rowid);
  std::vector<Movement> added;
  KeptTally next = kept;
  while (rows.step()) {
    next.last_rowid = rows.column_int64(0);
    next.last_id = rows.column_text(8);
    next.last_stamp = rows.column_optional_text(9);
    if (rows.column_text(1) != store || rows.column_text(2) != session) continue;
    auto components = read_components(rows.column_text(4));
    if (!components) return false;
    added.push_back(Movement{rows.column_text(3),
                             std::move(*components),
                             !rows.is_null(5),
                             rows.column_int64(6) != 0,
                             {rows.column_text(7), next.last_id}});
  }
  std::optional<std::int64_t> magnitude = next.tally.magnitude;
  for (const auto& movement : added) {
    for (const auto& [method, cents] : movement.components) add_magnitude(magnitude, cents);
  }
  if (!magnitude) return false;
  for (const auto& movement : added) add(next.tally, movement);
  kept = std::move(next);
  return true;
}

// The session read whole in ledger order; `kept` takes the table's latest movement.
Tally read_whole(sqlite::Connection& db, std::string_view store, std::string_view session, KeptTally& kept) {
  Tally tally;
  auto rows = db.prepare(
      "SELECT kind,components,sale_id,mixed,occurred_at,id FROM cash_movements WHERE establishment_id=?1 AND "
      "session_id=?2 ORDER BY occurred_at,id");
  rows.bind(1, store).bind(2, session);
  while (rows.step()) {
    auto components = read_components(rows.column_text(1));
    if (!components) throw Failure("Componente financeiro inválido");
    add(tally, Movement{rows.column_text(0),
                        std::move(*components),
                        !rows.is_null(2),
                        rows.column_int64(3) != 0,
                        {rows.column_text(4), rows.column_text(5)}});
  }
  auto last = db.prepare(
      "SELECT m.rowid,m.id,hex(s.stamp) FROM cash_movements m LEFT JOIN cash_movement_stamps s ON s.movement=m.rowid "
      "ORDER BY m.rowid DESC LIMIT 1");
  if (last.step()) {
    kept.last_rowid = last.column_int64(0);
    kept.last_id = last.column_text(1);
    kept.last_stamp = last.column_optional_text(2);
  }
  return tally;
}

Json drawer_summary(sqlite::Connection& db, std::string_view store, std::string_view session,
                    std::optional<std::int64_t>* magnitude) {
  auto& kept = db.state<KeptTallies>().by_session;
  const auto key = std::pair(std::string(store), std::string(session));
  const auto rewrites = rewrites_now(db);
  auto found = kept.find(key);
  if (found != kept.end() && rewrites && catch_up(db, store, session, found->second, *rewrites)) {
    if (magnitude) *magnitude = found->second.tally.magnitude;
    return summary_of(found->second.tally);
  }
  if (found != kept.end()) kept.erase(found);
  KeptTally fresh;
  fresh.tally = read_whole(db, store, session, fresh);
  if (magnitude) *magnitude = fresh.tally.magnitude;
  Json summary = summary_of(fresh.tally);
  if (rewrites && fresh.tally.magnitude) {
    if (kept.size() >= kept_sessions) kept.clear();
    fresh.rewrites = *rewrites;
    kept.emplace(key, std::move(fresh));
  }
  return summary;
}

}  // namespace

Json compute_drawer_summary(sqlite::Connection& db, std::string_view store, std::string_view session) {
  return drawer_summary(db, store, session, nullptr);
}

Json compute_drawer_summary(sqlite::Connection& db, std::string_view store, std::string_view session,
                            std::optional<std::int64_t>& magnitude) {
  return drawer_summary(db, store, session, &magnitude);
}

}  // namespace vexul::cash
