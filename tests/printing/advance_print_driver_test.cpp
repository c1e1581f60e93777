// The advance receipt printed end to end: a down payment recorded through vexul-driver, then its
// receipt asked for automatically and by hand, against a private CUPS scheduler whose raw queues
// capture every job. The lines at both paper widths, one automatic print per operation, a manual
// one every time, and none with direct printing off.

#include "printing/receipt_frame.h"

#include "pdv/driver_store.h"
#include "printing/private_cups.h"

#include <gtest/gtest.h>

namespace vexul::advance_print_driver_test {
namespace {

using nlohmann::json;
using testing::driver_store;
using testing::DriverStore;
using testing::ok;
using testing::request;

// The receipt shows only the first eight characters of this identifier, 0d000000, as the order
// number.
const std::string order = "0d000000-0000-4000-8000-000000000001";
const std::string receipt_1 = "0a0e0000-0000-4000-8000-000000000001";
const std::string receipt_2 = "0a0e0000-0000-4000-8000-000000000002";

// Turning direct off is the one switch the tests use to suppress printing; the remaining members
// stay the same in every run.
json settings(const std::string& printer, int width, bool direct = true) {
  return {{"printer_name", printer},  {"width_mm", width},      {"direct", direct},
          {"transport", "esc_pos"},   {"automatic_sale", true}, {"automatic_order", false},
          {"automatic_quote", false}, {"auto_cut", false},      {"final_feed_lines", 3}};
}
json save(const json& value) { return request("printer_settings", {{"store", driver_store}, {"value", value}}); }
// The expected revision counts what the order already holds: 0 for the first down payment and 1
// for the second. Amounts are in cents, so 100000 is R$ 1000,00.
json receive(const std::string& operation, std::int64_t revision, std::int64_t cents) {
  return request("order_advances_commit", {{"store", driver_store},
                                           {"command",
                                            {{"operation", operation},
                                             {"order", order},
                                             {"action", "receive"},
                                             {"expected_revision", revision},
                                             {"document", {{"amount_cents", cents}, {"method", "cash"}}}}}});
}
json print(const std::string& operation, bool manual) {
  return request("order_advance_print", {{"store", driver_store}, {"operation", operation}, {"manual", manual}});
}

// The receipt's lines as the paper takes them, with the brand footer.
std::vector<std::string> paper(std::vector<std::string> lines, std::size_t columns) {
  lines.emplace_back();
  for (const auto& text : receipt_printing::footer_texts()) {
    // Centres the text by padding on the left with half the free space, rounded down: 11
    // characters in 28 columns get 8 spaces. The size test comes first because the subtraction is
    // unsigned and would wrap for a text wider than the paper.
    lines.push_back(std::string(text.size() < columns ? (columns - text.size()) / 2 : 0, ' ') + text);
  }
  return lines;
}

class AdvancePrintDriver : public ::testing::Test {
 protected:
  DriverStore shop;
  testing::PrivateCups cups;

