// The store header and the brand footer of printed receipts, and the customer's address lines.

#include "printing/receipt_frame.h"
#include "printing/customer_block.h"
#include "printing/receipt_text.h"

#include "config/deployment_settings.h"
#include "storage/establishment_storage.h"

#include "support/failure.h"

#include "common/temp_dir.h"

#include <gtest/gtest.h>

namespace vexul::receipt_frame_test {
namespace {

using namespace receipt_printing;
using nlohmann::json;
using Lines = std::vector<std::string>;

const std::string web = deployment::maker_web_address;

TEST(ReceiptFrame, FooterCentredOnceWhateverCameBefore) {
  const auto footed = append_brand_footer({"Corpo"}, 42);
  const Lines expected = {"Corpo", "", std::string(7, ' ') + "Sistema de Zaduza Duzivuzed",
                          std::string(18, ' ') + "VEXUL", centre_text(web, 42)};
  EXPECT_EQ(footed, expected);
  EXPECT_EQ(append_brand_footer(footed, 42), expected);
  const Lines narrow = append_brand_footer({"Corpo"}, 28);
  EXPECT_EQ(narrow[2], "Sistema de Zaduza Duzivuzed");
  EXPECT_EQ(narrow[3], std::string(11, ' ') + "VEXUL");

  // An old footer, centred any way, after blank lines and with blank lines below it.
  const Lines old = {"Corpo", "", " ", "Sistema de Zaduza Duzivuzed", "  VEXUL ", web, "", "  "};
  EXPECT_EQ(append_brand_footer(old, 42), expected);
  // A footer with another address is not ours: the whole footer comes again.
  const Lines other = {"Corpo", "Sistema de Zaduza Duzivuzed", "VEXUL", "www.outro.com"};
  EXPECT_EQ(append_brand_footer(other, 42).size(), other.size() + 4);
}

TEST(ReceiptFrame, HeaderOfASale) {
  const Lines body = {"Loja", "COMPROVANTE VENDA 7", std::string(28, '-'), "linha"};
  const json profile = {{"name", "  Casa  das   Motos "}};
  const auto headed = apply_receipt_header(body, profile, "14/12/2026 19:12", 28);
  const Lines expected = {centre_text("Casa das Motos", 28), centre_text("14/12/2026 19:12", 28),
                          centre_text("COMPROVANTE VENDA 7", 28), std::string(28, '-'), "linha"};
  EXPECT_EQ(headed, expected);
  EXPECT_EQ(apply_receipt_header(headed, profile, "14/12/2026 19:12", 28), expected);
}

TEST(ReceiptFrame, HeaderOfAnOrderAndTitleRules) {
  const Lines body = {"Loja da Sessão", "PEDIDO", "Número: 9"};
  const Lines expected = {centre_text("Loja da Sessão", 42), centre_text("14/12/2026 19:12", 42), std::string(42, '-'),
                          "PEDIDO", "Número: 9"};
  for (const json& profile : {json(nullptr), json::object(), json{{"name", "   "}}, json{{"name", 7}}}) {
    EXPECT_EQ(apply_receipt_header(body, profile, "14/12/2026 19:12", 42), expected) << profile;
  }
  EXPECT_EQ(apply_receipt_header({}, nullptr, "14/12/2026 19:12", 10),
            (Lines{std::string(8, ' '), centre_text("14/12/2026 19:12", 16), std::string(16, '-')}));
  // A print-time line over twenty dashes: three lines go; over fifteen only the first.
  const Lines long_run = {"T", "14/12/2026 19:12", std::string(20, '-'), "x"};
  EXPECT_EQ(apply_receipt_header(long_run, nullptr, "01/01/2027 08:00", 16).back(), "x");
  EXPECT_EQ(apply_receipt_header(long_run, nullptr, "01/01/2027 08:00", 16).size(), 4u);
  const Lines short_run = {"T", "14/12/2026 19:12", std::string(15, '-'), "x"};
  EXPECT_EQ(apply_receipt_header(short_run, nullptr, "01/01/2027 08:00", 16).size(), 6u);
  // A sale heading that becomes the first line is centred even without a time line before it.
  const Lines lone = {"Loja", "COMPROVANTE VENDA 3", "x"};
  EXPECT_EQ(apply_receipt_header(lone, nullptr, "t", 20)[2], centre_text("COMPROVANTE VENDA 3", 20));
}

class CustomerBlock : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::string store = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
  sqlite::Connection db = establishment_storage::open_establishment_database(dir.path() / "vexul.sqlite3", store);

  void customer(const std::string& id, const std::optional<std::string>& document) {
    db.prepare(
          "INSERT INTO ux_customers(establishment_id,id,name,phone,revision,document,active) "
          "VALUES(?1,?2,'Cliente','',1,?3,1)")
        .bind_all(store, id, document)
        .run();
  }
};

TEST_F(CustomerBlock, AddressLines) {
  customer("c1", json{{"address", "Rua  \t Sete"},
                      {"address_number", "12"},
                      {"complement", ""},
                      {"city", "Recife"},
                      {"state", "PE"},
                      {"postal_code", "50000-000"}}
                     .dump());
  customer("c2", json{{"city", "Olinda"}, {"state", "PE"}, {"address_number", 12}}.dump());
  customer("c3", json{{"postal_code", "1"}}.dump());
  customer("c4", "[]");
  db.exec("PRAGMA ignore_check_constraints=ON");  // a record damaged outside the program
  customer("c5", "{broken");
  db.exec("PRAGMA ignore_check_constraints=OFF");
  db.prepare(
        "INSERT INTO customer_aliases(establishment_id,alias_id,customer_id,phone,operation_id) "
        "VALUES(?1,'alias','c2','','op')")
      .bind_all(store)
      .run();
  EXPECT_EQ(customer_address_lines(db, store, "c1"), (Lines{"Rua Sete, 12", "Recife, PE", "CEP: 50000-000"}));
  EXPECT_EQ(customer_address_lines(db, store, "c2"), (Lines{"Olinda, PE"}));
  EXPECT_EQ(customer_address_lines(db, store, "alias"), (Lines{"Olinda, PE"}));
  EXPECT_EQ(customer_address_lines(db, store, "c3"), (Lines{"CEP: 1"}));
  EXPECT_EQ(customer_address_lines(db, store, "c4"), Lines{});
  EXPECT_EQ(customer_address_lines(db, store, "missing"), Lines{});
  EXPECT_EQ(customer_address_lines(db, store, std::nullopt), Lines{});
  EXPECT_EQ(customer_address_lines(db, store, ""), Lines{});
  try {
    customer_address_lines(db, store, "c5");
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_STREQ(f.what(), "Cadastro do cliente inválido para impressão");
  }
}

}  // namespace
}  // namespace vexul::receipt_frame_test
