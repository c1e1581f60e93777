/*
 * Replays the stored advance events of an order into its balances, its usable customer credits and
 * the payment methods behind the money still held. The history is read in one fixed order with
 * each event's sync state attached, and the later steps work on that JSON. Totals come from
 * summing fields by event kind, while the funding replay walks the events one by one because the
 * order decides which slot pays. CreditBook answers credit questions over the whole store, since a
 * credit may be spent on another order than the one that created it. Sums are checked for 64-bit
 * overflow, and a balance that cannot be right is refused instead of shown.
 */
#include "advances/order_advance_state.h"

#include "advances/advance_json.h"
#include "advances/advance_queries.h"
#include "customers/customer_data.h"
#include "pdv_store/pdv_heads.h"
#include "support/failure.h"
#include "support/single_row.h"

#include <algorithm>
#include <limits>
#include <map>

namespace vexul::order_advances {

using detail::checked_add;
using detail::checked_sub;
using detail::document_of;
using detail::integer_member;
using detail::text_member;

namespace {

inline constexpr sqlite::RowQuery<2, sqlite::Flag> query_order_settled{
    "SELECT EXISTS(SELECT 1 FROM order_advance_settlements WHERE establishment_id=?1 AND order_id=?2)"};

// An event without a server revision sorts by the revision it expected, then by capture time, and
// the operation id settles ties so that replays agree. With a confirmed event stored at 4, a local
// one expecting 5 comes after it. Funding depends on this order, because allocations draw from the
// earliest slots.
constexpr std::string_view replay_order =
    " ORDER BY coalesce(a.server_revision,json_extract(a.document,'$.expected_revision')),"
    "json_extract(a.document,'$.captured_at'),a.operation_id";

// One row of the history statements: the parsed document with its cash operation's state.
json history_entry(const sqlite::Statement& row) {
  json entry = json::parse(row.column_text(0), nullptr, /*allow_exceptions=*/false);
  if (!entry.is_object()) throw Failure("Histórico financeiro inválido");
  entry["sync_state"] = row.column_text(1);
  const auto error = row.column_optional_text(2);
  entry["sync_error"] = error ? json(*error) : json(nullptr);
  return entry;
}

// The store's events that `condition` picks, each with its cash operation's state, in replay order.
sqlite::Statement history_statement(sqlite::Connection& db, std::string_view condition) {
  // The condition is pasted into the SQL, so pass only fixed text and bind values through
  // parameters; ?1 is already the store. The left join keeps events that have no cash operation
  // and counts them as synced.
  return db.prepare(
      "SELECT a.document,coalesce(c.state,'synced'),c.last_error FROM order_advance_events a LEFT JOIN "
      "cash_operations c ON c.establishment_id=a.establishment_id AND c.operation_id=a.operation_id WHERE "
      "a.establishment_id=?1 AND " +
      std::string(condition) + std::string(replay_order));
}

json history_entries(sqlite::Statement& statement) {
  json entries = json::array();
  while (statement.step()) entries.push_back(history_entry(statement));
  return entries;
}

bool is_kind(const json& entry, std::string_view kind) { return text_member(entry, "kind") == kind; }

// sums_of fills these fields by position, so their order here must match the order of its
// initialisers. All are int64, and the compiler would not notice a swap.
struct Sums {
  std::int64_t received = 0, credit_used = 0, reversed = 0, refund = 0, credit = 0, retained = 0, pending = 0,
               executed = 0;
};

Sums sums_of(const json& entries) {
  return Sums{sum_advance_field(entries, "receive", "amount_cents"),
              sum_advance_field(entries, "credit_use", "amount_cents"),
              sum_advance_field(entries, "reverse", "amount_cents"),
              sum_advance_field(entries, "allocate", "refund_cents"),
              sum_advance_field(entries, "allocate", "credit_cents"),
              sum_advance_field(entries, "allocate", "retain_cents"),
              sum_advance_field(entries, "allocate", "pending_refund_cents"),
              sum_advance_field(entries, "refund_execute", "amount_cents")};
}

// Only the upper end is limited. Both callers deal with zero and negative values first, so the
// cast never meets a number below the range.
std::int64_t clamp_to_int64(__int128 value) {
  if (value > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(value);
}

// The credit rules over one history read, gathered in one pass so that a listing of many credits
// costs no pass per credit: each allocation by its operation and customer (the first in replay
// order), and the sum each source's credit uses took (or that the sum left the 64-bit range).
class CreditBook {
 public:
  // The book keeps pointers to the allocations inside the history, so that JSON must outlive the
  // book and stay unmodified while it is in use.
  explicit CreditBook(const json& history) {
    for (const json& entry : history) {
      if (is_kind(entry, "allocate")) {
        auto operation = text_member(entry, "operation");
        auto customer = text_member(entry, "customer_id");
        if (operation && customer) allocations_.try_emplace({std::move(*operation), std::move(*customer)}, &entry);
      } else if (is_kind(entry, "credit_use")) {
        const json& document = document_of(entry);
        auto source = text_member(document, "source");
        if (!source) continue;
        Used& used = used_[std::move(*source)];
        const std::int64_t amount = integer_member(document, "amount_cents").value_or(0);
        // The builtin stores a wrapped sum when it overflows, so the flag is what marks the total
        // as unusable. Once set it stays set, and the refusal comes only when someone asks about
        // that source; other credits remain readable.
        if (!used.overflowed && __builtin_add_overflow(used.cents, amount, &used.cents)) used.overflowed = true;
      }
    }
  }

  // Looks up the allocation by source and customer together, then subtracts what was used from
  // that source. An allocation of 5000 with uses of 2000 and 1500 leaves 1500. Uses count whatever
  // their sync state, so a pending use already lowers the credit, and the result may be negative.
  std::int64_t remaining(std::string_view source, std::string_view customer) const {
    const auto found = allocations_.find({std::string(source), std::string(customer)});
    if (found == allocations_.end()) throw Failure("Crédito não encontrado para este cliente");
    const json& allocation = *found->second;
    const auto state = text_member(allocation, "sync_state");
    if (state == "conflict" || state == "error") throw Failure("Crédito em conflito; confira o histórico");
    std::int64_t used = 0;
    if (const auto it = used_.find(source); it != used_.end()) {
      if (it->second.overflowed) throw Failure(std::string(inconsistent_balance));
      used = it->second.cents;
    }
    return checked_sub(integer_member(document_of(allocation), "credit_cents").value_or(0), used);
  }

 private:
  struct Used {
    std::int64_t cents = 0;
    bool overflowed = false;
  };
  std::map<std::pair<std::string, std::string>, const json*> allocations_;
  // The transparent comparator allows a lookup by string_view without building a string.
  std::map<std::string, Used, std::less<>> used_;
};

// The credits the customer may use, from the store's allocations in replay order.
json customer_credits(const json& credit_history, const std::string& customer) {
  const CreditBook book(credit_history);
  json credits = json::array();
  for (const json& entry : credit_history) {
    if (text_member(entry, "customer_id") != customer || !is_kind(entry, "allocate")) continue;
    const auto created = integer_member(document_of(entry), "credit_cents");
    if (!created || *created <= 0) continue;
    const std::string source = required_text_field(entry, "operation");
    std::int64_t left = 0;
    // A credit that is in conflict or whose uses overflow is left out of the list, so one bad
    // credit does not stop the order's state from loading. A direct call to
    // customer_credit_remaining reports the same refusal to its caller.
    try {
      left = book.remaining(source, customer);
    } catch (const Failure&) {
      continue;
    }
    if (left >= 1) credits.push_back({{"source", source}, {"amount_cents", left}, {"sync_state", entry["sync_state"]}});
  }
  return credits;
}

}  // namespace

std::string required_text_field(const json& object, std::string_view key) {
  auto value = text_member(object, key);
  if (!value) throw Failure("Campo obrigatório: " + std::string(key));
  return std::move(*value);
}

json load_advance_history(sqlite::Connection& db, std::string_view store, std::optional<std::string_view> order) {
  // A null order turns the filter off and yields the whole store.
  auto statement = history_statement(db, "(?2 IS NULL OR a.order_id=?2)");
  statement.bind(1, store);
  statement.bind(2, order);
  json entries = history_entries(statement);
  // Prepared once and run again for each entry. Entries from load_credit_history do not get this
  // resolution_pending key.
  sqlite::PreparedRow pending(db, queries::resolution_pending);
  for (auto& entry : entries) {
    entry["resolution_pending"] = pending.single(store, text_member(entry, "operation").value_or(""));
  }
  return entries;
}

// Every writer stores an event's kind in `action` too (local actions and pulled pages alike), so
// the column picks the rows and the document's own `kind` is still what the rules compare.
json load_credit_history(sqlite::Connection& db, std::string_view store) {
  auto statement = history_statement(db, "a.action IN('allocate','credit_use')");
  statement.bind(1, store);
  return history_entries(statement);
}

std::int64_t sum_advance_field(const json& entries, std::string_view kind, std::string_view field) {
  std::int64_t sum = 0;
  for (const auto& entry : entries) {
    if (!is_kind(entry, kind)) continue;
    // Overflow is refused by checked_add, but a missing or non-integer value is passed over in
    // silence. The funding replay is stricter and throws for the amounts it reads.
    if (const auto value = integer_member(document_of(entry), field)) sum = checked_add(sum, *value);
  }
  return sum;
}

std::int64_t customer_credit_remaining(sqlite::Connection& db, std::string_view store, std::string_view source,
                                       std::string_view customer) {
  // The whole store is read because uses of the credit may belong to other orders.
  return customer_credit_remaining(load_advance_history(db, store, std::nullopt), source, customer);
}

// Builds a new book on each call. To ask about many credits of one history, keep one book, as
// customer_credits does.
std::int64_t customer_credit_remaining(const json& history, std::string_view source, std::string_view customer) {
  return CreditBook(history).remaining(source, customer);
}

json order_advance_state(sqlite::Connection& db, std::string_view store, std::string_view order) {
  const auto head = pdv_operations::read_pdv_head(db, store, "order", order);
  const auto& document = head.document;
  std::optional<std::string> customer_id;
  if (document.customer_id) customer_id = customer_data::resolve_customer_alias(db, store, *document.customer_id);
  const json history = load_advance_history(db, store, order);

  const Sums s = sums_of(history);
  const std::int64_t received = checked_add(s.received, s.credit_used);
  // Executing a refund moves money from pending to refunded and leaves the available amount
  // unchanged. With 10000 received and an allocation of 2000 refund, 1000 credit, 500 retained and
  // 1500 pending, 5000 is available. After 600 is executed, refunded is 2600 and pending 900, and
  // 5000 is still available.
  const std::int64_t refunded = checked_add(s.refund, s.executed);
  const std::int64_t pending_refund = checked_sub(s.pending, s.executed);
  const std::int64_t held_out =
      checked_add(checked_add(checked_add(checked_add(s.retained, s.credit), pending_refund), s.reversed), refunded);
  const std::int64_t available = checked_sub(received, held_out);
  if (available < 0) throw Failure(std::string(inconsistent_balance));

  json synced = json::array();
  for (const auto& entry : history) {
    if (text_member(entry, "sync_state") == "synced") synced.push_back(entry);
  }
  // The same balance over synced events only. Executed refunds are not subtracted, as the pending
  // amount they were paid from is already taken off in full.
  const Sums c = sums_of(synced);
  std::int64_t confirmed = checked_add(c.received, c.credit_used);
  for (const std::int64_t out : {c.reversed, c.refund, c.credit, c.retained, c.pending}) {
    confirmed = checked_sub(confirmed, out);
  }
  // A synced outflow can rest on a receipt that is still pending: 3000 allocated against nothing
  // confirmed would give -3000, which is shown as 0.
  confirmed = std::max<std::int64_t>(0, confirmed);

  json credits = json::array();
  if (customer_id) credits = customer_credits(load_credit_history(db, store), *customer_id);

  // Either a settlement row or the converted status is enough. A settled order shows nothing
  // remaining even when the advances fall short of its total, while the excess is still reported.
  const bool settled = sqlite::read_single_row(db, query_order_settled, store, order) || document.status == "converted";
  std::int64_t count = 0;
  for (const auto& entry : history) {
    // Counts the events that bring money in, whereas revision below counts every event. Two
    // receipts and one allocation give a count of 2 and a revision of 3.
    if (is_kind(entry, "receive") || is_kind(entry, "credit_use")) ++count;
  }
  const std::int64_t total = document.total_cents;
  // The 128-bit type keeps these subtractions from overflowing before they are clamped. A total of
  // 30000 with 12000 available gives 18000 remaining and no excess.
  const __int128 owed = static_cast<__int128>(total) - available;
  const __int128 excess = static_cast<__int128>(available) - total;

  json state = json::object();
  state["order"] = std::string(order);
  state["number"] = head.commercial_number ? json(*head.commercial_number) : json(nullptr);
  state["customer"] = document.customer;
  state["customer_id"] = customer_id ? json(*customer_id) : json(nullptr);
  state["motorcycle"] = document.motorcycle;
  state["status"] = document.status;
  state["total_cents"] = total;
  state["received_cents"] = received;
  state["cash_received_cents"] = s.received;
  state["credit_used_cents"] = s.credit_used;
  state["refunded_cents"] = refunded;
  state["pending_refund_cents"] = pending_refund;
  state["reversed_cents"] = s.reversed;
  state["credit_cents"] = s.credit;
  state["retained_cents"] = s.retained;
  state["available_cents"] = available;
  state["confirmed_cents"] = confirmed;
  state["remaining_cents"] = settled || owed <= 0 ? 0 : clamp_to_int64(owed);
  state["excess_cents"] = excess <= 0 ? 0 : clamp_to_int64(excess);
  state["count"] = count;
  state["revision"] = history.size();
  state["settled"] = settled;
  state["settlement_sync_state"] = settled ? json(head.sync_status) : json(nullptr);
  state["history"] = history;
  state["credits"] = std::move(credits);
  return state;
}

// Replays the history into payment slots. A receipt opens one slot and a credit use opens one for
// each funding pair; a reversal empties the slots of its source, and an allocation drains slots
// from the oldest on. Executed refunds need no branch, because their money left the slots when the
// allocation set it aside as pending. The entries must be in replay order, since a reversal or
// allocation reaches only slots opened before it.
std::vector<std::pair<std::string, std::int64_t>> advance_funding_components(const json& state) {
  const json* history = detail::member(state, "history");
  if (!history || !history->is_array()) throw Failure("Histórico inválido");
  struct Slot {
    std::string operation, method;
    std::int64_t remaining;
  };
  std::vector<Slot> slots;
  const auto cents = [](const json& document, std::string_view key) {
    // A missing, negative or too large amount stops the replay, because a wrong slot would shift
    // every later draw.
    const auto value = integer_member(document, key);
    if (!value || *value < 0 || *value > detail::cents_limit) throw Failure("Valor inválido: " + std::string(key));
    return *value;
  };
  for (const json& entry : *history) {
    const auto kind = text_member(entry, "kind");
    if (!kind) continue;
    const json& document = document_of(entry);
    if (*kind == "receive") {
      std::string operation = required_text_field(entry, "operation");
      std::string method = required_text_field(document, "method");
      slots.push_back({std::move(operation), std::move(method), cents(document, "amount_cents")});
    } else if (*kind == "credit_use") {
      const json* funding = detail::member(document, "funding");
      if (!funding || !funding->is_array()) throw Failure("Crédito sem origem");
      for (const json& pair : *funding) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) throw Failure("Crédito sem origem");
        const auto amount = detail::integer_value(pair[1]);
        // A piece below 0 would give money back to the slots an allocation draws from.
        if (!amount || *amount < 0) throw Failure("Crédito sem origem");
        slots.push_back({required_text_field(entry, "operation"), pair[0].get<std::string>(), *amount});
      }
    } else if (*kind == "reverse") {
      const std::string source = required_text_field(document, "source");
      // The loop does not stop at the first match: a reversed credit use may have opened several
      // slots under one operation.
      for (auto& slot : slots) {
        if (slot.operation == source) slot.remaining = 0;
      }
    } else if (*kind == "allocate") {
      std::int64_t left = 0;
      // The four destinations are drawn as one sum, so the slots do not record which method paid
      // for which destination.
      for (const char* key : {"refund_cents", "credit_cents", "retain_cents", "pending_refund_cents"}) {
        left = checked_add(left, cents(document, key));
      }
      for (auto& slot : slots) {
        if (left == 0) break;
        // Takes what the slot can give, up to what is still needed. An allocation of 4000 over
        // cash 3000 and card 5000 empties cash and leaves card with 4000.
        const std::int64_t take = std::min(slot.remaining, left);
        if (take <= 0) continue;
        slot.remaining -= take;
        left -= take;
      }
      if (left > 0) throw Failure("Destinações sem cobertura");
    }
  }
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (auto& slot : slots) {
    // Emptied slots are dropped. A method may appear more than once, since payments are kept apart
    // to preserve their order.
    if (slot.remaining >= 1) out.emplace_back(std::move(slot.method), slot.remaining);
  }
  return out;
}

json order_advance_summary(sqlite::Connection& db, std::string_view store, std::string_view order) {
  json state = order_advance_state(db, store, order);
  std::map<std::string, std::int64_t> by_method;
  for (const auto& [method, cents] : advance_funding_components(state)) {
    // Merges the slots of one method, starting from the zero that the map creates. Cash 1000, card
    // 500 and cash 200 become cash 1200 and card 500.
    by_method[method] = checked_add(by_method[method], cents);
  }
  json components = json::object();
  for (const auto& [method, cents] : by_method) components[method] = cents;
  // The state is moved only here, after the components have been computed from it.
  return json{{"snapshot", std::move(state)}, {"components", std::move(components)}};
}

bool any_entry_in_conflict_or_error(const json& history) {
  for (const json& entry : history) {
    // Pending entries do not count, and neither does an entry without a sync_state.
    const auto state = text_member(entry, "sync_state");
    if (state == "conflict" || state == "error") return true;
  }
  return false;
}

}  // namespace vexul::order_advances
