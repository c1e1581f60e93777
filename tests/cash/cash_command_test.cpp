// Withdrawals, supplies and the principal terminal: what each writes, the order of the refusals,
// replays, and that a refusal leaves the store as it was.

#include "cash/cash_command.h"

#include "cash/cash_fixture.h"

#include <gtest/gtest.h>

namespace vexul::cash_command_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::operator_1;
using testing::operator_2;
using testing::session_1;
using testing::store_a;

// The clock is passed in as Unix seconds, and the stamp is the same instant in UTC: 1777000000 is
// 2026-04-24T03:06:40Z. Change both together, since stored times are compared with the stamp.
constexpr std::int64_t now = 1'777'000'000;
constexpr const char* stamp = "2026-04-24T03:06:40Z";
constexpr const char* op_1 = "0c0c0001-0000-4000-8000-000000000001";
constexpr const char* op_2 = "0c0c0002-0000-4000-8000-000000000002";

// Builds a command that is valid by default, so a test spoils just the part it is about. Revision
// 3 is the one the opened session holds. The session is a json value so that null can be passed.
// Operator and terminal are absent from the command; they are added when it is committed.
json movement(const char* action, std::int64_t amount, const std::string& reason = "Troco",
              const char* operation = op_1, json session = session_1, std::int64_t revision = 3) {
  return {{"operation", operation},
          {"action", action},
          {"session", std::move(session)},
          {"expected_revision", revision},
          {"document", {{"amount_cents", amount}, {"description", reason}}}};
}

// Runs commands against the fixture's store at a fixed time and gives back either the answer or
// the refusal text, with access to the queued event for checking what was recorded.
class CashCommand : public testing::CashFixture {
 protected:
  // The JSON goes through the same parser as a real command before it is committed, so a refusal
  // seen in a test may come from either step.
  json commit(const json& command, const local_session::LocalSession& who) {
    return cash::commit_cash_command(db, who, command_records::cash_command_from_json_value(command), now);
  }
  json commit(const json& command) { return commit(command, session_of()); }
  // Without a named user the command runs as the fixture's default session, the same one the
  // one-argument commit uses.
  std::string refusal(const json& command, std::optional<local_session::LocalSession> who = std::nullopt) {
    return failure_of([&] { commit(command, who.value_or(session_of())); });
  }
  json stored_event(const char* operation) {
    auto read = db.prepare("SELECT event FROM cash_operations WHERE operation_id=?1");
    read.bind(1, operation);
    // A missing row is recorded as a failed expectation but does not stop the helper, so the parse
    // that follows may fail as well.
    EXPECT_TRUE(read.step());
    return json::parse(read.column_text(0));
  }
};

TEST_F(CashCommand, SupplyAndWithdrawalWriteOneMovementAndOneQueuedEvent) {
  open_session();
  EXPECT_EQ(commit(movement("supply", 1)), (json{{"accepted", true}, {"duplicate", false}, {"session", session_1}}));
  EXPECT_EQ(commit(movement("withdrawal", 1, "Cofre", op_2)),
            (json{{"accepted", true}, {"duplicate", false}, {"session", session_1}}));
  // The operation id doubles as the movement id, which ties the cash row to its queued event. A
  // supply stores its cents as they are, and the withdrawal checked next stores them negated: 1
  // becomes -1.
  EXPECT_EQ(
      count("SELECT count(*) FROM cash_movements WHERE id='" + std::string(op_1) +
            "' AND kind='supply' AND components='{\"cash\":1}' AND description='Troco' AND occurred_at='" + stamp +
            "' AND sale_id IS NULL AND mixed=0 AND terminal_id=(SELECT installation_id FROM "
            "installation_identity)"),
      1);
  EXPECT_EQ(count("SELECT count(*) FROM cash_movements WHERE id='" + std::string(op_2) +
                  "' AND kind='withdrawal' AND components='{\"cash\":-1}'"),
            1);
  // The intent is what was asked and by whom, on which terminal. It leaves out the capture time,
  // the dependencies and the operation id, which are not part of the content that a replay is
  // compared on.
  const json intent = {{"action", "supply"},     {"document", {{"amount_cents", 1}, {"description", "Troco"}}},
                       {"expected_revision", 3}, {"operator", operator_1},
                       {"session", session_1},   {"terminal", terminal}};
  EXPECT_EQ(stored_event(op_1), (json{{"action", "supply"},
                                      {"captured_at", stamp},
                                      {"dependencies", json::array()},
                                      {"document", {{"amount_cents", 1}, {"description", "Troco"}}},
                                      {"expected_revision", 3},
                                      {"intent", intent},
                                      {"operation", op_1},
                                      {"operator", operator_1},
                                      {"session", session_1},
                                      {"terminal", terminal}}));
  // The second depends on the first, still pending; sequences follow the store's.
  EXPECT_EQ(stored_event(op_2)["dependencies"], json::array({op_1}));
  // The sequence starts at 1, so opening the session through the fixture has queued nothing. The
  // inner query sorts first because group_concat alone promises no order.
  EXPECT_EQ(text("SELECT group_concat(sequence||':'||action||':'||state) FROM (SELECT * FROM "
                 "cash_operations ORDER BY sequence)"),
            "1:supply:pending,2:withdrawal:pending");
  // The session row and its revision are not touched.
  EXPECT_EQ(count("SELECT revision FROM cash_sessions"), 3);
}

