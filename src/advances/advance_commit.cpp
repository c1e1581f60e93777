/*
 * Turns a command into a ledger event within one savepoint. A repeated operation id is answered
 * first; otherwise the order's state is checked, the action's rules turn the document into an
 * outcome, and the cash session and drawer balance are checked where the outcome calls for them.
 * Then come the writes: the queued cash operation, the event row and, when the outcome has
 * components, the cash movement. The savepoint is released last, once the new state has been read.
 */
#include "advances/advance_commit.h"

#include "advances/advance_json.h"
#include "advances/advance_queries.h"
#include "advances/advance_rules.h"
#include "advances/order_advance_state.h"
#include "cash/cash_closing_store.h"
#include "cash/cash_overview.h"
#include "cash/cash_records.h"
#include "storage/catalog_tables.h"
#include "storage/outbox.h"
#include "support/failure.h"
#include "support/json_equal.h"
#include "support/single_row.h"
#include "support/text.h"
#include "support/uuid.h"

#include <array>
#include <set>

namespace vexul::order_advances {

using detail::canonical_uuid;
using detail::integer_member;
using detail::member_or_null;
using detail::text_member;
using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 5> actions = {"receive", "credit_use", "reverse", "allocate", "refund_execute"};
// The keys a command may bring. The funding and credit_funding members that the rules add are not
// among them, so a command that carries its own funding split is refused.
const std::set<std::string, std::less<>> document_keys = {
    "note", "method", "source", "amount_cents", "refund_cents", "credit_cents", "retain_cents", "pending_refund_cents"};

bool has_unknown_resolution_key(const json& document) {
  if (!document.is_object()) return true;
  for (const auto& [key, value] : document.items()) {
    if (!document_keys.contains(key)) return true;
  }
  return false;
}

// Collects the ids of the store's cash operations not yet synced, whatever order they belong to,
// and those of this order's own unsynced pdv_operations. Superseded proposals are left out of the
// cash half. UNION drops an id found in both tables, and ORDER BY 1 keeps the list in a fixed
// order.
json pending_dependencies(sqlite::Connection& db, std::string_view store, std::string_view order) {
  auto rows = db.prepare(
      "SELECT operation_id FROM cash_operations WHERE establishment_id=?1 AND state<>'synced' AND operation_id NOT "
      "IN(SELECT operation_id FROM order_advance_superseded_proposals WHERE establishment_id=?1) UNION SELECT "
      "operation_id FROM pdv_operations WHERE establishment_id=?1 AND entity_kind='order' AND entity_id=?2 AND "
      "state<>'synced' ORDER BY 1");
  rows.bind_all(store, order);
  json out = json::array();
  while (rows.step()) out.push_back(rows.column_text(0));
  return out;
}

}  // namespace

// The result is stored inside the event's intent and compared on a repeat, so adding, dropping or
// renaming a member makes repeats of events already stored look like different data.
json order_advance_command_to_json(const Command& command) {
  return json{{"action", command.action},
              {"document", command.document},
              {"expected_revision", command.expected_revision},
              {"operation", command.operation},
              {"order", command.order}};
}

json require_advance_cash_session(sqlite::Connection& db, std::string_view store) {
  json record;
  try {
    record = cash::require_open_cash_session(db, store);
  } catch (const Failure& failure) {
    // The refusal for a closed cash register is recognised by its message text alone and reworded;
    // other failures go on unchanged.
    if (std::string_view(failure.what()) != cash::cash_closed) throw;
    throw Failure("Para registrar um sinal, é necessário possuir um caixa aberto. Abra o caixa e tente novamente.");
  }
  const std::string id = required_text_field(record, "id");
  cash_closing_store::check_cash_closing_fence(db, store, id);
  cash_closing_store::check_cash_membership_proof(db, store, id);
  return record;
}

