// Orders and quotes end to end: `pdv_commit` requests through vexul-driver over a store whose
// catalogue, cash session and administrator were written straight into its file. Every move of an
// order or a quote, what each leaves in the file, the stock an order holds until it is converted
// or cancelled, and the refusals of a quote conversion sent again.

#include "pdv/driver_store.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

namespace vexul::order_driver_test {
namespace {

using nlohmann::json;
using testing::driver_admin;
using testing::driver_product;
using testing::driver_session;
using testing::driver_store;
using testing::DriverStore;
using testing::err;

std::string id(const char* prefix, int n) {
  char text[37];
  std::snprintf(text, sizeof text, "%s-0000-4000-8000-%012d", prefix, n);
  return text;
}
std::string order_id(int n) { return id("0d000000", n); }
std::string quote_id(int n) { return id("0c000000", n); }
std::string sale_id(int n) { return id("5a1e0000", 100 + n); }
std::string op(int n) { return id("0e000000", n); }

// A document of (product, units) lines, one line id per product; paid in cash when `paid`.
json document(const std::vector<std::pair<int, int>>& lines, bool paid = false) {
  json items = json::array();
  std::int64_t total = 0;
  for (const auto& [product, units] : lines) {
    items.push_back({{"id", id("1e000000", product)},
                     {"product_id", driver_product(product)},
                     {"quantity_milliunits", 1000 * units},
                     {"unit_price_cents", 100 * product},
                     {"discount_cents", 0}});
    total += 100 * product * units;
  }
  json d = {{"items", items}, {"payments", json::array()}};
  if (paid) d["payments"].push_back({{"method", "cash"}, {"amount_cents", total}, {"tendered_cents", total}});
  return d;
}

json command(int operation, const char* action, const std::string& entity, std::int64_t expected, json d,
             const std::string& reason = "") {
  return DriverStore::commit({{"operation", op(operation)},
                              {"action", action},
                              {"entity", entity},
                              {"expected_revision", expected},
                              {"operator", driver_admin},
                              {"document", std::move(d)},
                              {"reason", reason}});
}

json with(json d, const char* key, json value) {
  d[key] = std::move(value);
  return d;
}

class OrderDriver : public ::testing::Test {
 protected:
  DriverStore shop;

