/*
 * Selects the profile edits due for sending, turns each into the event the cloud receives, and
 * records the cloud's answer on the outbox row. due_profile_operations hands out the events; each
 * comes back with its answer to send_profile_operation, which rebuilds the event from the stored
 * intent and refuses the pair if they differ. State and latest receipt live in patch30_outbox,
 * while patch30_documents holds the next retry time and the receipts that were replaced. An
 * accepted answer also moves the remote base, in the same transaction as the outbox row.
 */
#include "profile/profile_outbox.h"

#include "platform/clock.h"
#include "profile/historical_profile.h"
#include "profile/profile_common.h"
#include "storage/catalog_tables.h"
#include "support/failure.h"
#include "support/json_equal.h"
#include "support/json_read.h"
#include "support/single_row.h"
#include "support/text.h"
#include "support/uuid.h"

#include <limits>
#include <optional>

namespace vexul::profile_outbox {

using nlohmann::json;
using profile_common::member;
using profile_common::signed_integer;

namespace {

// 2^53 - 3, the same limit as max_remote_revision, so the revision that follows is still an
// integer a double holds exactly.
constexpr std::int64_t max_expected = 9'007'199'254'740'989;
constexpr std::int64_t int64_max = std::numeric_limits<std::int64_t>::max();

// The due rows with their retry time. Every JSON function is guarded by json_valid, so a damaged
// row reaches the checks below (and their refusals) instead of failing the statement.
constexpr std::string_view due_sql =
    "SELECT o.operation,o.intent,o.state,o.server_receipt,"
    "coalesce(CASE WHEN json_valid(m.document) THEN json_extract(m.document,'$.next_retry_at') END,0) AS retry_at "
    "FROM patch30_outbox o LEFT JOIN patch30_documents m ON m.establishment_id=o.establishment_id AND "
    "m.scope='profile_delivery_control' AND m.document_key=o.operation "
    "WHERE o.establishment_id=?1 AND o.operator_id=?2 AND o.terminal_id=?3 AND o.scope='profile' AND "
    "(o.state IN ('pending','sending') OR (o.state='conflict' AND json_valid(o.server_receipt) AND "
    "json_valid(o.intent) AND json_type(o.server_receipt,'$.status')='text' AND "
    "json_extract(o.server_receipt,'$.status')='conflict' AND json_type(o.server_receipt,'$.code')='text' AND "
    "(json_extract(o.server_receipt,'$.code')='commercial_identity_review_required' OR "
    "(json_extract(o.server_receipt,'$.code')='revision_conflict' AND "
    "(json_type(o.intent,'$.base_document')='object' OR "
    "(json_type(o.server_receipt,'$.remote_revision')='integer' AND "
    "json_extract(o.server_receipt,'$.remote_revision')>=0 AND "
    "json_extract(o.server_receipt,'$.remote_revision')<json_extract(o.intent,'$.expected'))))) AND "
    "retry_at<=?4)) "
    "ORDER BY CASE WHEN json_valid(o.intent) AND json_type(o.intent,'$.common_event')='object' THEN 0 ELSE 1 END,"
    "CASE WHEN json_valid(o.intent) THEN json_extract(o.intent,'$.expected') END,o.captured_at,o.operation LIMIT 100";

inline constexpr sqlite::RowQuery<4, sqlite::Text, sqlite::Text, sqlite::TextOrNull> query_session_row{
    "SELECT intent,state,server_receipt FROM patch30_outbox WHERE operation=?1 AND establishment_id=?2 AND "
    "operator_id=?3 AND terminal_id=?4 AND scope='profile'"};
inline constexpr sqlite::RowQuery<2, sqlite::Text> query_delivery_receipt{
    "SELECT document FROM patch30_documents WHERE establishment_id=?1 AND scope='profile_delivery_receipt' AND "
    "document_key=?2"};

std::optional<json> parsed(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

bool text_is(const json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

bool is_common(const json& event) { return text_is(member(event, "sync_contract"), profile_common::common_contract); }

json without_duplicate(json value) {
  if (value.is_object()) value.erase("duplicate");
  return value;
}

std::string tax_digits(const json& document) {
  return profile_common::member_form(document, "tax_id").value_or(std::string());
}

// The cloud's acceptance, checked against the event and the intent it was sent for.
void check_acceptance(sqlite::Connection& db, const local_session::LocalSession& session, const json& event,
                      const json& intent, const json& answer) {
  // The largest 64-bit value is refused because the last branch below computes `*expected + 1`,
  // which would overflow.
  const auto expected = signed_integer(member(intent, "expected"));
  if (!expected || *expected == int64_max) throw Failure("Revisão inválida");
  // The answer must name this store and operator and echo the very document that was sent. An
  // acceptance of other content proves nothing about this edit.
  if (!text_is(member(answer, "establishment_id"), session.store_id) ||
      !text_is(member(answer, "operator"), session.operator_id) ||
      !json_equal::same_json(member(answer, "source_document"), member(event, "document"))) {
    throw Failure("Persistência remota não comprovada");
  }
  const auto revision = signed_integer(member(answer, "revision"));
  // The intent's form decides the contract. Say 7 was expected. A common event or an intent with a
  // base may land on a profile that has moved on: previous 9 with revision 10 passes. Without a
  // base the answer must be revision 8 exactly. A missing `revision` is an empty optional, which
  // equals no number and so fails in each branch.
  const bool with_base = intent.is_object() && intent.contains("base_document");
  if (is_common(event)) {
    const auto previous = signed_integer(member(answer, "previous_revision"));
    if (!previous) throw Failure("Revisão remota ausente");
    // The order of the tests matters: `*previous` is compared with the 64-bit maximum before one
    // is added to it. Unlike the branch below, `previous_revision` is not held against the
    // expected one; only `base_revision` is.
    if (!text_is(member(answer, "receipt_contract"), profile_common::common_contract) ||
        !json_equal::same_json(member(answer, "base_document"), member(event, "base_document")) ||
        !json_equal::same_json(member(answer, "base_revision"), member(event, "expected_revision")) || *previous < 0 ||
        *previous == int64_max || revision != *previous + 1) {
      throw Failure("ACK dos dados comuns inválido");
    }
    // Writes the remote base and perhaps the local copy, so it comes after the checks and relies
    // on the caller's open transaction.
    profile_common::apply_profile_common_ack(db, session, intent, answer);
  } else if (with_base) {
    const auto previous = signed_integer(member(answer, "previous_revision"));
    if (!previous) throw Failure("Revisão remota ausente");
    if (!text_is(member(answer, "receipt_contract"), "store_profile_v3") ||
        !json_equal::same_json(member(answer, "base_document"), member(intent, "base_document")) ||
        !json_equal::same_json(member(answer, "base_revision"), member(intent, "expected")) ||
        *previous > max_expected || *previous < *expected || revision != *previous + 1) {
      throw Failure("Persistência remota não comprovada");
    }
  } else if (!text_is(member(answer, "receipt_contract"), "store_profile_v2") || revision != *expected + 1) {
    throw Failure("Persistência remota não comprovada");
  }
}

}  // namespace

json build_profile_delivery_event(std::string_view operation, const json& intent) {
  const json& common = member(intent, "common_event");
  // A common event was built whole when the edit was saved and goes out as stored. Building it
  // anew could pick another base or parent.
  if (common.is_object()) return common;
  json event = {{"key", profile_common::profile_key},
                {"operation", operation},
                {"operator", member(intent, "operator")},
                {"expected_revision", member(intent, "expected")},
                {"document", member(intent, "document")}};
  // Copied only when present, since an added null would make the event differ from one without the
  // member.
  if (intent.is_object() && intent.contains("base_document")) event["base_document"] = intent["base_document"];
  return event;
}

// Tells whether a refused edit may be sent again. A revision conflict without a base document
// qualifies only if the cloud is behind: with 5 expected, remote 3 qualifies and remote 5 does
// not. The due query states the same conditions in SQL, so a change here must be made there too.
bool is_reviewable_profile_conflict(const json& receipt, bool has_base_document, std::int64_t expected) {
  if (!text_is(member(receipt, "status"), "conflict")) return false;
  const json& code = member(receipt, "code");
  if (text_is(code, "commercial_identity_review_required")) return true;
  if (!text_is(code, "revision_conflict")) return false;
  if (has_base_document) return true;
  const auto remote = signed_integer(member(receipt, "remote_revision"));
  return remote && *remote >= 0 && *remote < expected;
}

// `key` is the operation, a colon and the SHA-256 of the archived receipt's text, as
// send_profile_operation forms it.
std::string read_profile_delivery_receipt(sqlite::Connection& db, std::string_view store, std::string_view key) {
  return sqlite::read_single_row(db, query_delivery_receipt, store, key);
}

std::vector<json> due_profile_operations(sqlite::Connection& db, const local_session::LocalSession& session) {
  // Read once, so the query and the retry check in the loop use the same moment.
  const std::int64_t now = clock::unix_seconds_now();
  if (!session.admin) return {};
  const std::string terminal = catalog::read_installation_id(db);

  struct Row {
    std::string operation, intent, state;
    std::optional<std::string> receipt;
    std::int64_t retry_at;
  };
  // The rows are copied out and the statement is run to its end before the history starts its own
  // reads.
  std::vector<Row> rows;
  auto statement = db.prepare(due_sql);
  statement.bind_all(session.store_id, session.operator_id, terminal, now);
  while (statement.step()) {
    rows.push_back({statement.column_text(0), statement.column_text(1), statement.column_text(2),
                    statement.column_optional_text(3), statement.column_int64(4)});
  }

  // One history serves the whole loop, which only reads, so the state it loads once stays valid
  // for every row.
  historical_profile::ProfileHistory history(db, session.store_id);
  std::vector<json> events;
  for (const Row& row : rows) {
    const bool conflict = row.state == "conflict";
    // An overtaken edit is skipped but stays in the outbox as a conflict. This comes before the
    // checks below, so a settled row cannot stop the pass.
    if (conflict && history.settled(row.operation)) continue;
    const auto intent = parsed(row.intent);
    // From here on a damaged row throws and no event at all is returned, whereas a conflict that
    // is merely not due is passed over with `continue`.
    if (!intent) throw Failure("Perfil pendente inválido");
    if (!uuid::is_uuid(row.operation)) throw Failure("Operação cadastral inválida");
    const auto expected = signed_integer(member(*intent, "expected"));
    // The intent repeats the identity held in the row's columns, and both must agree before
    // anything is sent in this operator's name. `expected` must lie between 0 and max_expected.
    if (!text_is(member(*intent, "scope"), "profile") || !text_is(member(*intent, "operation"), row.operation) ||
        !text_is(member(*intent, "operator"), session.operator_id) || !text_is(member(*intent, "terminal"), terminal) ||
        !member(*intent, "document").is_object() || !expected || *expected < 0 || *expected > max_expected) {
      throw Failure("Identidade da fila cadastral divergente");
    }
    const bool has_base = intent->contains("base_document");
    if (has_base && !(*intent)["base_document"].is_object()) throw Failure("Base cadastral inválida");
    if (conflict) {
      if (!row.receipt) throw Failure("Conflito sem recibo");
      const auto receipt = parsed(*row.receipt);
      if (!receipt) throw Failure("Recibo inválido");
      // Repeats the query's conditions on the parsed receipt and adds that it must name this
      // operation. The retry time holds back conflicts only; pending and sending rows go out on
      // every pass.
      if (!text_is(member(*receipt, "operation"), row.operation) ||
          !is_reviewable_profile_conflict(*receipt, has_base, *expected) || row.retry_at > now) {
        continue;
      }
      // A whole-document edit that changes the tax id's digits is not resent by itself after an
      // identity refusal. From "12.3" to "124" it is held back; from "12.3" to "123" the digits
      // are equal and it goes out again.
      if (member(*intent, "common_event").is_null() &&
          text_is(member(*receipt, "code"), "commercial_identity_review_required") &&
          member(*intent, "base_document").is_object() &&
          tax_digits((*intent)["base_document"]) != tax_digits(member(*intent, "document"))) {
        continue;
      }
    }
    events.push_back(build_profile_delivery_event(row.operation, *intent));
  }
  return events;
}

bool send_profile_operation_checked(sqlite::Connection& db, const local_session::LocalSession& session,
                                    const json& event, const json& answer) {
  return send_profile_operation(db, session, event, answer, clock::unix_seconds_now());
}

// True means the edit is confirmed, now or by an earlier identical answer. False means the answer
// was a refusal, which is recorded, or a wait for the parent, which is not. Anything else throws.
bool send_profile_operation(sqlite::Connection& db, const local_session::LocalSession& session, const json& event,
                            const json& answer, std::int64_t now) {
  if (!session.admin) throw Failure("Administrador necessário para confirmar cadastro");
  const json& operation_value = member(event, "operation");
  if (!operation_value.is_string()) throw Failure("Operação ausente");
  const std::string operation = operation_value.get<std::string>();
  const std::string terminal = catalog::read_installation_id(db);
  // The writes below last only if the commit at the end is reached. Both early returns come before
  // the first write.
  sqlite::Transaction transaction(db);

  // Store, operator and terminal are part of the lookup, so another session's operation looks the
  // same as one that does not exist.
  const auto row =
      sqlite::read_optional_row(db, query_session_row, operation, session.store_id, session.operator_id, terminal);
  if (!row) throw Failure("Operação cadastral não pertence à sessão");
  const auto& [intent_text, state, receipt_text] = *row;
  const auto intent_value = parsed(intent_text);
  if (!intent_value) throw Failure("Intent inválido");
  const json& intent = *intent_value;
  // The event is compared with one rebuilt from the row, so an answer to an intent that has
  // changed since sending is refused.
  if (!json_equal::same_json(event, build_profile_delivery_event(operation, intent)) ||
      !text_is(member(intent, "scope"), "profile") || !text_is(member(intent, "operation"), operation) ||
      !text_is(member(intent, "operator"), session.operator_id) || !text_is(member(intent, "terminal"), terminal) ||
      !text_is(member(answer, "operation"), operation)) {
    throw Failure("Recibo cadastral divergente");
  }

  std::optional<json> prior;
  if (state == "confirmed") {
    if (!receipt_text) throw Failure("Recibo ausente");
    prior = parsed(*receipt_text);
    if (!prior) throw Failure("Recibo inválido");
    // A repeated delivery may differ in the `duplicate` member alone, so it is left out of both
    // sides. The repeat succeeds without a write; any other answer to a confirmed row is refused.
    if (json_equal::same_json(without_duplicate(*prior), without_duplicate(answer))) return true;
    throw Failure("Recibo confirmado não pode ser substituído");
  }
  // A new answer to a refused edit is taken only if its stored conflict is one that may be resent.
  // A row in state `error` always ends in the refusal below.
  if (state != "pending" && state != "sending") {
    if (!receipt_text) throw Failure("Recibo anterior ausente");
    prior = parsed(*receipt_text);
    if (!prior) throw Failure("Recibo inválido");
    bool reviewable = false;
    if (state == "conflict") {
      const auto expected = signed_integer(member(intent, "expected"));
      if (!expected) throw Failure("Revisão inválida");
      reviewable = is_reviewable_profile_conflict(*prior, intent.contains("base_document"), *expected);
    }
    if (!reviewable) throw Failure("Cadastro exige revisão antes de novo envio");
  }

  const json& status = member(answer, "status");
  const json& code = member(answer, "code");
  std::string outcome;
  if (text_is(status, "pending") && is_common(event) && text_is(code, "profile_parent_pending")) {
    return false;  // the cloud waits for the edit this one builds on; sent again next pass
  } else if (text_is(status, "accepted")) {
    check_acceptance(db, session, event, intent, answer);
    outcome = "confirmed";
  } else if (text_is(status, "conflict") && code.is_string()) {
    // A refusal needs a textual code, because is_reviewable_profile_conflict later decides from
    // the stored code. Without one the answer counts as inconclusive and the row stays as it was.
    outcome = "conflict";
  } else if (text_is(status, "error") && code.is_string()) {
    outcome = "error";
  } else {
    throw Failure("Resposta remota inconclusiva; operação preservada");
  }

  if (receipt_text) {
    // A replaced receipt is archived once under its digest; the same archive again is accepted.
    const std::string key = operation + ":" + text::sha256_hex_text(*receipt_text);
    // `prior` was filled above only for a refused row. A pending or sending row that already has a
    // receipt is parsed here, without exceptions, and a damaged text is caught as discarded on the
    // next step.
    json archive = {{"intent_sha256", text::sha256_hex_text(intent_text)},
                    {"operation", operation},
                    {"prior_state", state},
                    {"receipt", prior ? *prior : json::parse(*receipt_text, nullptr, false)}};
    if (archive["receipt"].is_discarded()) throw Failure("Recibo inválido");
    const std::string archived = json_read::compact_text(archive);
    db.prepare(
          "INSERT INTO patch30_documents(establishment_id,scope,document_key,revision,document) "
          "VALUES(?1,'profile_delivery_receipt',?2,1,?3) ON CONFLICT DO NOTHING")
        .bind_all(session.store_id, key, archived)
        .run();
    // The insert does nothing when the key exists, so the row is read back: the same archive
    // passes, while different content under that key stops the update.
    if (read_profile_delivery_receipt(db, session.store_id, key) != archived) {
      throw Failure("Histórico cadastral divergente");
    }
  }
  // The limit is tested by subtraction so the sum cannot overflow; a time too late becomes the
  // 64-bit maximum. The due query heeds this value for conflicts only and does not pick rows in
  // `error`.
  const std::int64_t retry_at = outcome == "confirmed"                  ? 0
                                : now > int64_max - retry_after_seconds ? int64_max
                                                                        : now + retry_after_seconds;
  db.prepare(
        "INSERT INTO patch30_documents(establishment_id,scope,document_key,revision,document) "
        "VALUES(?1,'profile_delivery_control',?2,1,?3) ON CONFLICT(establishment_id,scope,document_key) DO UPDATE SET "
        "revision=revision+1,document=excluded.document")
      .bind_all(session.store_id, operation,
                json_read::compact_text(json{{"last_status", outcome}, {"next_retry_at", retry_at}}))
      .run();
  // Updates the row only if state and receipt are still those read above. `IS` is needed because a
  // first answer finds a NULL receipt, which `=` would never match.
  db.prepare(
        "UPDATE patch30_outbox SET state=?2,server_receipt=?3 WHERE operation=?1 AND state=?4 AND server_receipt IS ?5")
      .bind_all(operation, outcome, json_read::compact_text(answer), state, receipt_text)
      .run();
  // Throws before the commit, so the new base, the archive and the retry time are not committed
  // without the outbox row.
  if (db.changes() != 1) throw Failure("Fila alterada concorrentemente");
  transaction.commit();
  return outcome == "confirmed";
}

}  // namespace vexul::profile_outbox