// A case may hold several faults, and the expected text names the one checked first. The first
// case has a bad id, a zero amount and an empty reason, yet the id is what gets reported.
TEST_F(CashCommand, RefusalsInStepOrderLeaveNothing) {
  open_session(session_1, 10000);
  const std::string blanks(600, ' ');
  struct Case {
    const char* name;
    json command;
    const char* failure;
  };
  // Two commands that the helper cannot express: one whose document lacks the description key, and
  // one whose document is null. The null one fails on the amount, as that is read before the
  // description.
  json no_reason = movement("supply", 5);
  no_reason["document"].erase("description");
  json no_document = movement("supply", 5);
  no_document["document"] = nullptr;
  // Zero and negative fail differently: 0 is a readable amount that is refused as too small, while
  // -5, 12.5 and 9000000000001 are not accepted as amounts. Blanks beyond ASCII, such as the
  // no-break space, also count as an empty reason. The mixed text has 250 + 251 = 501 characters,
  // and the last withdrawal is one cent above the 10000 in the drawer.
  const Case cases[] = {
      {"bad operation id", movement("supply", 0, "", "abc"), "Identificador inválido"},
      {"unknown action", movement("Open", 5), "Ação de caixa inválida"},
      {"no session named", movement("supply", 5, "x", op_1, nullptr), "Sessão de caixa alterada"},
      {"another session", movement("supply", 5, "x", op_1, testing::session_2), "Sessão de caixa alterada"},
      {"older revision", movement("supply", 5, "x", op_1, session_1, 2), "Sessão de caixa alterada"},
      {"zero", movement("withdrawal", 0), "Informe valor maior que zero"},
      {"negative", movement("supply", -5), "Valor inválido: amount_cents"},
      {"fraction",
       [] {
         json c = movement("supply", 1);
         c["document"]["amount_cents"] = 12.5;
         return c;
       }(),
       "Valor inválido: amount_cents"},
      {"over the limit", movement("supply", 9'000'000'000'001), "Valor inválido: amount_cents"},
      {"no document", no_document, "Valor inválido: amount_cents"},
      {"no reason", no_reason, "Campo inválido: description"},
      {"blank reason", movement("supply", 5, " \t\u00a0\u2003"), "Informe motivo com até 500 caracteres"},
      {"long reason", movement("supply", 5, std::string(501, 'a')), "Informe motivo com até 500 caracteres"},
      {"long reason in characters",
       movement(
           "supply", 5,
           std::string(250, 'a') +
               [] {
                 std::string s;
                 for (int i = 0; i < 251; ++i) s += "ç";
                 return s;
               }()),
       "Informe motivo com até 500 caracteres"},
      {"more than the drawer", movement("withdrawal", 10001), "A sangria excede o dinheiro esperado"},
  };
  // Taken once before the loop, so the store must match its first state after each case. Most
  // cases share one operation id; if a refusal left a queued row behind, later cases would be
  // answered as a reused id instead.
  const std::string before = footprint();
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.command), c.failure) << c.name;
    EXPECT_EQ(footprint(), before) << c.name;
  }
}