  testing::DriverRun run(const std::vector<json>& requests) {
    std::vector<json> lines = {DriverStore::sign_in()};
    lines.insert(lines.end(), requests.begin(), requests.end());
    return testing::run_driver(shop.dir.path(), lines);
  }
  std::string text(const std::string& sql) {
    auto db = shop.open();
    return sqlite::query_text(db, sql).value_or("");
  }
  // The stock rows of an operation, "product-number:delta" in product order.
  std::int64_t count(const std::string& sql) {
    auto db = shop.open();
    return *sqlite::query_int64(db, sql);
  }
  std::string stock_rows(int operation) {
    auto db = shop.open();
    auto read = db.prepare(
        "SELECT product_id,delta_milliunits FROM pdv_stock_movements WHERE operation_id=?1 ORDER BY product_id");
    read.bind(1, op(operation));
    std::string out;
    while (read.step()) {
      out += (out.empty() ? "" : " ") + read.column_text(0).substr(7, 1) + ":" + std::to_string(read.column_int64(1));
    }
    return out;
  }
  std::string head(const char* kind, const std::string& entity) {
    return text("SELECT revision||' '||json_extract(document,'$.status') FROM pdv_heads WHERE entity_kind='" +
                std::string(kind) + "' AND entity_id='" + entity + "'");
  }
  std::int64_t available(int product) {
    auto db = shop.open();
    return *sqlite::query_int64(
        db, "SELECT available_milliunits FROM operational_stock WHERE product_id='" + driver_product(product) + "'");
  }
};

TEST_F(OrderDriver, EveryMoveOfAnOrderOrAQuote) {
  const json convert_one =
      command(3, "convert", order_id(1), 2, with(document({{1, 1}, {2, 3}}, true), "converted_sale_id", sale_id(1)));
  const json made_order = with(document({{5, 2}}), "converted_order_id", order_id(4));
  auto result = run({
      /* 1 */ command(1, "order", order_id(1), 0, document({{1, 2}, {2, 3}})),
      /* 2 */ command(2, "order", order_id(1), 1, document({{1, 1}, {2, 3}})),
      /* 3 */ convert_one,
      /* 4 */ convert_one,
      /* 5 */ command(4, "order", order_id(2), 0, document({{3, 2}})),
      /* 6 */ command(5, "cancel_order", order_id(2), 1, document({{3, 9}}), "não quer mais"),
      /* 7 */ command(6, "convert", order_id(3), 0, with(document({{4, 1}}, true), "converted_sale_id", sale_id(3))),
      /* 8 */ command(7, "quote", quote_id(1), 0, document({{1, 1}, {2, 1}})),
      /* 9 */ command(8, "quote", quote_id(1), 1, document({{1, 1}, {2, 2}})),
      /* 10 */ command(9, "quote_order", quote_id(1), 2, made_order),
      /* 11 */ command(10, "quote_order", quote_id(1), 2, made_order),
      /* 12 */ command(11, "quote_order", quote_id(1), 3, made_order),
      /* 13 */ command(12, "quote", quote_id(2), 0, document({{3, 1}})),
      /* 14 */
      command(13, "quote_sale", quote_id(2), 1, with(document({{3, 1}}, true), "converted_sale_id", sale_id(2))),
      /* 15 */ command(14, "quote", quote_id(3), 0, with(document({{1, 1}}), "cancellation_reason", "Cliente pediu")),
      /* 16 */ command(15, "cancel_quote", quote_id(3), 1, document({{1, 1}}), "motivo enviado"),
      /* 17 */ command(16, "quote", quote_id(4), 0, document({})),
      /* 18 */ command(17, "order", order_id(5), 0, document({})),
  });
  ASSERT_EQ(result.process.exit_code, 0) << result.process.err;
  const auto replies = result.replies();
  ASSERT_EQ(replies.size(), 19u) << result.process.out;
  for (std::size_t i = 1; i < replies.size(); ++i) {
    if (i == 11 || i == 12 || i == 17) continue;
    ASSERT_TRUE(replies[i].contains("ok")) << i << " " << replies[i];
    EXPECT_EQ(result.events()[i], std::vector<std::string>{"vexul-outbox-changed"}) << i;
  }

  // The table of moves: the head each command answers, with its revision and status, the stock
  // rows it wrote, and the entity a conversion made.
  struct Move {
    std::size_t reply;
    int operation;
    std::int64_t revision;
    const char* status;
    const char* stock;
    const char* made_kind = nullptr;
    std::string made = {};
    const char* made_head = nullptr;
  };
  const std::vector<Move> moves = {
      {1, 1, 1, "open", "1:-2000 2:-3000"},
      {2, 2, 2, "open", "1:1000"},
      {3, 3, 3, "converted", "1:1000 2:3000", "sale", sale_id(1), "1 completed"},
      {5, 4, 1, "open", "3:-2000"},
      {6, 5, 2, "cancelled", "3:2000"},
      {7, 6, 1, "converted", "", "sale", sale_id(3), "1 completed"},
      {8, 7, 1, "pending", ""},
      {9, 8, 2, "pending", ""},
      {10, 9, 3, "converted_order", "5:-2000", "order", order_id(4), "1 open"},
      {13, 12, 1, "pending", ""},
      {14, 13, 2, "converted_sale", "", "sale", sale_id(2), "1 completed"},
      {15, 14, 1, "pending", ""},
      {16, 15, 2, "cancelled", ""},
      {18, 17, 1, "open", ""},
  };
  for (const auto& move : moves) {
    SCOPED_TRACE(move.reply);
    const json& answered = replies[move.reply]["ok"];
    EXPECT_EQ(answered["revision"], move.revision);
    EXPECT_EQ(answered["document"]["status"], move.status);
    EXPECT_EQ(answered["sync_status"], "pending");
    EXPECT_EQ(stock_rows(move.operation), move.stock);
    if (move.made_kind) {
      EXPECT_EQ(head(move.made_kind, move.made), move.made_head);
    }
  }

  // The convert sent again is its replay: the same head, the order's stock released once.
  EXPECT_EQ(replies[4], replies[3]);
  EXPECT_EQ(count("SELECT count(*) FROM pdv_operations WHERE operation_id='" + op(3) + "'"), 1);

  // A new order is linked to the session open when it was first saved, once.
  EXPECT_EQ(replies[1]["ok"]["cash_session_id"], driver_session);
  EXPECT_EQ(text("SELECT group_concat(operation_id) FROM order_cash_links WHERE order_id='" + order_id(1) + "'"),
            op(1));

  // A converted order is recorded like a sale: its local sale with the stock it took, the receipt
  // in cash, the sale event in the log row; never saved, it still ends converted at revision 1.
  EXPECT_EQ(text("SELECT group_concat(delta_milliunits) FROM (SELECT * FROM local_stock_movements WHERE sale_id='" +
                 sale_id(1) + "' ORDER BY product_id)"),
            "-1000,-3000");
  EXPECT_EQ(text("SELECT components FROM cash_movements WHERE operation_id='" + op(3) + "'"), R"({"cash":700})");
  // The sale's lines come by their own (random) ids, so their quantities are compared as a set.
  const json payload = json::parse(text("SELECT sale_payload FROM pdv_operations WHERE operation_id='" + op(3) + "'"));
  EXPECT_EQ(payload["sale"], sale_id(1));
  std::multiset<std::string> quantities;
  for (const auto& item : payload["items"]) quantities.insert(item["quantity"].get<std::string>());
  EXPECT_EQ(quantities, (std::multiset<std::string>{"1.000", "3.000"}));
  EXPECT_EQ(replies[3]["ok"]["document"]["converted_sale_id"], sale_id(1));
  EXPECT_EQ(count("SELECT json_extract(document,'$.converted_sale_id') IS NULL FROM pdv_heads WHERE entity_id='" +
                  sale_id(1) + "'"),
            1);

  // The cancelled order keeps its document with the fixed reason and who cancelled it; the quote
  // keeps whatever reason it had.
  const json& cancelled = replies[6]["ok"]["document"];
  EXPECT_EQ(cancelled["cancellation_reason"], "Pedido cancelado pelo operador");
  EXPECT_EQ(cancelled["cancelled_by"], driver_admin);
  EXPECT_EQ(cancelled["cancelled_terminal"], shop.terminal);
  EXPECT_EQ(cancelled["items"][0]["quantity_milliunits"], 2000) << "the document sent is not used";
  EXPECT_EQ(cancelled["cancelled_at"].get<std::string>().size(), 24u);
  EXPECT_EQ(replies[16]["ok"]["document"]["cancellation_reason"], "Cliente pediu");

  // The quote turned into an order keeps its own items and times; the new order carries the edited
  // items, the quote it came from, the command's time and the stock it holds.
  const json& quote = replies[10]["ok"]["document"];
  EXPECT_EQ(quote["items"].size(), 2u);
  EXPECT_EQ(quote["converted_order_id"], order_id(4));
  EXPECT_EQ(quote["occurred_at"], replies[8]["ok"]["document"]["occurred_at"]);
  const json made = json::parse(text("SELECT document FROM pdv_heads WHERE entity_id='" + order_id(4) + "'"));
  EXPECT_EQ(made["items"].size(), 1u);
  EXPECT_EQ(made["original_quote_id"], quote_id(1));
  EXPECT_EQ(made["stock_commitment_version"], 1);
  EXPECT_FALSE(made.contains("converted_order_id"));
  EXPECT_TRUE(made["occurred_at"].get<std::string>().ends_with(".000Z"));
  EXPECT_EQ(text("SELECT operation_id FROM order_cash_links WHERE order_id='" + order_id(4) + "'"), op(9));
  EXPECT_EQ(replies[11], err("Registro alterado; atualize antes de salvar"));
  EXPECT_EQ(replies[12], err("Registro já encerrado"));
  EXPECT_EQ(
      text("SELECT json_extract(document,'$.original_quote_id') FROM pdv_heads WHERE entity_id='" + sale_id(2) + "'"),
      quote_id(2));

  // A quote needs items; an order does not.
  EXPECT_EQ(replies[17], err("Adicione itens ao orçamento"));

  // What the shop can still sell: the converted order's stock moved to its sale, the cancelled
  // order's came back, the order made from the quote holds its own.
  const std::map<int, std::int64_t> expected_stock = {{1, 49000}, {2, 47000}, {3, 49000}, {4, 49000}, {5, 48000}};
  for (const auto& [product, stock] : expected_stock) EXPECT_EQ(available(product), stock) << product;
  EXPECT_EQ(count("SELECT count(*) FROM cash_movements WHERE kind='sale'"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM pdv_operations"), 14);
}

}  // namespace
}  // namespace vexul::order_driver_test