  void SetUp() override {
    cups.add_queue("Termica58");
    cups.add_queue("Termica80");
    // 150000 cents is the total of R$ 1500,00 from which the receipts work out the remaining
    // balance.
    shop.add_order_head(order, 150000);
    auto db = shop.open();
    // Grants the settings permission to the stored users, since every run begins by saving printer
    // settings.
    db.exec(
        "UPDATE operational_records SET document=json_set(document,'$.permissions.\"settings.manage\"',json('true')) "
        "WHERE kind='user'");
  }
  // Puts a sign-in ahead of the requests and drops its reply, so a reply has the same index as its
  // request in the caller's list: 0 is the saved settings, 1 what follows. Each call starts the
  // driver anew on the same store, so whatever must survive between runs has to come from disk.
  std::vector<json> run(std::vector<json> requests) {
    requests.insert(requests.begin(), DriverStore::sign_in());
    auto result = testing::run_driver(shop.dir.path(), requests, cups.env());
    EXPECT_EQ(result.process.exit_code, 0) << result.process.err;
    auto replies = result.replies();
    EXPECT_EQ(replies.size(), requests.size()) << result.process.out;
    replies.erase(replies.begin());
    // Every run here starts by saving the printer settings.
    if (!replies.empty()) {
      EXPECT_TRUE(replies[0].contains("ok")) << replies[0];
    }
    return replies;
  }
  // Reads the time stored with the event, as the receipt's date line cannot be known in advance.
  // The event must already exist, because the query result is dereferenced unchecked.
  std::string captured_at(const std::string& operation) {
    auto db = shop.open();
    return *sqlite::query_text(db,
                               "SELECT json_extract(document,'$.captured_at') FROM order_advance_events WHERE "
                               "operation_id='" +
                                   operation + "'");
  }
};

TEST_F(AdvancePrintDriver, AutomaticOncePerOperationAndManualEveryTime) {
  auto r = run({save(settings("Termica58", 58)), receive(receipt_1, 0, 100000), print(receipt_1, false),
                print(receipt_1, false), print(receipt_1, true)});
  ASSERT_TRUE(r[1].contains("ok")) << r[1];
  // The operation has 36 characters and the paper 28 columns, so it is split into 28 and 8. The
  // balance is 1500,00 - 1000,00 = 500,00.
  const std::vector<std::string> narrow =
      paper({"Caixa Frente", "COMPROVANTE DE SINAL", "NAO E DOCUMENTO FISCAL", "Pedido: 0d000000",
             "Data: " + captured_at(receipt_1), "Cliente: Maria", "Moto: CG 160", "Total do pedido: R$ 1500,00",
             "Sinal recebido: R$ 1000,00", "Forma: DINHEIRO", "Acumulado: R$ 1000,00", "Saldo restante: R$ 500,00",
             "Comprovante:", "0a0e0000-0000-4000-8000-0000", "00000001"},
            28);
  EXPECT_EQ(r[2], ok({{"printed", true}, {"error", nullptr}, {"lines", narrow}}));
  // A repeated automatic request is answered with the same lines but sends nothing to the printer.
  EXPECT_EQ(r[3], ok({{"printed", false}, {"already_claimed", true}, {"lines", narrow}}));
  EXPECT_EQ(r[4], ok({{"printed", true}, {"error", nullptr}, {"lines", narrow}}));
  auto jobs = cups.captured(2);
  // Three print requests gave two jobs, one automatic and one manual, and their bytes are
  // identical.
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_NE(jobs[0].find("Sinal recebido: R$ 1000,00\n"), std::string::npos);
  EXPECT_EQ(jobs[0], jobs[1]);

  // On wide paper the operation line breaks after its colon; a new receipt prints on its own
  // claim, while the first one's automatic print stays taken.
  r = run(
      {save(settings("Termica80", 80)), receive(receipt_2, 1, 500), print(receipt_2, false), print(receipt_1, false)});
  ASSERT_TRUE(r[1].contains("ok")) << r[1];
  ASSERT_TRUE(r[2].contains("ok")) << r[2];
  EXPECT_EQ(r[2]["ok"]["printed"], true);
  const auto wide = r[2]["ok"]["lines"].get<std::vector<std::string>>();
  // Checked before the lines are indexed, as the highest index used below is 13.
  ASSERT_GE(wide.size(), 14u);
  EXPECT_EQ(wide[8], "Sinal recebido: R$ 5,00");
  // The running total adds both down payments: 1000,00 + 5,00.
  EXPECT_EQ(wide[10], "Acumulado: R$ 1005,00");
  EXPECT_EQ(wide[12], "Comprovante:");
  // The 36 characters fit in 42 columns by themselves, but not after "Comprovante: ", which would
  // make 49.
  EXPECT_EQ(wide[13], receipt_2);
  for (const auto& line : wide) EXPECT_LE(line.size(), 42u) << line;
  // The claim was made in the earlier run, so it is kept in the store and not in the driver's
  // memory.
  EXPECT_EQ(r[3]["ok"]["already_claimed"], true);
  // The capture still holds the two jobs of the first run, and this run added just one.
  EXPECT_EQ(cups.captured(3).size(), 3u);
}

TEST_F(AdvancePrintDriver, NothingPrintsWithDirectPrintingOff) {
  const auto r = run({save(settings("Termica80", 80, false)), receive(receipt_1, 0, 2550), print(receipt_1, false),
                      print(receipt_1, true)});
  // Replies 2 and 3 are the automatic and the manual request; with direct printing off, asking by
  // hand does not override the setting.
  for (std::size_t n : {2u, 3u}) {
    ASSERT_TRUE(r[n].contains("ok")) << r[n];
    EXPECT_EQ(r[n]["ok"]["printed"], false);
    // Its absence shows that the request was not turned away because of an earlier claim.
    EXPECT_FALSE(r[n]["ok"].contains("already_claimed"));
    // The lines are still composed and returned, with 2550 cents shown as 25,50.
    EXPECT_EQ(r[n]["ok"]["lines"][8], "Sinal recebido: R$ 25,50");
  }
  auto db = shop.open();
  // No row means that the automatic request took no claim, which is what allows the later run to
  // print it.
  EXPECT_EQ(*sqlite::query_int64(db, "SELECT count(*) FROM order_advance_print_jobs"), 0);
  // The automatic print is still to come once printing is direct again.
  const auto later = run({save(settings("Termica80", 80)), print(receipt_1, false)});
  EXPECT_EQ(later[1]["ok"]["printed"], true);
  EXPECT_EQ(cups.captured(1).size(), 1u);
}

}  // namespace
}  // namespace vexul::advance_print_driver_test
