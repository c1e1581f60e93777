/*
 * Carries the closing of a cash session between this terminal and the remote side: it signs
 * outgoing commands, records what an answer says, and works out the acknowledgement that answer
 * calls for. The functions meet in the database, not in memory. An answer has to be stored before
 * its acknowledgement is built, because the latter is refused unless the fence table already holds
 * the same request, revision, epoch and state. The operation rows read here feed both the digest
 * and the lists of unfinished work in that acknowledgement.
 */
#include "cash/cash_closing_runtime.h"

#include "access/operational.h"
#include "cash/cash_records.h"
#include "cash/closing_fence.h"
#include "cash/closing_json.h"
#include "cash/commercial_device.h"
#include "support/failure.h"
#include "support/json_equal.h"
#include "support/json_numbers.h"
#include "support/text.h"
#include "support/uuid.h"

#include <set>
#include <vector>

namespace vexul::cash_closing_runtime {

namespace {

using cash_closing_store::ClosingFence;
using cash_closing_store::FenceState;

// Checked before any entry is applied: 2048 entries pass, 2049 refuse the whole history.
constexpr std::size_t history_limit = 2048;
// Applies to pending and conflicting operations separately, so 200 of each still pass.
constexpr std::size_t acknowledgement_limit = 200;

using closing_json::canonical;
using closing_json::integer_of;
using closing_json::member;
using closing_json::present;
using closing_json::require;
using closing_json::text_equals;
using closing_json::text_of;

std::string terminal_id(sqlite::Connection& db) { return cash::read_terminal_id(db); }

// Replays earlier fences in ascending epoch. Epochs start above 0, must strictly rise and may not
// pass the request's own, but gaps are allowed: for request epoch 5, the history 1, 2, 4 passes,
// while 2, 2 or 6 is refused. Entries are written as the loop goes, before later ones are checked,
// so this has to run inside the caller's transaction or savepoint.
void apply_history(sqlite::Connection& db, std::string_view store, std::string_view session, const json& history,
                   std::int64_t request_epoch) {
  require(history.is_array(), "Histórico remoto inválido");
  require(history.size() <= history_limit, "Histórico excede limite; dados preservados");
  std::int64_t previous = 0;
  for (const json& entry : history) {
    require(text_equals(entry, "establishment_id", store) && text_equals(entry, "session_id", session),
            "Histórico de outro caixa");
    const auto epoch = integer_of(entry, "epoch");
    require(epoch.has_value(), "Sequência histórica ausente");
    require(*epoch > previous && *epoch <= request_epoch, "Histórico fora de ordem");
    const auto request_id = text_of(entry, "request_id");
    require(request_id.has_value(), "Identidade histórica ausente");
    require(uuid::is_uuid(*request_id), "Identidade histórica inválida");
    const auto revision = integer_of(entry, "revision");
    require(revision && *revision >= 1, "Revisão histórica inválida");
    const auto state_text = text_of(entry, "state");
    const auto state = state_text ? cash_closing_store::parse_fence_state(*state_text) : std::nullopt;
    require(state.has_value(), "Estado histórico inválido");
    const auto stored = cash_closing_store::query_closing_fence_epoch(db, store, session);
    // Entries at or below the stored epoch are checked but not written again: with epoch 3 stored,
    // a history of 1 to 4 applies only 4.
    if (!(stored && *stored >= *epoch)) {
      cash_closing_store::apply_closing_fence(
          db, ClosingFence{std::string(store), std::string(session), *request_id, *revision, *epoch, *state});
    }
    // Advances for skipped entries too, so the order check covers the whole list.
    previous = *epoch;
  }
}

// Keeps one row per establishment and session, so a later answer replaces the earlier one whole.
void upsert_snapshot(sqlite::Connection& db, std::string_view store, std::string_view session, const json& answer) {
  db.prepare(
        "INSERT INTO cash_closing_snapshots VALUES(?1,?2,?3) ON CONFLICT(establishment_id,session_id) DO UPDATE SET "
        "response=excluded.response")
      .bind_all(store, session, canonical(answer))
      .run();
}

}  // namespace

// The permission is checked before the device identity and key are read. The payload is serialised
// once, and that same text is both signed and embedded as a string, so the signature can be
// checked against the exact bytes without serialising the JSON again.
std::string build_signed_closing_command(sqlite::Connection& db, const LocalSession& session,
                                         std::string_view operation_id, const json& command, std::int64_t issued_at,
                                         std::string_view signature_label) {
  operational::require_permission(db, session, "cash.manage");
  if (!uuid::is_uuid(operation_id)) throw Failure("Identificador de conferência inválido");
  const auto identity = commercial_device::native_identity(db, session.store_id);
  const auto key = commercial_device::load_device_key(db, identity);
  // An issue time of 1000 expires at 1120; a time so large that the sum would overflow is refused
  // instead of wrapping.
  const auto expires_at = json_numbers::checked_add(issued_at, 120);
  if (!expires_at) throw Failure("Relógio inválido");
  const json payload = {{"command", command},
                        {"establishment_id", session.store_id},
                        {"expires_at", *expires_at},
                        {"issued_at", issued_at},
                        {"operation_id", std::string(operation_id)},
                        {"operator_id", session.operator_id},
                        {"public_key_hex", commercial_device::device_public_key_hex(key)},
                        {"schema", 1},
                        {"terminal_id", identity.terminal_id},
                        {"type", "vexul-cash-closing-command"}};
  const std::string payload_text = canonical(payload);
  const std::string signature = commercial_device::sign_cash_closing_command(key, payload_text, signature_label);
  return canonical(
      json{{"action", "cash_closing"}, {"proof", {{"payload_utf8", payload_text}, {"signature_hex", signature}}}});
}

// Checks and writes alternate here, so the release or commit comes last and a failed check leaves
// before reaching it. Membership and request are independent parts: an answer may carry either,
// both or neither.
void store_closing_membership(sqlite::Connection& db, std::string_view store, std::string_view session,
                              const json& answer) {
  // Its own immediate transaction, or a savepoint of the caller's.
  std::optional<sqlite::Transaction> transaction;
  std::optional<sqlite::Savepoint> part;
  // SQLite does not allow BEGIN inside an open transaction, hence the savepoint for a nested call.
  // Exactly one of the two guards is set, which the last lines rely on.
  if (db.in_transaction()) part.emplace(db, "closing_answer");
  else transaction.emplace(db, sqlite::Transaction::Mode::Immediate);
  const json empty = json::object();
  // The reference may point at the empty object, which therefore has to live as long as it does.
  const json& session_answer = member(answer, "session") ? *member(answer, "session") : empty;
  if (const json* membership = present(answer, "membership")) {
    const std::string terminal = terminal_id(db);
    const auto revision = integer_of(*membership, "revision");
    require(revision && *revision >= 1, "Participação sem revisão válida");
    // The proof must name this store, session and terminal, and agree with the session in the same
    // answer: membership revision 3 beside session revision 4 is refused.
    require(text_equals(*membership, "establishment_id", store) && text_equals(*membership, "session_id", session) &&
                text_equals(*membership, "terminal_id", terminal) && text_equals(session_answer, "id", session) &&
                integer_of(session_answer, "revision") == revision,
            "Participação de outro caixa ou computador; dados preservados");
    db.prepare(
          "INSERT INTO cash_membership_proofs VALUES(?1,?2,?3,?4) ON CONFLICT(establishment_id,session_id,"
          "terminal_id) DO UPDATE SET revision=excluded.revision")
        .bind_all(store, session, terminal, *revision)
        .run();
  }
  if (const json* request = present(answer, "request")) {
    require(text_equals(*request, "establishment_id", store) && text_equals(*request, "session_id", session),
            "Conferência recebida pertence a outro caixa; dados preservados");
    const auto request_id = text_of(*request, "request_id");
    require(request_id.has_value(), "Conferência sem identificação");
    require(uuid::is_uuid(*request_id), "Conferência inválida");
    const auto state_text = text_of(*request, "state");
    const auto state = state_text ? cash_closing_store::parse_fence_state(*state_text) : std::nullopt;
    require(state.has_value(), "Estado remoto de conferência inválido");
    const auto revision = integer_of(*request, "revision");
    require(revision.has_value(), "Revisão remota ausente");
    const auto epoch = integer_of(*request, "epoch");
    require(epoch.has_value(), "Sequência remota ausente");
    // History goes first. Its epochs never exceed the request's, so if the current fence were
    // stored before it, each entry would count as already known and be skipped.
    if (const json* history = member(answer, "history")) apply_history(db, store, session, *history, *epoch);
    cash_closing_store::apply_closing_fence(
        db, ClosingFence{std::string(store), std::string(session), *request_id, *revision, *epoch, *state});
    // Written after the fence has been applied, so a snapshot with a request is not kept when its
    // fence is refused.
    upsert_snapshot(db, store, session, answer);
  } else {
    // An answer without a request is acceptable only while no fence is known for the session;
    // otherwise it would contradict a closing already recorded here. EXISTS yields exactly one
    // row, 0 or 1, so a single step is enough.
    auto fence =
        db.prepare("SELECT EXISTS(SELECT 1 FROM cash_closing_fences WHERE establishment_id=?1 AND session_id=?2)");
    fence.bind(1, store).bind(2, session);
    fence.step();
    require(fence.column_int64(0) == 0, "Resposta sem a conferência já conhecida; dados preservados");
    // An answer about another session, or about none, is passed over without a failure.
    if (text_equals(session_answer, "id", session)) upsert_snapshot(db, store, session, answer);
  }
  if (part) part->release();
  else transaction->commit();
}

// Joins two sources: cash operations with their own state, except superseded proposals, and
// financial operations whose state is derived from two tables. There a conflict on either side
// wins, no state on both sides gives unknown, and one missing side counts as synced: synced with
// no control row gives synced, while pending beside error gives conflict. UNION ALL keeps repeats,
// so one operation may appear twice. Sorting by both columns fixes the order, which the digest
// depends on.
std::vector<std::pair<std::string, std::string>> session_operation_rows(sqlite::Connection& db, std::string_view store,
                                                                        std::string_view session) {
  auto read = db.prepare(
      "SELECT operation_id,state FROM (SELECT operation_id,state FROM cash_operations WHERE establishment_id=?1 AND "
      "session_id=?2 AND operation_id NOT IN(SELECT operation_id FROM order_advance_superseded_proposals WHERE "
      "establishment_id=?1) UNION ALL SELECT f.operation_id,CASE WHEN p.state IN('conflict','error') OR "
      "c.display_state IN('conflict','error','excluded') THEN 'conflict' WHEN p.state IS NULL AND c.display_state "
      "IS NULL THEN 'unknown' WHEN coalesce(p.state,'synced')='synced' AND coalesce(c.display_state,'synced')="
      "'synced' THEN 'synced' ELSE 'pending' END FROM cash_financial_context f LEFT JOIN pdv_operations p ON "
      "p.establishment_id=f.establishment_id AND p.operation_id=f.operation_id LEFT JOIN local_sale_sync_control c "
      "ON c.establishment_id=f.establishment_id AND c.operation_id=f.operation_id WHERE f.establishment_id=?1 AND "
      "f.session_id=?2) ORDER BY operation_id,state");
  read.bind(1, store).bind(2, session);
  std::vector<std::pair<std::string, std::string>> rows;
  while (read.step()) rows.emplace_back(read.column_text(0), read.column_text(1));
  return rows;
}

// Gives no command when the request is neither frozen nor closed, when a closed one needs nothing
// from this terminal, or when the answer already shows the same acknowledgement. A frozen request
// leads to "ack", a closed one to "reconcile".
std::optional<json> build_pause_acknowledgement(sqlite::Connection& db, std::string_view store, const json& answer) {
  const json null;
  const json& request = present(answer, "request") ? *present(answer, "request") : null;
  const bool closed = text_equals(request, "state", "closed");
  const std::string terminal = terminal_id(db);
  if (closed) {
    bool due = false;
    if (const json* deferred = member(answer, "deferred_terminals"); deferred && deferred->is_array()) {
      for (const json& entry : *deferred) {
        // After closing, only a terminal listed as deferred and not yet reconciled still owes a
        // reply.
        if (text_equals(entry, "terminal_id", terminal) && present(entry, "reconciled_at") == nullptr) due = true;
      }
    }
    if (!due) return std::nullopt;
  } else if (!text_equals(request, "state", "frozen")) {
    return std::nullopt;
  }
  const auto session = text_of(request, "session_id");
  require(session.has_value(), "Sessão remota ausente");
  const auto request_id = text_of(request, "request_id");
  require(request_id.has_value(), "Conferência remota ausente");
  const auto revision = integer_of(request, "revision");
  require(revision.has_value(), "Revisão remota ausente");
  const auto epoch = integer_of(request, "epoch");
  require(epoch.has_value(), "Sequência remota ausente");
  {
    // All six values must match, so an answer at epoch 5 is refused while the local fence stands
    // at 4. This keeps the terminal from confirming a pause it has not recorded.
    auto fence = db.prepare(
        "SELECT EXISTS(SELECT 1 FROM cash_closing_fences WHERE establishment_id=?1 AND session_id=?2 AND "
        "request_id=?3 AND revision=?4 AND epoch=?5 AND state=?6)");
    fence.bind_all(store, *session, *request_id, *revision, *epoch, closed ? "closed" : "frozen");
    fence.step();
    require(fence.column_int64(0) != 0, "A pausa local ainda não foi confirmada; nenhum ACK enviado");
  }
  const auto rows = session_operation_rows(db, store, *session);
  std::set<std::string> pending;
  std::set<std::string> conflicts;
  json digest_rows = json::array();
  for (const auto& [operation, state] : rows) {
    // Synced rows enter the digest too, as in [["a","synced"],["b","pending"]], so it changes when
    // a state changes even if the set of operations does not.
    digest_rows.push_back(json::array({operation, state}));
    if (state == "synced") continue;
    // Any state not named here, "unknown" included, counts as a conflict. The sets drop repeats
    // and sort the identifiers, which gives the lists a stable order.
    if (state == "pending" || state == "syncing") pending.insert(operation);
    else conflicts.insert(operation);
  }
  require(pending.size() <= acknowledgement_limit && conflicts.size() <= acknowledgement_limit,
          "Há mais de 200 pendências neste caixa. Sincronize as operações antes da conferência");
  // Reconciling waits until everything is synced; until then there is simply nothing to send. The
  // limit above is checked first, so too many operations fail even for a closed request.
  if (closed && (!pending.empty() || !conflicts.empty())) return std::nullopt;
  std::string digest;
  try {
    // dump() throws on text that is not valid UTF-8; the catch turns that into the failure type
    // used by the rest of the code.
    digest = text::sha256_hex_text(digest_rows.dump());
  } catch (const json::exception&) {
    throw Failure("Lista de operações inválida");
  }
  const json pending_list(pending);
  const json conflict_list(conflicts);
  const std::string own = terminal_id(db);
  if (const json* participants = member(answer, "participants"); participants && participants->is_array()) {
    for (const json& entry : *participants) {
      if (!text_equals(entry, "terminal_id", own)) continue;
      const json* listed_pending = member(entry, "pending_operations");
      const json* listed_conflicts = member(entry, "conflict_operations");
      // The reply is dropped only if epoch, revision, digest and both lists agree and an
      // acknowledgement time is present. If one more operation has synced since, the digest
      // differs and a new reply is built.
      if (integer_of(entry, "acknowledged_epoch") == epoch && integer_of(entry, "acknowledged_revision") == revision &&
          text_equals(entry, "operations_sha256", digest) && text_of(entry, "acknowledged_at") && listed_pending &&
          json_equal::same_json(*listed_pending, pending_list) && listed_conflicts &&
          json_equal::same_json(*listed_conflicts, conflict_list)) {
        return std::nullopt;
      }
      // Only the first entry for this terminal is compared.
      break;
    }
  }
  return json{{"action", closed ? "reconcile" : "ack"},
              {"session_id", *session},
              {"request_id", *request_id},
              {"revision", *revision},
              {"epoch", *epoch},
              {"frozen", true},
              {"operations_sha256", digest},
              {"pending_operations", pending_list},
              {"conflict_operations", conflict_list}};
}

}  // namespace vexul::cash_closing_runtime