TEST_F(CashCommand, LimitsThatPass) {
  open_session(session_1, 10000);
  // Withdrawing exactly the expected cash; a 500-character reason stored as sent, blanks included.
  const std::string reason = "  " + std::string(496, 'x') + "  ";
  // The drawer may be emptied to exactly zero: 10000 out of 10000 passes, where 10001 is refused
  // in the test above.
  EXPECT_EQ(commit(movement("withdrawal", 10000, reason))["duplicate"], false);
  EXPECT_EQ(text("SELECT description FROM cash_movements WHERE kind='withdrawal'"), reason);
  // The largest accepted amount, one cent below the value refused as over the limit.
  EXPECT_EQ(commit(movement("supply", 9'000'000'000'000, "Aporte", op_2))["duplicate"], false);
  // 500 characters of two bytes each.
  std::string wide;
  // These 500 characters take 1000 bytes in UTF-8, so a limit counted in bytes would refuse a
  // reason that has to pass.
  for (int i = 0; i < 500; ++i) wide += "é";
  EXPECT_EQ(commit(movement("supply", 1, wide, "0c0c0003-0000-4000-8000-000000000003"))["duplicate"], false);
}

// Sets up one obstacle at a time and clears it before the next, so each refusal can be put down to
// a single cause: no open session, an operation in conflict, a closing fence, an unconfirmed
// membership.
TEST_F(CashCommand, TheOpenSessionAndItsGuardsComeFirst) {
  EXPECT_EQ(refusal(movement("supply", 5)), "cash_closed");
  open_session();
  // One operation of the session in conflict is enough to put the cash in review, although the
  // session row itself is still open.
  add_operation("0d0d0001-0000-4000-8000-000000000001", "supply", "conflict", session_1);
  EXPECT_EQ(refusal(movement("supply", 5)), "Caixa em revisão; consulte o histórico e a sincronização");
  // Marking the operation as synced lifts the review, so the next refusal comes from the fence and
  // not from the conflict.
  db.exec("UPDATE cash_operations SET state='synced'");
  db.exec("INSERT INTO cash_closing_fences VALUES('" + std::string(store_a) + "','" + session_1 +
          "','r',3,1,'frozen')");
  EXPECT_EQ(refusal(movement("supply", 5)),
            "O caixa está em conferência de fechamento. Aguarde a confirmação ou o cancelamento da conferência na "
            "Central; sua venda não foi finalizada.");
  // The fence is checked before the command's own session and amount.
  EXPECT_EQ(refusal(movement("supply", 0, "", op_1, nullptr)),
            "O caixa está em conferência de fechamento. Aguarde a confirmação ou o cancelamento da conferência na "
            "Central; sua venda não foi finalizada.");
  db.exec("DELETE FROM cash_closing_fences");
  // The membership version is kept inside the session's JSON document, not in a column, so it is
  // changed with json_set. With 2 there, the session is open but this computer may not move cash
  // yet.
  db.exec("UPDATE cash_sessions SET document=json_set(document,'$.cash_membership_version',2)");
  EXPECT_EQ(refusal(movement("supply", 5)),
            "Este computador ainda está confirmando participação neste caixa. Conecte à internet e sincronize antes "
            "de operar; nenhum movimento foi gravado.");
}

TEST_F(CashCommand, PermissionsComeBeforeEverything) {
  open_session();
  // The second operator holds sales.write alone. The command below also has an invalid id and a
  // zero amount, so the permission text shows that neither was looked at before it.
  put_user(operator_2, testing::user_document("operator", {"sales.write"}));
  EXPECT_EQ(refusal(movement("supply", 0, "", "abc"), session_of(operator_2)), "Sem permissão: cash.manage");
  // Configure asks for a different permission from supplies and withdrawals. Its id is invalid and
  // its document empty, and again the permission is what gets reported.
  json configure = {{"operation", "abc"},
                    {"action", "configure"},
                    {"session", nullptr},
                    {"expected_revision", 0},
                    {"document", json::object()}};
  // The operator defaults hold cash.manage but not settings.manage.
  EXPECT_EQ(refusal(configure), "Sem permissão: settings.manage");
}