json commit_order_advance(sqlite::Connection& db, const local_session::LocalSession& session, const Command& command,
                          std::int64_t now) {
  if (!canonical_uuid(command.operation) || !canonical_uuid(command.order)) throw Failure("Identificador inválido");
  if (std::find(actions.begin(), actions.end(), command.action) == actions.end()) {
    throw Failure("Ação de sinal inválida");
  }
  const std::string& store = session.store_id;
  sqlite::Savepoint savepoint(db, "order_advance");
  // Holds the command as received, before the note is trimmed, together with the operator. The
  // same command repeated by another operator therefore counts as a reused id.
  const json intent = {{"command", order_advance_command_to_json(command)}, {"operator", session.operator_id}};

  // This must come before the revision check. A repeat still carries the revision it was first
  // sent with, which the recorded event may have made stale, and would otherwise be refused
  // instead of answered.
  if (const auto stored = sqlite::read_optional_row(db, queries::event_document, store, command.operation)) {
    const json earlier = json::parse(*stored, nullptr, /*allow_exceptions=*/false);
    if (earlier.is_discarded()) throw Failure("Registro inválido");
    if (!json_equal::same_json(member_or_null(earlier, "intent"), intent)) {
      throw Failure("UUID reutilizado com dados diferentes");
    }
    json current = order_advance_state(db, store, command.order);
    savepoint.rollback();
    return current;
  }

  const json state = order_advance_state(db, store, command.order);
  if (integer_member(state, "revision") != command.expected_revision) {
    throw Failure("Os recebimentos mudaram. Atualize o histórico antes de confirmar");
  }
  // A settled order refuses each action. One that is merely not open still lets refund_execute
  // through, so a refund left pending can be paid after the order has closed.
  if (state.value("settled", false) || (text_member(state, "status") != "open" && command.action != "refund_execute")) {
    throw Failure("Pedido encerrado. Consulte o histórico financeiro preservado");
  }
  if (any_entry_in_conflict_or_error(state["history"])) {
    throw Failure("Há recebimento em conflito. Resolva a pendência antes de movimentar novamente");
  }
  const std::int64_t available = integer_member(state, "available_cents").value_or(0);
  if (has_unknown_resolution_key(command.document)) {
    throw Failure("Campos de recebimento inválidos; data, caixa e operador são definidos pelo sistema");
  }
  json document = command.document;
  // The trimmed note replaces the received one in the event's document; a missing or non-text note
  // becomes an empty string. The limit of 500 counts characters, not bytes.
  const std::string note = text::trim_white_space(text_member(document, "note").value_or(""));
  if (text::count_characters(note) > 500) throw Failure("Observação muito longa");
  document["note"] = note;

  const AdvanceActionOutcome outcome = evaluate_advance_action(db, store, command.action, document, state, session);
  // Stands after the action's own rules, so their refusals are reported first. A receive or
  // credit_use may go without a note.
  if (command.action == "reverse" || command.action == "allocate" || command.action == "refund_execute") {
    if (text::count_characters(note) < 5) throw Failure("Informe uma justificativa com pelo menos cinco caracteres");
  }
  const json cash_session = outcome.needs_cash_session ? require_advance_cash_session(db, store) : json(nullptr);
  // A negative cash component is money leaving the drawer. With 3000 cents held, a component of
  // -5000 is refused because 3000 < 5000, while -3000 passes. A missing or negative balance counts
  // as 0. Other methods are not checked against the drawer.
  if (const auto cash = outcome.components.find("cash"); cash != outcome.components.end() && cash->second < 0) {
    const std::int64_t held =
        std::max<std::int64_t>(0, integer_member(member_or_null(cash_session, "summary"), "cash_cents").value_or(0));
    if (held < -cash->second) {
      throw Failure(
          "Dinheiro insuficiente neste caixa para a devolução. Confira o saldo e registre o suprimento real, se "
          "necessário");
    }
  }

  const std::string terminal = catalog::read_installation_id(db);
  const std::string captured_at = cash::query_iso_time_from_unix(db, now);
  json dependencies = pending_dependencies(db, store, command.order);

  // Money coming in raises the running total: 3000 available plus a receive of 2000 records 5000,
  // with previous_cents at 3000. The other actions record the available amount unchanged, even
  // when they pay money out.
  std::int64_t accumulated = available;
  if (command.action == "receive" || command.action == "credit_use") {
    accumulated = detail::checked_add(available, integer_member(outcome.document, "amount_cents").value_or(0));
  }
  json components = json::object();
  for (const auto& [method, cents] : outcome.components) components[method] = cents;
  // Empty when the action needs no cash session, as in an allocate without a refund; the event and
  // the queued operation then carry null.
  const std::optional<std::string> session_id = cash_session.is_null() ? std::nullopt : text_member(cash_session, "id");

  json event = json::object();
  event["accumulated_cents"] = accumulated;
  event["action"] = "order_advance";
  event["captured_at"] = captured_at;
  event["cash_membership_revision"] = member_or_null(cash_session, "configuration_revision");
  event["cash_revision"] = member_or_null(cash_session, "revision");
  event["components"] = components;
  event["customer"] = state["customer"];
  event["customer_id"] = state["customer_id"];
  event["dependencies"] = std::move(dependencies);
  event["document"] = outcome.document;
  event["expected_revision"] = command.expected_revision;
  event["intent"] = intent;
  event["kind"] = command.action;
  event["motorcycle"] = state["motorcycle"];
  event["operation"] = command.operation;
  event["operator"] = session.operator_id;
  event["order"] = command.order;
  event["order_number"] = state["number"];
  event["order_total_cents"] = state["total_cents"];
  event["previous_cents"] = available;
  event["session"] = session_id ? json(*session_id) : json(nullptr);
  event["store_name"] = session.store_name;
  event["terminal"] = terminal;
  const std::string text = cash::compact_json(event);

  outbox::Value queued_session = nullptr;
  if (session_id) queued_session = *session_id;
  outbox::insert(db, outbox::cash_operations, store, command.operation,
                 {{"session_id", std::move(queued_session)}, {"action", "order_advance"}, {"event", text}});
  db.prepare(
        "INSERT INTO order_advance_events(establishment_id,operation_id,order_id,action,customer_id,document) "
        "VALUES(?1,?2,?3,?4,?5,?6)")
      .bind_all(store, command.operation, command.order, command.action, text_member(state, "customer_id"), text)
      .run();

  // A credit_use has no components and so makes no cash movement, although it needs an open
  // session.
  if (!outcome.components.empty()) {
    if (!session_id) throw Failure("Caixa ausente");
    bool refund = false;
    // The rules give at most one component, so one negative amount marks the whole movement as a
    // refund.
    for (const auto& [method, cents] : outcome.components) refund = refund || cents < 0;
    cash::insert_cash_movement(
        db, cash::Movement{.store = store,
                           .operation = command.operation,
                           .session = *session_id,
                           .terminal = terminal,
                           .operator_id = session.operator_id,
                           .kind = refund ? "order_refund" : "order_advance",
                           .occurred_at = captured_at,
                           .description = "Sinal / pedido " + std::string(text::first_characters(command.order, 8)),
                           .components = {outcome.components.begin(), outcome.components.end()},
                           .sale_id = command.operation,
                           .mixed = outcome.components.size() >= 2});
  }
  // Read inside the savepoint, so the answer includes the rows just written and a failure here
  // comes before the release.
  json after = order_advance_state(db, store, command.order);
  savepoint.release();
  return after;
}

}  // namespace vexul::order_advances
