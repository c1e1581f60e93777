/*
 * Exchanges cash operations, order advances and shared cash closings between the local database
 * and the cloud. One step first pushes pending local events, then pulls advance pages and cash
 * pages, and finally follows the sessions whose closing still concerns this terminal. Database
 * work runs inside under_gate, while network calls are made outside it, so the session is checked
 * again around them. A failure while pushing or pulling cash pages ends the step; one in the
 * advances or the closings is only logged.
 */
#include "sync/cash_sync.h"

#include "access/operational.h"
#include "advances/advance_sync.h"
#include "cash/cash_journal.h"
#include "cash/cash_records.h"
#include "cash/cash_snapshot.h"
#include "cloud/commercial_transport.h"
#include "finance/card_fees.h"
#include "platform/clock.h"
#include "support/failure.h"
#include "support/log_sink.h"
#include "support/uuid.h"
#include "sync/sync_steps.h"

#include <array>
#include <optional>
#include <set>
#include <vector>

namespace vexul::cash_sync {

namespace {

using nlohmann::json;
using sync_steps::under_gate;

// Rows asked for per page. pull_cash_pages also takes a shorter page as the last one, so the size
// requested and the size compared must stay the same value.
constexpr std::int64_t page_limit = 200;

// A value that is not an object, a missing key and a member that is not a string all give nothing
// instead of throwing, so callers decide what absence means.
std::optional<std::string> text_member(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

json call(const CloudConnection& cloud, std::string_view procedure, json body) {
  return cloud_rpc::call_cloud_rpc_json(cloud, procedure, std::move(body));
}

bool has_permission(sqlite::Connection& db, DatabaseGate& gate, const LocalSession& snapshot, std::string_view key) {
  return under_gate(gate, [&] { return operational::has_permission(db, snapshot, key); });
}

// The procedure that takes a pushed cash event, by its action, and the service that writes the
// cloud's answer back: order advances and their resolutions have receipts of their own.
struct PushRoute {
  std::string_view procedure;
  // Receives the store, the operation and the cloud's answer in that order. The first two have the
  // same type, so swapping them would still compile.
  void (*apply)(sqlite::Connection&, std::string_view, std::string_view, const json&);
};

PushRoute push_route(const std::optional<std::string>& action) {
  if (action == "order_advance_resolution") {
    return {"sync_order_advance_resolution_v1", &order_advances::apply_order_advance_resolution_receipts};
  }
  if (action == "order_advance") return {"sync_order_advance_v1", &order_advances::apply_order_advance_confirmations};
  // Also taken when the event has no action or an unlisted one.
  return {"sync_cash_operation_zip22", &cash::apply_cash_operation_receipt};
}

// Sends the pending events in passes. An event passed over because its dependencies were not ready
// is looked at again in the next pass, after the receipts of this one have been applied. The first
// pass that sends nothing ends the loop.
void push_cash_journal(sqlite::Connection& db, DatabaseGate& gate, SessionLock& sessions, const LocalSession& snapshot,
                       const CloudConnection& cloud) {
  const std::string& store = snapshot.store_id;
  // An operation goes out at most once per step, so an answer that could not move its row out of
  // "pending" cannot make the passes go on for ever.
  std::set<std::string> sent;
  for (;;) {
    local_session::ensure_session_unchanged(sessions, snapshot);
    const auto events = under_gate(gate, [&] { return cash::pending_cash_operation_events(db, store); });
    std::size_t pushed = 0;
    for (const json& event : events) {
      // Only an admin session sends events recorded under another operator; for other sessions
      // they are left where they are.
      if (!(text_member(event, "operator") == snapshot.operator_id || snapshot.admin)) continue;
      const auto action = text_member(event, "action");
      if (action == "configure" && !has_permission(db, gate, snapshot, "settings.manage")) continue;
      if (!under_gate(gate, [&] { return cash::cash_operation_dependencies_ready(db, store, event); })) continue;
      const auto operation = text_member(event, "operation");
      if (operation && sent.contains(*operation)) continue;
      // The checks above take the gate several times, so the session is confirmed once more right
      // before the event leaves under its name.
      local_session::ensure_session_unchanged(sessions, snapshot);
      const PushRoute route = push_route(action);
      const json answer = call(cloud, route.procedure, {{"_store", store}, {"_event", event}});
      if (!operation) throw Failure("Operação inválida");
      sent.insert(*operation);
      under_gate(gate, [&] { route.apply(db, store, *operation, answer); });
      ++pushed;
    }
    if (pushed == 0) return;
  }
}

// Reads each kind page by page from a cursor of its own, applying a page before asking for the
// next. A failure part way leaves the later kinds unread.
void pull_cash_pages(sqlite::Connection& db, DatabaseGate& gate, SessionLock& sessions, const LocalSession& snapshot,
                     const CloudConnection& cloud) {
  const std::string& store = snapshot.store_id;
  for (const char* kind : {"configuration", "sessions", "movements"}) {
    std::string cursor;
    for (;;) {
      local_session::ensure_session_unchanged(sessions, snapshot);
      const json rows = call(cloud, "cash_page_zip22",
                             {{"_store", store}, {"_kind", kind}, {"_after", cursor}, {"_limit", page_limit}});
      if (!rows.is_array()) throw Failure("Snapshot inválido");
      // Reached when the row count is an exact multiple of the limit: 400 rows arrive as 200, 200
      // and then an empty page.
      if (rows.empty()) break;
      // Configuration is taken as a single page whatever its size. For the other kinds 37 rows end
      // the reading, while 200 lead to one more request.
      const bool last = std::string_view(kind) == "configuration" || rows.size() < static_cast<std::size_t>(page_limit);
      under_gate(gate, [&] {
        cash::apply_cash_snapshot(db, store, kind, rows);
        // Leaves the lambda before the cursor is read, so the rows of a last page need no "id" for
        // paging.
        if (last) return;
        const auto next = text_member(rows.back(), "id");
        if (!next) throw Failure("Cursor inválido");
        // The cursor must move forward on each round; otherwise a cloud repeating a page would
        // keep this loop running for ever.
        if (!sync_steps::strictly_after(*next, cursor)) throw Failure("Cursor repetido");
        cursor = *next;
      });
      if (last) break;
    }
  }
}

std::string new_operation_id() { return uuid::new_v4(); }

// A failure that ends the whole step rather than the one session's exchange.
bool stops_the_step(const std::string& message) {
  // Failures are told apart by their exact text. Rewording one of these messages where it is
  // thrown, and not here, would turn it into an ordinary failure of one session, and the loop
  // would go on.
  return message == local_session::session_unavailable || message == "Sessão encerrada ou operador alterado" ||
         message == database_gate::database_unavailable;
}

// Collects the sessions to ask the central about: open ones, those whose closing snapshot lists
// this terminal as deferred and not yet reconciled, those with a frozen fence, and those with an
// unapplied bank intent whose closed fence carries the same request. UNION removes duplicates, so
// a session matching several conditions is followed once. A "reconciled_at" that is absent and one
// that is JSON null both count as not reconciled.
std::vector<std::string> followed_sessions(sqlite::Connection& db, std::string_view store) {
  const std::string terminal = cash::read_terminal_id(db);
  auto read = db.prepare(
      "SELECT id FROM cash_sessions WHERE establishment_id=?1 AND status='open' UNION SELECT s.session_id FROM "
      "cash_closing_snapshots s WHERE s.establishment_id=?1 AND json_valid(s.response) AND "
      "json_type(s.response,'$.deferred_terminals')='array' AND EXISTS(SELECT 1 FROM "
      "json_each(s.response,'$.deferred_terminals') d WHERE json_type(d.value,'$.terminal_id')='text' AND "
      "json_extract(d.value,'$.terminal_id')=?2 AND coalesce(json_type(d.value,'$.reconciled_at'),'null')='null') "
      "UNION SELECT session_id FROM cash_closing_fences WHERE establishment_id=?1 AND state='frozen' UNION SELECT "
      "i.session_id FROM cash_closing_bank_intents i JOIN cash_closing_fences f ON "
      "f.establishment_id=i.establishment_id AND f.session_id=i.session_id AND f.request_id=i.request_id AND "
      "f.state='closed' WHERE i.establishment_id=?1 AND i.applied=0 ORDER BY 1");
  read.bind(1, store).bind(2, terminal);
  std::vector<std::string> out;
  while (read.step()) out.push_back(read.column_text(0));
  return out;
}

// Asks the central for the session's closing state, stores the answer and, when that answer calls
// for a pause acknowledgement, sends it and stores the second answer as well. Without an
// acknowledgement to send, one exchange is enough.
void follow_session(sqlite::Connection& db, DatabaseGate& gate, SessionLock& sessions, const LocalSession& snapshot,
                    std::string_view token, const ClosingReach& reach,
                    const commercial_transport::CentralClient& client, const std::string& session) {
  const std::string& store = snapshot.store_id;
  const auto signed_command = [&](const json& command) {
    return under_gate(gate, [&] {
      const std::int64_t now = clock::unix_seconds_now();
      // A new operation id and the current time go into each command, so the read and the
      // acknowledgement are never sent under the same id.
      return cash_closing_runtime::build_signed_closing_command(db, snapshot, new_operation_id(), command, now,
                                                                reach.central.signature_label);
    });
  };
  local_session::ensure_session_unchanged(sessions, snapshot);
  const std::string body = signed_command({{"action", "read"}, {"session_id", session}});
  const json answer = commercial_transport::post_cash_closing_command(client, token, body);
  // The operator may have changed while the request was under way; this check comes before the
  // answer is written to the database.
  local_session::ensure_session_unchanged(sessions, snapshot);
  // The acknowledgement is built only after the membership and the bank conference have been
  // stored, so an exception in either of them means none is sent.
  const auto follow_up = under_gate(gate, [&] {
    cash_closing_runtime::store_closing_membership(db, store, session, answer);
    card_bank_conference::apply_bank_conference(db, snapshot, answer, reach.card_bank_closing);
    return cash_closing_runtime::build_pause_acknowledgement(db, store, answer);
  });
  if (!follow_up) return;
  const std::string second_body = signed_command(*follow_up);
  const json second = commercial_transport::post_cash_closing_command(client, token, second_body);
  under_gate(gate, [&] {
    local_session::ensure_session_unchanged(sessions, snapshot);
    cash_closing_runtime::store_closing_membership(db, store, session, second);
  });
}

}  // namespace

ClosingReach application_closing_reach() {
  return {central_settings::application_central_settings(), card_fees::card_bank_closing()};
}

void sync_shared_cash_closings(sqlite::Connection& db, DatabaseGate& gate, SessionLock& sessions,
                               const LocalSession& snapshot, std::string_view token, const ClosingReach& reach) {
  // The list is read once, before any exchange; a session that starts to qualify during the loop
  // waits for the next call.
  const auto selected = under_gate(gate, [&] { return followed_sessions(db, snapshot.store_id); });
  const auto client = commercial_transport::build_central_client(reach.central);
  // Keeps one session's failure from holding back the others. If the second of three fails, the
  // third is still followed and the second's message is thrown at the end; messages of later
  // failures are dropped.
  std::optional<std::string> first_failure;
  for (const std::string& session : selected) {
    try {
      follow_session(db, gate, sessions, snapshot, token, reach, client, session);
    } catch (const Failure& failure) {
      if (stops_the_step(failure.what())) throw;
      if (!first_failure) first_failure = failure.what();
    }
  }
  if (first_failure) throw Failure(*first_failure);
}

// Only an empty page ends the journal, whatever the size of the one before it.
void pull_order_advance_pages(SessionLock& sessions, const LocalSession& snapshot, const CloudConnection& cloud,
                              DatabaseGate& gate, sqlite::Connection& db) {
  std::string cursor;
  for (;;) {
    local_session::ensure_session_unchanged(sessions, snapshot);
    const json rows = call(cloud, "order_advances_page_v1",
                           {{"_store", snapshot.store_id}, {"_after", cursor}, {"_limit", page_limit}});
    if (!rows.is_array()) throw Failure("Página financeira inválida");
    if (rows.empty()) return;
    const json& last = rows.back();
    // The cursor lies inside the row's "event" object. The contains test must come first, because
    // indexing a const json object with a missing key is undefined behaviour.
    const auto next = last.is_object() && last.contains("event") ? text_member(last["event"], "operation")
                                                                 : std::optional<std::string>();
    if (!next) throw Failure("Cursor financeiro inválido");
    // Checked before the import, so a page whose cursor is missing or does not advance is not
    // stored.
    if (!sync_steps::strictly_after(*next, cursor)) throw Failure("Cursor financeiro não avançou");
    under_gate(gate, [&] { order_advances::import_order_advances_page(db, snapshot.store_id, rows); });
    cursor = *next;
  }
}

// The push comes first so that the pages pulled afterwards can already reflect what this terminal
// sent. Without the "cash.manage" permission the whole step is skipped, and the caller gets no
// error.
void sync_cash_and_order_advances(sqlite::Connection& db, DatabaseGate& gate, SessionLock& sessions,
                                  const LocalSession& snapshot, const CloudConnection& cloud,
                                  const ClosingReach& reach) {
  if (!has_permission(db, gate, snapshot, "cash.manage")) return;
  push_cash_journal(db, gate, sessions, snapshot, cloud);
  try {
    pull_order_advance_pages(sessions, snapshot, cloud, gate, db);
  } catch (const Failure&) {
    log_sink::write_log_line(advances_unavailable_line);
  }
  pull_cash_pages(db, gate, sessions, snapshot, cloud);
  try {
    sync_shared_cash_closings(db, gate, sessions, snapshot, cloud.token(), reach);
  } catch (const Failure&) {
    // The line alone: the failure's text may quote what the central answered.
    log_sink::write_log_line(closing_unavailable_line);
  }
}

void sync_cash_and_order_advances(sqlite::Connection& db, DatabaseGate& gate, SessionLock& sessions,
                                  const LocalSession& snapshot, const CloudConnection& cloud) {
  sync_cash_and_order_advances(db, gate, sessions, snapshot, cloud, application_closing_reach());
}

}  // namespace vexul::cash_sync