// Sending the same operation again is how a caller learns the outcome after losing the answer, so
// an equal command must succeed without a second movement.
TEST_F(CashCommand, ReplaysAnswerFromTheQueue) {
  open_session();
  commit(movement("supply", 700));
  const std::string after_first = footprint();
  // The answer differs from the first one just in the duplicate flag, and the footprint shows that
  // no new row was written.
  EXPECT_EQ(commit(movement("supply", 700)), (json{{"accepted", true}, {"duplicate", true}, {"session", session_1}}));
  EXPECT_EQ(footprint(), after_first);
  const char* reused = "UUID reutilizado com conteúdo diferente";
  // Each of these three changes a single part of the stored intent under the same id: the amount,
  // the action, then the operator. A difference in one of them is enough to refuse.
  EXPECT_EQ(refusal(movement("supply", 701)), reused);
  EXPECT_EQ(refusal(movement("withdrawal", 700)), reused);
  EXPECT_EQ(refusal(movement("supply", 700), session_of(operator_2)), reused);
  // A replay answers even once the session has moved on: only the intent is compared.
  db.exec("UPDATE cash_sessions SET status='closed'");
  EXPECT_EQ(commit(movement("supply", 700))["duplicate"], true);
  // The stored event is the source of the comparison. Once it is not valid JSON, the replay is
  // refused: it is neither taken as equal nor written anew.
  db.exec("UPDATE cash_operations SET event='{oops'");
  EXPECT_EQ(refusal(movement("supply", 700)), "Auditoria inválida");
  EXPECT_EQ(footprint(), after_first);
}

TEST_F(CashCommand, AnOperationIdOfAnotherQueueIsRefused) {
  open_session();
  const std::string s = store_a;
  // An id has to be unused across the other outgoing queues too, not just among cash operations.
  // The finance row belongs to another establishment and still blocks the id, so that lookup is
  // not limited to the current store.
  const std::pair<const char*, std::string> queues[] = {
      {"finance", "INSERT INTO finance_outbox(operation,establishment_id,event,sequence) VALUES('" + std::string(op_1) +
                      "','outra-loja','{}',1)"},
      {"preferences",
       "INSERT INTO ux_outbox(establishment_id,operation,operator,pref_key,expected_revision,document,"
       "terminal_id) VALUES('" +
           s + "','" + op_1 + "','o','k',0,'{}','t')"},
      {"pdv",
       "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,entity_id,"
       "expected_revision,action,before_document,after_document) VALUES('" +
           s + "','" + op_1 +
           "',(SELECT installation_id FROM installation_identity),'o','sale','e',0,'sale','{}','{}')"},
  };
  // Each row is added inside a savepoint and taken out again, so that exactly one queue holds the
  // id in each turn. Otherwise the first row would cause the refusals of the later turns as well.
  for (const auto& [name, sql] : queues) {
    db.exec("SAVEPOINT q");
    db.exec(sql);
    EXPECT_EQ(refusal(movement("supply", 5)), "Identificador já utilizado") << name;
    db.exec("ROLLBACK TO q; RELEASE q;");
  }
}

