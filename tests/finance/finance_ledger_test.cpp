// The ledger actions of the finance command: settlements with discount, interest and fine,
// their reversal (once), and transfers whose two legs have ids of their own operation.

#include "finance/finance_ledger.h"

#include "finance/finance_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace vexul::finance_ledger_test {
namespace {

using nlohmann::json;
using testing::account;
using testing::account_id;
using testing::op_id;
using testing::payable;
using testing::title_id;

// Baseline settlement for the cases: on its own it is valid against account 1, and each case
// changes just what it tests. The principal expected of it is amount plus discount less interest
// and fine, so payment(1'000, 0, 100, 50) settles 850.
json payment(std::int64_t amount, std::int64_t discount = 0, std::int64_t interest = 0, std::int64_t fine = 0,
             json extra = json::object()) {
  json document = {{"account_id", account_id(1)},
                   {"amount_cents", amount},
                   {"discount_cents", discount},
                   {"interest_cents", interest},
                   {"fine_cents", fine},
                   {"date", "2026-05-02"},
                   {"method", "pix"},
                   {"notes", "baixa"}};
  // A null in `extra` removes the member instead of storing null, which is how a case sends a
  // document lacking account_id or fine_cents.
  for (auto it = extra.begin(); it != extra.end(); ++it) {
    if (it->is_null()) document.erase(it.key());
    else document[it.key()] = *it;
  }
  return document;
}

// Book shared by the tests: accounts 1 and 2 active, account 3 inactive, payable 1 and receivable
// 2 of 10,000 cents each, all at revision 1.
class FinanceLedger : public testing::FinanceFixture {
 protected:
  void SetUp() override {
    FinanceFixture::SetUp();
    // save() numbers its operations from 1001, so these five never collide with the small op_id
    // values the tests pass themselves.
    save("account", account_id(1), account());
    save("account", account_id(2), account());
    save("account", account_id(3), account(false));
    save("payable", title_id(1), payable(10'000));
    save("receivable", title_id(2), payable(10'000));
  }
  // One ledger row flattened to text. In SQL, joining a NULL makes the whole result NULL, so the
  // nullable columns are turned into '-' first.
  std::string entry(const std::string& id) {
    return text(
        "SELECT operation||'|'||account_id||'|'||coalesce(title_kind,'-')||'|'||coalesce(title_id,'-')||'|'||"
        "amount_cents||'|'||principal_cents||'|'||occurred_on||'|'||coalesce(reverses,'-') FROM finance_entries "
        "WHERE id='" +
        id + "'");
  }
  // Holds only for titles of 10,000 cents, the amount SetUp gives them; the paid principal is the
  // signed sum over the title's entries, so a reversal raises the balance again.
  std::int64_t balance(const std::string& kind, const std::string& id) {
    return 10'000 - finance::title_paid_principal(db, testing::store_a, kind, id);
  }
};

TEST_F(FinanceLedger, PrincipalIsAmountPlusDiscountLessInterestAndFine) {
  // Worked sums: 9,500 + 500 = 10,000; 1,000 - 100 - 50 = 850; 1,000 - 200 = 800. The amount is
  // positive for a receivable and negative for a payable, while the principal is positive for
  // both.
  const struct {
    const char* name;
    std::string kind;
    std::string title;
    json document;
    std::int64_t amount;
    std::int64_t principal;
  } cases[] = {
      {"receivable with a discount", "receivable", title_id(2), payment(9'500, 500), 9'500, 10'000},
      {"payable with interest and a fine: the amount goes out", "payable", title_id(1), payment(1'000, 0, 100, 50),
       -1'000, 850},
      {"ten paid with two of fine on a balance of eight", "payable", title_id(1), payment(1'000, 0, 0, 200), -1'000,
       800},
  };
  int n = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two cases settle the same payable, the second time at revision 2, so the expected revision
    // is read afresh instead of being written as 1.
    const std::int64_t revision_before = revision(c.kind, c.title);
    commit(op_id(++n), "settle", c.kind, c.title, revision_before, c.document);
    // A settlement's entry takes the operation id as its own id, which lets a later reversal name
    // it by that operation.
    EXPECT_EQ(entry(op_id(n)), op_id(n) + "|" + account_id(1) + "|" + c.kind + "|" + c.title + "|" +
                                   std::to_string(c.amount) + "|" + std::to_string(c.principal) + "|2026-05-02|-");
    // The entry keeps the command's document unsigned and in compact form; the sign lives only in
    // the amount column.
    EXPECT_EQ(text("SELECT document FROM finance_entries WHERE id='" + op_id(n) + "'"), finance::compact(c.document));
    EXPECT_EQ(revision(c.kind, c.title), revision_before + 1);
  }
}

TEST_F(FinanceLedger, SettlementRefusals) {
  // Gives the cancelled case a stored title at revision 1, so that its refusal comes from the
  // status and not from a wrong revision.
  commit(op_id(1), "save", "payable", title_id(3), 0, payable(10'000, {{"status", "cancelled"}}));
  const std::string proof = "data:application/pdf;base64,";
  // Each row spoils one thing in an otherwise acceptable command, so the message tells which check
  // answered. Charges of 60 + 40 on 100 leave a principal of 0 and are refused; amount 0 with a
  // discount of 100 is refused though its principal would be 100. The oversized proof counts its
  // prefix: 2,800,001 bytes in all.
  const struct {
    const char* name;
    std::string kind;
    std::string title;
    std::int64_t expected;
    json document;
    const char* message;
  } cases[] = {
      {"an account kind", "account", account_id(1), 1, payment(100), "Título inválido"},
      {"no such title", "payable", title_id(9), 0, payment(100), "Título não encontrado nesta loja"},
      {"an older revision", "payable", title_id(1), 0, payment(100), "Título alterado ou cancelado"},
      {"a cancelled title", "payable", title_id(3), 1, payment(100), "Título alterado ou cancelado"},
      {"no account", "payable", title_id(1), 1, payment(100, 0, 0, 0, {{"account_id", nullptr}}),
       "Campo obrigatório: account_id"},
      {"account not a UUID", "payable", title_id(1), 1, payment(100, 0, 0, 0, {{"account_id", "x"}}), "UUID inválido"},
      {"account not stored", "payable", title_id(1), 1, payment(100, 0, 0, 0, {{"account_id", account_id(9)}}),
       "Conta não cadastrada nesta loja"},
      {"account inactive", "payable", title_id(1), 1, payment(100, 0, 0, 0, {{"account_id", account_id(3)}}),
       "Conta inativa"},
      {"amount negative", "payable", title_id(1), 1, payment(-1), "Valor inválido: amount_cents"},
      {"fine missing", "payable", title_id(1), 1, payment(100, 0, 0, 0, {{"fine_cents", nullptr}}),
       "Valor inválido: fine_cents"},
      {"amount 0", "payable", title_id(1), 1, payment(0, 100), "Baixa acima do saldo ou encargos inválidos"},
      {"charges above amount and discount", "payable", title_id(1), 1, payment(100, 0, 60, 40),
       "Baixa acima do saldo ou encargos inválidos"},
      {"one cent above the balance", "payable", title_id(1), 1, payment(10'001),
       "Baixa acima do saldo ou encargos inválidos"},
      {"date", "payable", title_id(1), 1, payment(100, 0, 0, 0, {{"date", "2026-02-30"}}), "Data inválida"},
      {"method boleto", "payable", title_id(1), 1, payment(100, 0, 0, 0, {{"method", "boleto"}}), "Forma inválida"},
      {"proof over 2,800,000 bytes", "payable", title_id(1), 1,
       payment(100, 0, 0, 0, {{"proof", proof + std::string(2'800'001 - proof.size(), 'A')}}),
       "Comprovante excede 2 MB"},
      {"proof prefix in capitals", "payable", title_id(1), 1,
       payment(100, 0, 0, 0, {{"proof", "DATA:application/pdf;base64,AA"}}), "Formato de comprovante inválido"},
      {"a line break in the proof", "payable", title_id(1), 1, payment(100, 0, 0, 0, {{"proof", proof + "AA\nA"}}),
       "Comprovante inválido"},
  };
  // Taken after the setup commands; a refusal that left a queue row, an entry or a raised revision
  // would change this text.
  const std::string before = footprint();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Operation 50 serves every case, which works because no refusal leaves it in the queue.
    EXPECT_EQ(refusal(op_id(50), "settle", c.kind, c.title, c.expected, c.document), c.message);
    EXPECT_EQ(footprint(), before);
  }
  // What the size, the empty text and the bare prefix let through.
  int n = 60;
  // The largest proof is exactly 2,800,000 bytes with its prefix. The null reaches payment() as a
  // removal, so that round settles with no proof at all, and 7 shows that a proof that is not text
  // passes.
  for (const json& accepted :
       {json(proof + std::string(2'800'000 - proof.size(), 'A')), json(""), json(proof), json(nullptr), json(7)}) {
    // Each accepted settlement raises the title's revision and takes 100 of its balance, hence the
    // fresh revision; five rounds use 500 of the 10,000.
    EXPECT_EQ(refusal(op_id(++n), "settle", "payable", title_id(1), revision("payable", title_id(1)),
                      payment(100, 0, 0, 0, {{"proof", accepted}})),
              "");
  }
}

TEST_F(FinanceLedger, AFullySettledTitleTakesNoMore) {
  commit(op_id(1), "settle", "receivable", title_id(2), 1, payment(9'500, 500));
  EXPECT_EQ(balance("receivable", title_id(2)), 0);
  // Revision 2 is the current one, so the refusal of a single cent can only come from the balance.
  EXPECT_EQ(refusal(op_id(2), "settle", "receivable", title_id(2), 2, payment(1)),
            "Baixa acima do saldo ou encargos inválidos");
  // It stays open: its balance tells that it is paid.
  EXPECT_EQ(text("SELECT json_extract(document,'$.status') FROM finance_records WHERE id='" + title_id(2) + "'"),
            "open");
}

TEST_F(FinanceLedger, AReversalNegatesBothAndComesOnce) {
  commit(op_id(1), "settle", "payable", title_id(1), 1, payment(1'000, 0, 100, 50));
  EXPECT_EQ(balance("payable", title_id(1)), 10'000 - 850);
  const json why = {{"reason", "Lançado em dobro"}, {"date", "2026-05-03"}};
  // The id here is the settlement entry's, while the expected revision is the title's, now 2 after
  // one settlement. The kind must be that of the settled title.
  const struct {
    const char* name;
    std::string id;
    std::string kind;
    std::int64_t expected;
    json document;
    const char* message;
  } refusals[] = {
      {"no such entry", op_id(9), "payable", 2, why, "Baixa original não encontrada"},
      {"an older revision", op_id(1), "payable", 1, why, "Título alterado; atualize antes do estorno"},
      {"the receivable kind", op_id(1), "receivable", 2, why, "Tipo de título inválido"},
      {"no reason", op_id(1), "payable", 2, {{"date", "2026-05-03"}}, "Campo obrigatório: reason"},
      {"a reason of 501 characters",
       op_id(1),
       "payable",
       2,
       {{"reason", std::string(501, 'a')}, {"date", "2026-05-03"}},
       "Campo inválido: reason"},
      {"no date", op_id(1), "payable", 2, {{"reason", "x"}}, "Campo obrigatório: date"},
  };
  const std::string settled = footprint();
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(op_id(2), "reverse", c.kind, c.id, c.expected, c.document), c.message);
    EXPECT_EQ(footprint(), settled);
  }

  // The payable's outgoing -1,000 comes back as +1,000 and its principal of 850 as -850;
  // `reverses` names the settlement.
  commit(op_id(2), "reverse", "payable", op_id(1), 2, why);
  EXPECT_EQ(entry(op_id(2)),
            op_id(2) + "|" + account_id(1) + "|payable|" + title_id(1) + "|1000|-850|2026-05-03|" + op_id(1));
  // The reversal's document carries the reason beside the whole settlement document under
  // `original`, so the fine of 50 can still be read from it.
  EXPECT_EQ(text("SELECT json_extract(document,'$.reason')||'/'||json_extract(document,'$.original.fine_cents') FROM "
                 "finance_entries WHERE id='" +
                 op_id(2) + "'"),
            "Lançado em dobro/50");
  // 850 - 850 leaves nothing paid. The revision does not go back: saved at 1, settled at 2,
  // reversed at 3.
  EXPECT_EQ(balance("payable", title_id(1)), 10'000);
  EXPECT_EQ(revision("payable", title_id(1)), 3);

  // A second reversal of the same settlement reaches the insert and breaks its unique key.
  const std::string reversed = footprint();
  // With the current revision 3 the earlier checks pass, and the text is the database's own, which
  // refusal() takes from sqlite::Error.
  EXPECT_EQ(refusal(op_id(3), "reverse", "payable", op_id(1), 3, why),
            "UNIQUE constraint failed: finance_entries.establishment_id, finance_entries.reverses");
  // Whatever the command wrote before the failing insert must be undone with it, the title's
  // revision included.
  EXPECT_EQ(footprint(), reversed);
  // A reversal is no settlement to reverse.
  EXPECT_EQ(refusal(op_id(3), "reverse", "payable", op_id(2), 3, why), "Baixa original não encontrada");
}

TEST_F(FinanceLedger, TransferLegsAreTheOperationsOwnVersionFiveIds) {
  const json document = {
      {"from_account", account_id(1)}, {"to_account", account_id(2)}, {"amount_cents", 2'500}, {"date", "2026-05-04"}};
  // The two leg ids below follow from this exact text; another operation id needs both computed
  // anew.
  const std::string operation = "0f000000-0000-4000-8000-000000000077";
  commit(operation, "transfer", "account", account_id(1), 1, document);
  // uuid5(NAMESPACE_OID, operation + ":0" / ":1"), computed apart.
  const std::string leg0 = "d1d3612d-7f4a-51e5-b5a5-e4b550f4f793";
  const std::string leg1 = "f6893b61-9eca-53af-811e-df6ecb5333af";
  // Sorting by amount puts the outgoing leg first. Both legs have principal 0 and no title, so a
  // transfer pays nothing off.
  EXPECT_EQ(text("SELECT group_concat(id||'|'||account_id||'|'||amount_cents||'|'||principal_cents||'|'||"
                 "coalesce(title_kind,'-'),' ') FROM (SELECT * FROM finance_entries ORDER BY amount_cents)"),
            leg0 + "|" + account_id(1) + "|-2500|0|- " + leg1 + "|" + account_id(2) + "|2500|0|-");
  // Neither account's revision moves, so the same expected passes again.
  EXPECT_EQ(revision("account", account_id(1)), 1);
  // A new operation id with the same document is a second transfer, not a repeat of the first.
  EXPECT_EQ(refusal(op_id(5), "transfer", "account", account_id(1), 1, document), "");

  // `changes` is merged into the valid document, null removing a member. The command's id must
  // equal from_account, which is why account 2 is refused as the id.
  const struct {
    const char* name;
    std::string id;
    std::int64_t expected;
    json changes;
    const char* message;
  } cases[] = {
      {"the same account", account_id(1), 1, {{"to_account", account_id(1)}}, "Selecione contas diferentes"},
      {"id not the source", account_id(2), 1, json::object(), "Conta alterada; atualize antes da transferência"},
      {"an older revision", account_id(1), 0, json::object(), "Conta alterada; atualize antes da transferência"},
      {"to an inactive account", account_id(1), 1, {{"to_account", account_id(3)}}, "Conta inativa"},
      {"amount 0", account_id(1), 1, {{"amount_cents", 0}}, "Informe valor positivo"},
      {"no date", account_id(1), 1, {{"date", nullptr}}, "Campo obrigatório: date"},
  };
  // Taken after both accepted transfers, so the loop measures the refusals alone.
  const std::string before = footprint();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json changed = document;
    for (auto it = c.changes.begin(); it != c.changes.end(); ++it) {
      if (it->is_null()) changed.erase(it.key());
      else changed[it.key()] = *it;
    }
    EXPECT_EQ(refusal(op_id(6), "transfer", "account", c.id, c.expected, changed), c.message);
    EXPECT_EQ(footprint(), before);
  }
  // The id and revision are right here; the kind alone brings the same refusal as a stale account.
  EXPECT_EQ(refusal(op_id(6), "transfer", "payable", account_id(1), 1, document),
            "Conta alterada; atualize antes da transferência");
  // A transfer leg is never reversed.
  EXPECT_EQ(refusal(op_id(6), "reverse", "payable", leg0, 1, {{"reason", "x"}, {"date", "2026-05-05"}}),
            "Baixa original não encontrada");
}

}  // namespace
}  // namespace vexul::finance_ledger_test
