/*
 * Works in three stages: waiting tickets go out in repeated batches, waiting messages go out once
 * if the central offers conversations, and the ticket list is read page by page. Requests run with
 * the gate free, and the session is checked before each stage and each request that submits an
 * item or reads a page. Receipts from the first and last stages go through the same ticket
 * acknowledgement, so a ticket can be updated twice in a run.
 */
#include "sync/support_sync.h"

#include "cloud/support_request.h"
#include "profile/support_delivery.h"
#include "storage/catalog_tables.h"
#include "storage/engine_helpers.h"
#include "support/failure.h"
#include "sync/sync_steps.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace vexul::support_sync {

using nlohmann::json;
using sync_steps::under_gate;

namespace {

// The fields shared by the capability and list requests; the list request adds `after` once it has
// a cursor.
json identity(const local_session::LocalSession& snapshot, const std::string& terminal, std::string_view action) {
  return {{"action", action}, {"store", snapshot.store_id}, {"operator", snapshot.operator_id}, {"terminal", terminal}};
}

// Two values that both lack an operation text do not count as the same, so an unreadable receipt
// never confirms a ticket.
bool same_operation(const json& a, const json& b) {
  const auto first = engine_helpers::json_operation_text(a);
  return first && first == engine_helpers::json_operation_text(b);
}

}  // namespace

void sync_support_tickets(sqlite::Connection& db, database_gate::DatabaseGate& gate,
                          local_session::SessionLock& sessions, const local_session::LocalSession& snapshot,
                          const cloud_rpc::CloudConnection& cloud) {
  const auto check = [&] { local_session::ensure_session_unchanged(sessions, snapshot); };

  // Each pass reads the waiting list again, so tickets confirmed in the last pass can drop out of
  // it. One confirmation among five is enough for another pass.
  for (int pass = 0; pass < max_ticket_passes; ++pass) {
    check();
    const auto tickets = under_gate(gate, [&] { return patch30::pending_support_tickets(db, snapshot); });
    if (tickets.empty()) break;
    std::size_t confirmed = 0;
    for (const json& submission : tickets) {
      check();
      const json receipt = support_request::post_support_request(cloud, submission);
      // Applied before the comparison: a receipt naming another ticket is still handed over, but
      // does not count towards `confirmed`.
      under_gate(gate, [&] { patch30::apply_support_ticket_ack(db, snapshot, receipt); });
      if (same_operation(receipt, submission)) ++confirmed;
    }
    if (confirmed == 0) break;
  }

  check();
  const auto messages = under_gate(gate, [&] { return patch30::pending_support_messages(db, snapshot); });
  if (!messages.empty()) {
    const std::string terminal = under_gate(gate, [&] { return catalog::read_installation_id(db); });
    std::optional<json> capabilities;
    // A failed probe leaves `capabilities` empty, which reads as no conversation: the messages
    // stay unsent and the run goes on to the list.
    try {
      capabilities = support_request::post_support_request(cloud, identity(snapshot, terminal, "capabilities"));
    } catch (const Failure&) {
    }
    const json* offered = capabilities && capabilities->is_object() && capabilities->contains("conversation")
                              ? &(*capabilities)["conversation"]
                              : nullptr;
    const bool conversation = offered && offered->is_boolean() && offered->get<bool>();
    if (conversation) {
      for (const json& message : messages) {
        check();
        json answer;
        // Only the request is covered; a failure while recording the answer leaves the whole
        // function.
        try {
          answer = support_request::post_support_request(cloud, message);
        } catch (const Failure&) {
          break;  // the rest wait for a later run; the list is still read
        }
        under_gate(gate, [&] { patch30::apply_support_message_ack(db, snapshot, message, answer); });
      }
    }
  }

  check();
  const std::string terminal = under_gate(gate, [&] { return catalog::read_installation_id(db); });
  std::optional<std::string> cursor;
  for (;;) {
    check();
    json request = identity(snapshot, terminal, "read");
    if (cursor) request["after"] = *cursor;
    const json page = support_request::post_support_request(cloud, request);
    const auto tickets = page.is_object() ? page.find("tickets") : page.end();
    // For a page that is not an object the iterator is only a placeholder, so that test has to
    // come first.
    if (!page.is_object() || tickets == page.end() || !tickets->is_array()) {
      throw Failure("Lista de suporte inválida");
    }
    under_gate(gate, [&] {
      for (const json& receipt : *tickets) patch30::apply_support_ticket_ack(db, snapshot, receipt);
    });
    // A short page is the last one: 40 tickets end the reading, while exactly 100 lead to another
    // request, which may come back empty. Past this line the page has entries, so back() is valid.
    if (tickets->size() < full_page) return;
    const auto next = engine_helpers::json_operation_text(tickets->back());
    if (!next) throw Failure("Cursor inválido");
    // The cursor must move strictly forward, otherwise the central could repeat a full page and
    // the loop would not end. The page itself has already been applied by now.
    if (cursor && !sync_steps::strictly_after(*next, *cursor)) throw Failure("Cursor de suporte repetido");
    cursor = *next;
  }
}

}  // namespace vexul::support_sync