TEST_F(CashCommand, ConfigureNamesThePrincipalTerminal) {
  const auto admin = session_of(operator_1, true);
  // The session is null because the setting belongs to the store. Here expected_revision refers to
  // the configuration, and it is 0 while none has been written.
  auto configure = [&](std::int64_t revision, json document, const char* operation = op_1) {
    return json{{"operation", operation},
                {"action", "configure"},
                {"session", nullptr},
                {"expected_revision", revision},
                {"document", std::move(document)}};
  };
  const json self = {{"terminal_id", terminal}};
  // A terminal that the store knows but whose channel is web. It is refused with the same text as
  // an id that is not listed at all, tested right after it.
  const std::string web_only = "c0000000-0000-4000-8000-000000000009";
  db.exec("INSERT INTO cash_sync_metadata VALUES('" + std::string(store_a) + "','[{\"id\":\"" + web_only +
          "\",\"channel\":\"web\"}]')");
  // Five earlier operations take sequences 1 to 5. The ones in error, pending and conflict must
  // become dependencies of the configure, while the synced ones must not; none of them blocks it.
  add_operation("0d0d0001-0000-4000-8000-000000000001", "supply", "synced");
  add_operation("0d0d0002-0000-4000-8000-000000000002", "supply", "error");
  add_operation("0d0d0003-0000-4000-8000-000000000003", "supply", "pending");
  add_operation("0d0d0004-0000-4000-8000-000000000004", "supply", "conflict");
  add_operation("0d0d0005-0000-4000-8000-000000000005", "supply", "synced");

  // A manager with both permissions is still turned away, because choosing the principal terminal
  // depends on being an administrator and not on permissions alone.
  put_user(operator_2, testing::user_document("manager", {"cash.manage", "settings.manage"}));
  const std::string before = footprint();
  EXPECT_EQ(refusal(configure(0, self), session_of(operator_2)), "Somente administrador configura o Caixa Principal");
  // No configuration exists yet, so expecting revision 1 counts as stale.
  EXPECT_EQ(refusal(configure(1, self), admin), "Configuração alterada; atualize a tela");
  EXPECT_EQ(refusal(configure(0, json::object()), admin), "Campo inválido: terminal_id");
  EXPECT_EQ(refusal(configure(0, {{"terminal_id", "caixa-1"}}), admin), "Identificador inválido");
  EXPECT_EQ(refusal(configure(0, {{"terminal_id", web_only}}), admin), "Selecione um terminal cadastrado");
  EXPECT_EQ(refusal(configure(0, {{"terminal_id", "c0000000-0000-4000-8000-000000000001"}}), admin),
            "Selecione um terminal cadastrado");
  EXPECT_EQ(footprint(), before);

  // Expected revision 0 writes revision 1. The stored document is more than what was sent: the
  // model and the new revision are added to the terminal id.
  EXPECT_EQ(commit(configure(0, self), admin), (json{{"accepted", true}, {"duplicate", false}, {"session", nullptr}}));
  const json written = {{"model", "single"}, {"revision", 1}, {"terminal_id", terminal}};
  EXPECT_EQ(json::parse(text("SELECT document FROM cash_configuration")), written);
  EXPECT_EQ(count("SELECT revision FROM cash_configuration"), 1);
  const json event = stored_event(op_1);
  EXPECT_EQ(event["document"], written);
  // The event keeps both forms, the resulting document and the intent just as the caller sent it,
  // so that a replay can be compared with the original request.
  EXPECT_EQ(event["intent"]["document"], self);
  // Every operation not yet synced, lowest sequence first; the new one is the sixth.
  EXPECT_EQ(event["dependencies"],
            json::array({"0d0d0002-0000-4000-8000-000000000002", "0d0d0003-0000-4000-8000-000000000003",
                         "0d0d0004-0000-4000-8000-000000000004"}));
  EXPECT_EQ(count("SELECT sequence FROM cash_operations WHERE operation_id='" + std::string(op_1) + "'"), 6);

  // Revision 0 is stale after the first write. The refused command leaves no trace, so the same id
  // can be used again on the next line with revision 1 and is not taken for a replay.
  EXPECT_EQ(refusal(configure(0, self, op_2), admin), "Configuração alterada; atualize a tela");
  EXPECT_EQ(commit(configure(1, self, op_2), admin)["duplicate"], false);
  EXPECT_EQ(count("SELECT revision FROM cash_configuration"), 2);

  // The expected revision 2 is correct here, so what refuses the change is the open session: the
  // principal terminal may not move while cash is open.
  open_session();
  EXPECT_EQ(refusal(configure(2, self, "0c0c0003-0000-4000-8000-000000000003"), admin),
            "Feche e resolva o caixa antes de trocar o terminal");
}

}  // namespace
}  // namespace vexul::cash_command_test
