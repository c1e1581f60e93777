/*
 * Takes one finance command from the permission check to the committed rows. commit_finance_action
 * checks the session, the ids and the sizes, then opens a transaction in which it either answers a
 * repeat from the stored event or writes a new event and hands the command to the handler its
 * action names. save and save_batch write finance_records here, while settle, reverse and transfer
 * belong to the ledger. Handlers refuse by throwing Failure, so the commit is reached only once
 * the event and all its rows are in.
 */
#include "finance/finance_actions.h"

#include "access/operational.h"
#include "access/terminal_queries.h"
#include "finance/finance_ledger.h"
#include "support/failure.h"
#include "support/json_equal.h"
#include "support/json_text.h"
#include "support/single_row.h"
#include "support/uuid.h"

#include <set>
#include <string>

namespace vexul::finance {

namespace {

// The lookup goes by operation alone, without a store filter, so a hit may belong to another
// establishment. That is why establishment_id is read too and compared before a repeat is
// answered.
inline constexpr sqlite::RowQuery<1, sqlite::Text, sqlite::Text> query_finance_outbox_row{
    "SELECT establishment_id,event FROM finance_outbox WHERE operation=?1"};
// Every queue of the file but the finance outbox itself, whatever their store: one operation id
// lives in one queue only.
inline constexpr sqlite::RowQuery<1, sqlite::Flag> query_operation_id_taken{
    "SELECT EXISTS(SELECT 1 FROM cash_operations WHERE operation_id=?1) OR EXISTS(SELECT 1 FROM pdv_operations WHERE "
    "operation_id=?1) OR EXISTS(SELECT 1 FROM local_sales WHERE id=?1) OR EXISTS(SELECT 1 FROM operational_outbox "
    "WHERE operation=?1) OR EXISTS(SELECT 1 FROM card_settlement_outbox WHERE operation=?1) OR EXISTS(SELECT 1 FROM "
    "ux_outbox WHERE operation=?1) OR EXISTS(SELECT 1 FROM product_admin_outbox WHERE operation=?1) OR "
    "EXISTS(SELECT 1 FROM patch30_outbox WHERE operation=?1)"};
inline constexpr sqlite::RowQuery<1, sqlite::Text> query_iso_time_from_unix{
    "SELECT strftime('%Y-%m-%dT%H:%M:%SZ',?1,'unixepoch')"};

// expected + 1 stays within the revisions' 2^53 - 1.
constexpr std::int64_t expected_limit = finance_limit - 1;
// Counted on the compact text, in bytes. It leaves a settlement 200,000 bytes for its other fields
// beside a proof of the full 2,800,000.
constexpr std::size_t command_document_limit_bytes = 3'000'000;
constexpr std::size_t installments_limit = 60;

// The state is fixed text, not read from the outbox row, so first call and repeat differ only in
// `duplicate`.
Json result(const Command& command, bool duplicate) {
  return Json{{"duplicate", duplicate}, {"operation", command.operation}, {"state", "pending"}};
}

// A repeat is recognised by comparing this object, so it holds what makes two commands the same.
// The capture time and the record's former content stay out: both can differ when the same command
// is sent again.
Json command_intent(const Command& command, const local_session::LocalSession& session, const std::string& terminal) {
  return Json{{"command",
               {{"action", command.action},
                {"document", command.document},
                {"expected", command.expected},
                {"id", command.id},
                {"kind", command.kind},
                {"operation", command.operation}}},
              {"operator", session.operator_id},
              {"terminal", terminal}};
}

// Creates or replaces one record. The revision test decides which: without a stored record
// `expected` must be 0 and revision 1 is written; with one stored at revision 4, `expected` must
// be 4 and 5 is written. A second editor still holding 4 is then refused instead of overwriting
// the first.
void save(sqlite::Connection& db, std::string_view store, const Command& command,
          const std::optional<StoredRecord>& before) {
  if (before ? before->revision != command.expected : command.expected != 0)
    throw Failure("Revisão alterada; atualize o cadastro");
  validate_finance_record(db, store, command.kind, command.id, command.document,
                          before ? std::optional<Json>(before->document) : std::nullopt);
  // A conflict on the key replaces only revision and document, so one statement serves both a new
  // and a changed record.
  db.prepare(
        "INSERT INTO finance_records VALUES(?1,?2,?3,?4,?5) ON CONFLICT(establishment_id,kind,id) DO UPDATE SET "
        "revision=excluded.revision,document=excluded.document")
      .bind_all(store, command.kind, command.id, command.expected + 1, compact(command.document))
      .run();
}

// Creates up to 60 titles of one kind at once. Each installment brings its own id and document and
// starts at revision 1, so command.id names no record here and `expected` must be 0.
void save_batch(sqlite::Connection& db, std::string_view store, const Command& command) {
  if (command.expected != 0 || (command.kind != "payable" && command.kind != "receivable"))
    throw Failure("Parcelamento inválido");
  const Json& installments = member(command.document, "installments");
  if (!installments.is_array() || installments.empty() || installments.size() > installments_limit)
    throw Failure("Parcelamento inválido");
  std::set<std::string> seen;
  auto insert = db.prepare("INSERT INTO finance_records VALUES(?1,?2,?3,1,?4)");
  for (const Json& installment : installments) {
    const std::string id = read_required_text(installment, "id", 40);
    check_uuid_text(id);
    // Catches an id repeated inside the command itself; the next check asks the database.
    if (!seen.insert(id).second) throw Failure("Parcela já cadastrada");
    if (load_finance_record(db, store, command.kind, id)) throw Failure("Parcela já cadastrada");
    const Json& document = member(installment, "document");
    // Installments are validated as the rows go in. If the third is refused, two are already
    // inserted, and the caller's transaction has to take them back.
    validate_finance_record(db, store, command.kind, id, document, std::nullopt);
    // SQLite accepts new bindings on a statement that has run only after a reset.
    insert.reset();
    insert.bind_all(store, command.kind, id, compact(document)).run();
  }
}

}  // namespace

// Throws at the first thing lacking, so a session without either key hears only of the first.
// read_finance uses the same check for its can_edit flag, so a rule added here changes what is
// shown as well as what is accepted.
void require_finance_permission(sqlite::Connection& db, const local_session::LocalSession& session) {
  for (const char* key : {"cash.manage", "settings.manage"}) {
    if (!operational::has_permission(db, session, key)) throw Failure("Sem permissão: " + std::string(key));
  }
  if (!operational::operator_is_admin(db, session)) throw Failure("Zaduza financeira nesta fase exige administrador");
}

// False does not mean the id is unused: the finance outbox must be looked up first, as
// commit_finance_action does to tell a repeat from a clash.
bool finance_operation_id_taken(sqlite::Connection& db, std::string_view operation) {
  return sqlite::read_single_row(db, query_operation_id_taken, operation);
}

Json commit_finance_action(sqlite::Connection& db, const local_session::LocalSession& session, const Command& command,
                           std::int64_t now) {
  // Runs before the search for a repeat, so an operator who has since lost the right is refused
  // even for a command already stored.
  require_finance_permission(db, session);
  if (!uuid::is_uuid(command.operation) || !uuid::is_uuid(command.id)) throw Failure("UUID inválido");
  // The reader takes any signed integer; a revision is never negative.
  if (command.expected < 0 || command.expected > expected_limit) throw Failure("Operação inválida");
  if (compact(command.document).size() > command_document_limit_bytes) throw Failure("Operação inválida");

  const std::string& store = session.store_id;
  // A deferred SQLite transaction takes its write lock only at the first write. The search for a
  // repeat, the load of the old record and the inserts share it, so the decision and the writes
  // rest on the same state.
  sqlite::Transaction transaction(db, sqlite::Transaction::Mode::Deferred);
  const std::string terminal = terminal_queries::read_installation_id(db);
  const Json intent = command_intent(command, session, terminal);

  // A known operation id ends here in one of two ways. The same store and an equal intent make it
  // a repeat, for instance a retry after a lost answer; any difference, such as 600 cents where
  // 500 were sent before, is refused.
  if (auto stored = sqlite::read_optional_row(db, query_finance_outbox_row, command.operation)) {
    auto& [stored_store, event_text] = *stored;
    Json event;
    try {
      event = json_text::parse(event_text);
    } catch (const Failure&) {
      throw Failure("Auditoria inválida");
    }
    if (stored_store == store && json_equal::same_json(member(event, "intent"), intent)) {
      transaction.rollback();
      return result(command, true);
    }
    throw Failure("UUID reutilizado com conteúdo diferente");
  }
  if (finance_operation_id_taken(db, command.operation)) throw Failure("Identificador já utilizado");

  const std::string captured_at = sqlite::read_single_row(db, query_iso_time_from_unix, now);
  // Read before the handler changes anything, since it serves both as the event's `before` and as
  // the handlers' revision check. For a reversal command.id names a ledger entry, so this finds a
  // record only if one bears the same id.
  const std::optional<StoredRecord> before = load_finance_record(db, store, command.kind, command.id);
  const Json event = {{"before", before ? before->document : Json(nullptr)},
                      {"captured_at", captured_at},
                      {"intent", intent},
                      {"operation", command.operation},
                      {"protocol", event_protocol},
                      {"store", store}};
  // The event comes first: every ledger row of the command refers to it.
  db.prepare(
        "INSERT INTO finance_outbox(operation,establishment_id,event,sequence) VALUES(?1,?2,?3,(SELECT "
        "COALESCE(MAX(sequence),0)+1 FROM finance_outbox WHERE establishment_id=?2))")
      .bind_all(command.operation, store, compact(event))
      .run();

  // An unknown action is noticed only here, after the event was inserted; the throw leaves the
  // transaction uncommitted, so that event does not stay.
  if (command.action == "save") save(db, store, command, before);
  else if (command.action == "save_batch") save_batch(db, store, command);
  else if (command.action == "settle") settle(db, store, command, before);
  else if (command.action == "reverse") reverse(db, store, command);
  else if (command.action == "transfer") transfer(db, store, command, before);
  else throw Failure("Ação financeira inválida");

  transaction.commit();
  return result(command, false);
}

}  // namespace vexul::finance
