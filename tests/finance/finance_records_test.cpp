// The check every finance record passes before it is saved: its rules in their order, the
// boleto's identity and file, suppliers and categories, and what a paid title may no longer do.

#include "finance/finance_records.h"

#include "finance/finance_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vexul::finance_records_test {
namespace {

using nlohmann::json;
using testing::account;
using testing::account_id;
using testing::barcode_12345;
using testing::category;
using testing::category_id;
using testing::failure_of;
using testing::payable;
using testing::store_a;
using testing::supplier_id;
using testing::title_id;

// The prefix is 22 characters long and is never a valid file by itself: one refusal case passes it
// bare, and the other cases append the payload they need.
const std::string png = "data:image/png;base64,";
using testing::with;

// Each test hands a candidate document to the check and compares the complete failure text, with
// an empty string meaning that it passed. The document and its previous version are arguments,
// while suppliers, categories, other titles and payments come from the database. A rule of the
// second kind therefore needs its rows written first, by SetUp, save() or pay().
class FinanceRecords : public testing::FinanceFixture {
 protected:
  // The base SetUp has to run first, because the rows below are written through its helpers.
  // Supplier 2 is deleted and category 3 inactive, so both exist but may not be chosen for a new
  // title. Number 9 is left unregistered for the "not registered" cases, and account 1 is the one
  // pay() books against.
  void SetUp() override {
    FinanceFixture::SetUp();
    add_supplier(1);
    add_supplier(2, true);
    save("category", category_id(1), category("fixed"));
    save("category", category_id(2), category("income"));
    save("category", category_id(3), category("variable", false));
    save("account", account_id(1), account());
  }
  // Without a previous version the document counts as a new record. The id matters where the check
  // looks at other rows, such as the duplicate barcode or the payments of a title, so tests of
  // those rules must pass the id their rows were saved under.
  std::string check(const std::string& kind, const json& document, const std::optional<json>& previous = std::nullopt,
                    const std::string& id = title_id(1)) {
    // The store is fixed to store_a here, so a case for another store has to call the validation
    // directly.
    return failure_of([&] { finance::validate_finance_record(db, store_a, kind, id, document, previous); });
  }
  // A payable that passes as it stands: its amount of 12,345 agrees with the barcode, and supplier
  // 1 is active. The extra fields are applied last, so a case can replace any of these and break
  // just one rule.
  json boleto(json extra = json::object()) {
    return with(payable(12'345, {{"boleto_barcode", barcode_12345}, {"supplier_id", supplier_id(1)}}), extra);
  }
  // Pays `amount` of the stored payable title_id(1) straight into the ledger.
  void pay(std::int64_t amount) {
    // The outbox row goes in first and takes the next sequence, which is 1 when the table is
    // empty. The counter is raised only here, so the ledger row below carries the same operation
    // id and a second payment gets a new one.
    db.prepare(
          "INSERT INTO finance_outbox(operation,establishment_id,event,sequence) VALUES(?1,?2,'{}',(SELECT "
          "coalesce(max(sequence),0)+1 FROM finance_outbox))")
        .bind_all(testing::op_id(++operations), store_a)
        .run();
    // Parameter 2 fills two columns with the operation id and parameter 5 two columns with the
    // amount. The amount is written unchecked, so a negative one works as a reversal.
    db.prepare("INSERT INTO finance_entries VALUES(?1,?2,?2,?3,'payable',?4,?5,?5,'2026-05-02','{}',NULL)")
        .bind_all(store_a, testing::op_id(operations), account_id(1), title_id(1), amount)
        .run();
  }
};

// All cases are new records. Some break more than one rule, and the expected text then fixes which
// rule is tested first: an unknown kind without a name reports the name, and a barcode with a
// wrong check digit and no supplier reports the digit. Moving a rule in the validation can change
// these answers.
TEST_F(FinanceRecords, RefusalsInTheirOrder) {
  // The prefix counts towards the limit: 22 characters plus 2,799,978 letters make exactly
  // 2,800,000. The refused case adds one more letter.
  const std::string file_2mb = png + std::string(2'800'000 - png.size(), 'A');
  const struct {
    const char* name;
    // The kind is passed beside the document and decides which rules apply. That is why the
    // receivable cases can reuse the documents built by payable().
    std::string kind;
    json document;
    const char* message;
  } cases[] = {
      {"not an object", "payable", json::array(), "Cadastro financeiro inválido"},
      {"over 20,000 bytes without the file", "payable", payable(100, {{"notes", std::string(20'000, 'x')}}),
       "Cadastro financeiro inválido"},
      {"file of another type", "payable", payable(100, {{"boleto_file", 1}}), "Dados de boleto inválidos"},
      {"line of another type", "payable", payable(100, {{"boleto_line", 4}}), "Dados de boleto inválidos"},
      {"file name too long", "payable", payable(100, {{"boleto_file_name", std::string(181, 'a')}}),
       "Nome do arquivo de boleto inválido"},
      {"file on a receivable", "receivable", payable(100, {{"boleto_file", png + "AA"}}),
       "Arquivo de boleto inválido ou excede 2 MB"},
      {"file over 2,800,000 bytes", "payable", payable(100, {{"boleto_file", file_2mb + "A"}}),
       "Arquivo de boleto inválido ou excede 2 MB"},
      {"a GIF", "payable", payable(100, {{"boleto_file", "data:image/gif;base64,AA"}}), "Formato do boleto inválido"},
      {"the bare prefix", "payable", payable(100, {{"boleto_file", png}}), "Arquivo de boleto inválido"},
      {"a line break in the payload", "payable", payable(100, {{"boleto_file", png + "AA\nAA"}}),
       "Arquivo de boleto inválido"},
      {"a letter in the typed line", "payable", payable(100, {{"boleto_line", "1239x"}}), "Linha digitável inválida"},
      {"a line on a receivable", "receivable", payable(100, {{"boleto_line", "1239"}}), "Linha digitável inválida"},
      {"updated amount fraction", "payable", payable(100, {{"updated_amount_cents", 1.5}}),
       "Valor inválido: updated_amount_cents"},
      {"name missing before the kind", "other", payable(100, {{"name", nullptr}}), "Campo obrigatório: name"},
      {"kind unknown", "other", payable(100), "Tipo financeiro inválido"},
      {"name of spaces", "payable", payable(100, {{"name", "   "}}), "Campo inválido: name"},
      {"name of 181 characters", "payable", payable(100, {{"name", std::string(181, 'a')}}), "Campo inválido: name"},
      {"amount 0", "payable", payable(0), "Valor deve ser maior que zero"},
      {"amount as text", "payable", payable(100, {{"amount_cents", "1250"}}), "Valor inválido: amount_cents"},
      {"amount fraction", "payable", payable(100, {{"amount_cents", 12.5}}), "Valor inválido: amount_cents"},
      {"amount past 2^53 - 1", "payable", payable(9'007'199'254'740'992), "Valor inválido: amount_cents"},
      {"supplier not a UUID", "payable", payable(100, {{"supplier_id", "x"}}), "UUID inválido"},
      {"supplier not registered", "payable", payable(100, {{"supplier_id", supplier_id(9)}}),
       "Fornecedor não cadastrado nesta loja"},
      {"deleted supplier on a new title", "payable", payable(100, {{"supplier_id", supplier_id(2)}}),
       "Fornecedor inativo: preserve somente vínculos existentes"},
      {"barcode on a receivable", "receivable", payable(12'345, {{"boleto_barcode", barcode_12345}}),
       "Boleto exige conta a pagar"},
      {"barcode check digit", "payable", payable(12'345, {{"boleto_barcode", std::string(44, '1')}}),
       "Dígito de boleto inválido"},
      {"barcode amount", "payable", boleto({{"amount_cents", 12'346}}), "Valor difere do código de boleto"},
      {"barcode without supplier", "payable", boleto({{"supplier_id", nullptr}}), "Selecione fornecedor"},
      {"barcode with an empty supplier", "payable", boleto({{"supplier_id", ""}}), "UUID inválido"},
      {"due date missing", "payable", payable(100, {{"due_on", nullptr}}), "Campo obrigatório: due_on"},
      {"due date empty", "payable", payable(100, {{"due_on", ""}}), "Campo inválido: due_on"},
      {"due date 30 February", "payable", payable(100, {{"due_on", "2024-02-30"}}), "Data inválida"},
      {"due date without padding", "payable", payable(100, {{"due_on", "2024-2-1"}}), "Data inválida"},
      {"party missing", "payable", payable(100, {{"party", nullptr}}), "Campo obrigatório: party"},
      {"status other", "payable", payable(100, {{"status", "paid"}}), "Situação inválida"},
      {"a source sale", "receivable", payable(100, {{"source_sale_id", "x"}}),
       "Conciliação com vendas ainda não habilitada; não duplique recebimentos"},
      {"category not a UUID", "payable", payable(100, {{"category_id", "x"}}), "UUID inválido"},
      {"category not registered", "payable", payable(100, {{"category_id", category_id(9)}}),
       "Categoria não cadastrada nesta loja"},
      {"income category on a payable", "payable", payable(100, {{"category_id", category_id(2)}}),
       "Categoria incompatível ou inativa"},
      {"fixed category on a receivable", "receivable", payable(100, {{"category_id", category_id(1)}}),
       "Categoria incompatível ou inativa"},
      {"inactive category", "payable", payable(100, {{"category_id", category_id(3)}}),
       "Categoria incompatível ou inativa"},
      {"a new record deleted", "payable", payable(100, {{"deleted", true}}), "Boleto não localizado para exclusão"},
      {"recurrence weekly", "payable", payable(100, {{"recurrence", "weekly"}}), "Recorrência inválida"},
      {"category direction",
       "category",
       {{"name", "X"}, {"direction", "other"}, {"active", true}},
       "Categoria inválida"},
      {"category active missing", "category", {{"name", "X"}, {"direction", "fixed"}}, "Categoria inválida"},
      {"account opening fraction",
       "account",
       {{"name", "X"}, {"opening_cents", 0.5}, {"active", true}},
       "Valor inválido: opening_cents"},
      {"account reconciled without date", "account", with(account(), {{"reconciled_cents", 0}}),
       "Campo obrigatório: reconciled_on"},
      {"account active missing", "account", {{"name", "X"}, {"opening_cents", -5}}, "Situação inválida"},
  };
  for (const auto& c : cases) {
    // Several cases expect the same message, for example a file on a receivable and a file that is
    // too large, so the name is needed to tell which one failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(c.kind, c.document), c.message);
  }
}

// The passing side of the limits above, mostly one step inside them: 2^53 - 1 passes where 2^53 is
// refused, and 180 characters pass where 181 do not. It also fixes what is tolerated: an empty
// supplier is accepted here, but refused as a UUID once a barcode is present.
TEST_F(FinanceRecords, LimitsThatPass) {
  const std::string file_2mb = png + std::string(2'800'000 - png.size(), 'A');
  json at_limit = payable(100, {{"notes", ""}});
  // The notes are set to empty first so that their key and quotes are already counted. If the
  // compact text were then 180 bytes, 19,820 letters would fill it to exactly 20,000, since each x
  // adds one byte and needs no escape.
  at_limit["notes"] = std::string(20'000 - finance::compact(at_limit).size(), 'x');
  const struct {
    const char* name;
    std::string kind;
    json document;
  } cases[] = {
      {"exactly 20,000 bytes", "payable", at_limit},
      {"a 2.8 MB file beside it", "payable", with(at_limit, {{"boleto_file", file_2mb}})},
      {"nulls in the boleto fields", "payable",
       payable(100, {{"boleto_file", nullptr}, {"boleto_file_name", nullptr}, {"boleto_line", nullptr}})},
      {"an empty file name", "payable", payable(100, {{"boleto_file_name", ""}})},
      {"a typed line with dots, blanks and dashes", "payable", payable(100, {{"boleto_line", "1239.0 0-0\u00a0"}})},
      {"2^53 - 1", "payable", payable(9'007'199'254'740'991)},
      {"leading spaces and 180 characters", "payable", payable(100, {{"name", "  " + std::string(178, 'a')}})},
      {"a name of accented letters", "payable",
       payable(100, {{"name",
                      [] {
                        std::string s;
                        // The accented letter takes two bytes in UTF-8, so this name has 360 bytes
                        // but 180 characters. It passes only if the limit counts characters. It is
                        // appended as a string because it does not fit in one char.
                        for (int i = 0; i < 180; ++i) s += "é";
                        return s;
                      }()}})},
      {"an empty supplier", "payable", payable(100, {{"supplier_id", ""}})},
      {"a registered supplier", "payable", payable(100, {{"supplier_id", supplier_id(1)}})},
      {"recurrence not text", "payable", payable(100, {{"recurrence", 5}})},
      {"a 29 February", "receivable", payable(100, {{"due_on", "2024-02-29"}, {"category_id", category_id(2)}})},
      {"a boleto with its supplier", "payable", boleto()},
      {"a negative opening", "account", account(true, -9'007'199'254'740'991)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(c.kind, c.document), "");
  }
}

TEST_F(FinanceRecords, TheBoletoKeepsItsIdentityAndStaysOnePerStore) {
  // The row must be in the database for the duplicate case below, which finds the barcode under
  // title 1 while checking title 2.
  save("payable", title_id(1), boleto());
  const json stored = boleto();
  // The same payable saved again with its own barcode passes; another payable with it does not.
  EXPECT_EQ(check("payable", boleto({{"name", "Outro nome"}}), stored), "");
  EXPECT_EQ(check("payable", boleto(), std::nullopt, title_id(2)), "Boleto já cadastrado nesta loja");
  // Once stored, the code can be neither dropped nor replaced by another; both attempts get the
  // same answer.
  for (const json& changed :
       std::vector<json>{boleto({{"boleto_barcode", nullptr}}),
                         boleto({{"boleto_barcode", "82670000001234500000000000000000000000000000"}})}) {
    EXPECT_EQ(check("payable", changed, stored), "Não altere ou remova a identidade do boleto cadastrado");
  }
  // The same code in another store is its own.
  db.prepare("INSERT INTO ux_preferences VALUES(?1,?2,1,'{}')")
      .bind_all(testing::store_b, "supplier:" + supplier_id(1))
      .run();
  // Suppliers are looked up per store too, so store_b needs its own row for supplier 1. Without it
  // the check would stop at the unregistered supplier and say nothing about the barcode.
  EXPECT_EQ(failure_of([&] {
              finance::validate_finance_record(db, testing::store_b, "payable", title_id(2), boleto(), std::nullopt);
            }),
            "");
}

// What counts is whether the link to the deleted supplier was already there. Unchanged from the
// previous version it passes; moving a title from supplier 1 to supplier 2 is refused like a new
// link.
TEST_F(FinanceRecords, ADeletedSupplierStaysOnlyWhereItWas) {
  const json with_deleted = payable(100, {{"supplier_id", supplier_id(2)}});
  EXPECT_EQ(check("payable", with_deleted, with_deleted), "");
  EXPECT_EQ(check("payable", with_deleted, payable(100, {{"supplier_id", supplier_id(1)}})),
            "Fornecedor inativo: preserve somente vínculos existentes");
}

// The documents hold no paid amount, so the check has to take it from the ledger rows that pay()
// writes for this title.
TEST_F(FinanceRecords, APaidTitleIsNeitherCancelledNorReducedBelowWhatWasPaid) {
  save("payable", title_id(1), payable(10'000));
  pay(4'000);
  const json stored = payable(10'000);
  // With 4,000 paid, 3,999 is one cent too low, while 4,000 is allowed because the limit is
  // inclusive. Cancelling is refused even with the amount left at 10,000.
  EXPECT_EQ(check("payable", payable(3'999), stored), "Estorne as baixas antes de cancelar ou reduzir o título");
  EXPECT_EQ(check("payable", payable(4'000), stored), "");
  EXPECT_EQ(check("payable", payable(10'000, {{"status", "cancelled"}}), stored),
            "Estorne as baixas antes de cancelar ou reduzir o título");
  // The first entry stays in the ledger and the two add up to 0, so it is the sum that blocks
  // cancelling, not the existence of entries.
  pay(-4'000);  // a reversal gives the principal back
  EXPECT_EQ(check("payable", payable(10'000, {{"status", "cancelled"}}), stored), "");
}

// No title is saved or paid in this test, so the paid balance is zero throughout and the outcome
// depends on comparing the document with its previous version.
TEST_F(FinanceRecords, DeletionAndRestorationOfACancelledBoleto) {
  const json cancelled = boleto({{"status", "cancelled"}});
  const json deleted = boleto({{"status", "cancelled"}, {"deleted", true}});
  // Restoring clears the deletion and the cancelled status in one step; every other field must
  // equal the deleted version.
  const json restored = boleto();
  // One message covers three refusals: the title was not cancelled, it has no boleto data, or
  // something besides the deletion changed.
  const char* only_cancelled = "Somente boletos cancelados sem saldo de pagamento podem ser excluídos";
  const char* restore_only = "Boleto excluído: use a recuperação do registro original, sem alterar seus dados";
  const struct {
    const char* name;
    json document;
    json previous;
    const char* message;
  } cases[] = {
      {"delete the cancelled boleto", deleted, cancelled, ""},
      {"delete an open payable", boleto({{"deleted", true}}), boleto(), only_cancelled},
      {"delete a cancelled payable without boleto data", payable(100, {{"status", "cancelled"}, {"deleted", true}}),
       payable(100, {{"status", "cancelled"}}), only_cancelled},
      {"delete with another change", with(deleted, {{"notes", "x"}}), cancelled, only_cancelled},
      {"restore it exactly", restored, deleted, ""},
      {"restore it with another due date", boleto({{"due_on", "2026-06-01"}}), deleted, restore_only},
      {"save it deleted again", deleted, deleted, restore_only},
      {"a line of spaces is no boleto data", payable(100, {{"boleto_line", "   "}}),
       payable(100, {{"boleto_line", "   "}, {"status", "cancelled"}, {"deleted", true}}), restore_only},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check("payable", c.document, c.previous), c.message);
  }
}

TEST_F(FinanceRecords, FrozenFieldsOfAccountsAndCategories) {
  // The kind is frozen even between two expense kinds, and without any title using the category.
  EXPECT_EQ(check("category", category("variable"), category("fixed"), category_id(1)),
            "Tipo da categoria não pode ser alterado");
  // The opening balance may change until the account's first ledger entry, then never again.
  EXPECT_EQ(check("account", account(true, 500), account(), account_id(1)), "");
  save("payable", title_id(1), payable(10'000));
  // The two entries cancel out, yet the opening balance stays frozen: here the existence of
  // entries counts, unlike the cancelling rule for titles, which looks at their sum.
  pay(100);
  pay(-100);
  EXPECT_EQ(check("account", account(true, 500), account(), account_id(1)),
            "Saldo inicial não pode ser alterado após movimentações");
  // Only the opening balance is frozen. With it left at 0, the account can still be made inactive
  // after entries exist.
  EXPECT_EQ(check("account", account(false, 0), account(), account_id(1)), "");
}

}  // namespace
}  // namespace vexul::finance_records_test
