/*
 * Turns one cash command into a local change plus a queued operation that describes it, both
 * inside one savepoint. After the permission checks the command is looked up by its operation id:
 * a repeat is answered from the queue, and an id used by another kind of operation is refused.
 * Only a new command reaches the branch for its action, which checks it against current rows and
 * writes the movement or the configuration. The document that branch returns goes into the event,
 * together with the intent that later repeats are compared with.
 */
#include "cash/cash_command.h"

#include "access/offline_access.h"
#include "access/operational.h"
#include "cash/cash_closing_store.h"
#include "cash/cash_overview.h"
#include "cash/cash_records.h"
#include "storage/outbox.h"
#include "support/failure.h"
#include "support/json_numbers.h"

#include <string>
#include <utility>

namespace vexul::cash {

namespace {

using command_records::cash::Command;

constexpr std::size_t description_limit = 500;

// The cash queue is not among these tables, as a repeat there is handled by the replay lookup
// before. The card settlement and finance queues are searched by operation id alone, so a use by
// any store counts; the others are searched only within this store.
bool queued_elsewhere(sqlite::Connection& db, std::string_view store, std::string_view operation) {
  auto test = db.prepare(
      "SELECT EXISTS(SELECT 1 FROM card_settlement_outbox WHERE operation=?2) OR EXISTS(SELECT 1 FROM finance_outbox "
      "WHERE operation=?2) OR EXISTS(SELECT 1 FROM pdv_operations WHERE establishment_id=?1 AND operation_id=?2) OR "
      "EXISTS(SELECT 1 FROM local_sales WHERE establishment_id=?1 AND id=?2) OR EXISTS(SELECT 1 FROM ux_outbox WHERE "
      "establishment_id=?1 AND operation=?2) OR EXISTS(SELECT 1 FROM product_admin_outbox WHERE establishment_id=?1 "
      "AND operation=?2)");
  test.bind(1, store).bind(2, operation);
  test.step();
  return test.column_int64(0) != 0;
}

// The principal terminal: an administrator, against the current revision, while no session is
// open or in review, naming a terminal the overview lists outside the web channel.
Json configure(sqlite::Connection& db, const local_session::LocalSession& session, const Command& command,
               std::int64_t configuration_revision) {
  const std::string& store = session.store_id;
  if (!session.admin) throw Failure("Somente administrador configura o Caixa Principal");
  // A screen that loaded revision 4 is refused once the stored one is 5, so a choice made on old
  // data cannot overwrite a newer one.
  if (configuration_revision != command.expected_revision) throw Failure("Configuração alterada; atualize a tela");
  {
    auto busy = db.prepare(
        "SELECT EXISTS(SELECT 1 FROM cash_sessions WHERE establishment_id=?1 AND status IN('open','review'))");
    busy.bind(1, store);
    busy.step();
    if (busy.column_int64(0) != 0) throw Failure("Feche e resolva o caixa antes de trocar o terminal");
  }
  const std::string terminal = json_text_field(command.document, "terminal_id");
  parse_operation_uuid(terminal);
  const Json overview = cash_overview(db, store);
  const auto terminals = overview.find("terminals");
  if (terminals == overview.end() || !terminals->is_array()) throw Failure("Terminais indisponíveis");
  bool listed = false;
  for (const Json& entry : *terminals) {
    if (!entry.is_object()) continue;
    const auto id = entry.find("id");
    if (id == entry.end() || !id->is_string() || id->get_ref<const std::string&>() != terminal) continue;
    const auto channel = entry.find("channel");
    // An entry without a channel passes, which is how this terminal's own binding looks when the
    // overview adds it to the stored list.
    if (channel != entry.end() && channel->is_string() && channel->get_ref<const std::string&>() == "web") continue;
    listed = true;
    break;
  }
  if (!listed) throw Failure("Selecione um terminal cadastrado");

  // The first configuration goes from 0 to 1; at the top of the integer range there is no next
  // revision and the command is refused.
  const auto revision = json_numbers::checked_add(configuration_revision, 1);
  if (!revision) throw Failure("Configuração inválida");
  Json document{{"terminal_id", terminal}, {"revision", *revision}, {"model", "single"}};
  auto upsert = db.prepare(
      "INSERT INTO cash_configuration VALUES(?1,?2,?3,?4) ON CONFLICT(establishment_id) DO UPDATE SET "
      "terminal_id=excluded.terminal_id,revision=excluded.revision,document=excluded.document");
  upsert.bind(1, store).bind(2, terminal).bind(3, *revision).bind(4, compact_json(document));
  upsert.run();
  return document;
}

// A withdrawal or a supply on the open session the interface acted on.
Json move_cash(sqlite::Connection& db, const local_session::LocalSession& session, const Command& command,
               const std::string& terminal, const std::string& timestamp) {
  const std::string& store = session.store_id;
  const Json view = require_open_cash_session(db, store);
  const std::string session_id = json_text_field(view, "id");
  cash_closing_store::check_cash_closing_fence(db, store, session_id);
  cash_closing_store::check_cash_membership_proof(db, store, session_id);
  const auto revision = json_revision_field(view);
  // The command must name the session that is open now, at its present revision: one prepared at
  // revision 3 is refused when the document has reached 4, and one without a session is refused
  // too.
  if (!command.session || *command.session != session_id || !revision || *revision != command.expected_revision)
    throw Failure("Sessão de caixa alterada");

  const std::int64_t amount = json_cents_field(command.document, "amount_cents");
  if (amount == 0) throw Failure("Informe valor maior que zero");
  const std::string description = json_text_field(command.document, "description");
  // Trimming serves only to detect a blank text; the limit counts the description as given, and
  // that is also what goes into the movement.
  if (offline_access::trim_white_space(description).empty() ||
      offline_access::count_characters(description) > description_limit)
    throw Failure("Informe motivo com até 500 caracteres");

  const bool withdrawal = command.action == "withdrawal";
  if (withdrawal) {
    // The drawer may be emptied but not overdrawn: with 5000 cents expected, a withdrawal of 5000
    // passes and 5001 is refused. A summary without a whole cash figure refuses as well, since
    // there is nothing to compare with.
    const auto summary = view.find("summary");
    const auto expected = summary == view.end() ? std::nullopt : whole_member(*summary, "cash_cents");
    if (!expected) throw Failure("Dinheiro inválido");
    if (*expected < amount) throw Failure("A sangria excede o dinheiro esperado");
  }
  // The sign carries the direction: 2000 cents go in as -2000 for a withdrawal and as 2000 for a
  // supply.
  insert_cash_movement(db, Movement{.store = store,
                                    .operation = command.operation,
                                    .session = session_id,
                                    .terminal = terminal,
                                    .operator_id = session.operator_id,
                                    .kind = command.action,
                                    .occurred_at = timestamp,
                                    .description = description,
                                    .components = {{"cash", withdrawal ? -amount : amount}},
                                    .sale_id = std::nullopt,
                                    .mixed = false});
  return command.document;
}

// Lists in queue order what has not been synced, operations in error or conflict included, and
// leaves out superseded proposals. With A synced, B pending and C in conflict the result is B, C.
Json pending_dependencies(sqlite::Connection& db, std::string_view store) {
  Json dependencies = Json::array();
  auto rows = db.prepare(
      "SELECT operation_id FROM cash_operations WHERE establishment_id=?1 AND state<>'synced' AND operation_id NOT "
      "IN(SELECT operation_id FROM order_advance_superseded_proposals WHERE establishment_id=?1) ORDER BY sequence");
  rows.bind(1, store);
  while (rows.step()) dependencies.push_back(rows.column_text(0));
  return dependencies;
}

}  // namespace

Json commit_cash_command(sqlite::Connection& db, const local_session::LocalSession& session, const Command& command,
                         std::int64_t now) {
  const std::string& store = session.store_id;
  operational::require_permission(db, session, "cash.manage");
  if (command.action == "configure") operational::require_permission(db, session, "settings.manage");
  parse_operation_uuid(command.operation);

  // Rolled back on any refusal, so nothing of a refused call stays.
  sqlite::Savepoint savepoint(db, "cash_command");
  const std::string terminal = read_terminal_id(db);
  const Json named_session = command.session ? Json(*command.session) : Json(nullptr);
  // The intent holds only what was asked, by which operator and on which terminal, with no clock
  // reading or derived value, so a retry at a later time builds the same content.
  const Json intent{{"action", command.action},
                    {"session", named_session},
                    {"expected_revision", command.expected_revision},
                    {"document", command.document},
                    {"operator", session.operator_id},
                    {"terminal", terminal}};

  const outbox::Refusals refusals{.reused = "UUID reutilizado com conteúdo diferente",
                                  .unreadable = "Auditoria inválida"};
  const outbox::Row compared{{"event", compact_json(Json{{"intent", intent}})}};
  // The lookup has to precede the checks on current state: a retried withdrawal whose session has
  // since closed or changed revision still gets its duplicate answer instead of a refusal.
  if (const auto stored =
          outbox::find_replay(db, outbox::cash_operations, store, command.operation, compared, refusals)) {
    const auto* text = std::get_if<std::string>(&outbox::field(*stored, "event"));
    const auto event = text ? parse_json_text(*text) : std::nullopt;
    Json replayed_session = nullptr;
    if (event && event->is_object() && event->contains("session")) replayed_session = (*event)["session"];
    return Json{{"accepted", true}, {"duplicate", true}, {"session", std::move(replayed_session)}};
  }
  if (queued_elsewhere(db, store, command.operation)) throw Failure("Identificador já utilizado");

  const std::string timestamp = query_iso_time_from_unix(db, now);
  const auto configuration = read_cash_configuration(db, store);
  // No stored row counts as revision 0, the same number the overview shows then, so a first
  // configuration must expect 0.
  const std::int64_t configuration_revision = configuration ? json_revision_field(*configuration).value_or(0) : 0;

  Json document;
  if (command.action == "configure") {
    document = configure(db, session, command, configuration_revision);
  } else if (command.action == "withdrawal" || command.action == "supply") {
    document = move_cash(db, session, command, terminal, timestamp);
  } else {
    throw Failure("Ação de caixa inválida");
  }

  // The event is built before the insert below, so the operation does not appear among its own
  // dependencies.
  const Json event{{"operation", command.operation},
                   {"action", command.action},
                   {"session", named_session},
                   {"expected_revision", command.expected_revision},
                   {"document", std::move(document)},
                   {"operator", session.operator_id},
                   {"terminal", terminal},
                   {"captured_at", timestamp},
                   {"intent", intent},
                   {"dependencies", pending_dependencies(db, store)}};
  outbox::Value queued_session = nullptr;
  if (command.session) queued_session = *command.session;
  outbox::insert(
      db, outbox::cash_operations, store, command.operation,
      {{"session_id", std::move(queued_session)}, {"action", command.action}, {"event", compact_json(event)}});
  // Until this release the movement or configuration and its queue row can still be undone
  // together; a throw before it keeps neither.
  savepoint.release();
  return Json{{"accepted", true}, {"duplicate", false}, {"session", named_session}};
}

}  // namespace vexul::cash
