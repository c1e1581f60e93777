// The screens' narrow sale reads against what each screen made of the whole sale history: on a
// store with sales of several days, of both stores of sales, in every sync state and status,
// the day summary and the waiting count equal the figures counted from the history's views, and
// stay equal through each kind of write; the one-sale read answers the history's view of it.

#include "desktop_engine/sale_screen_bodies.h"

#include "desktop_engine/sale_read_model.h"
#include "pdv/pdv_commit.h"
#include "platform/clock.h"
#include "support/shop_calendar.h"

#include "pdv/pdv_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vexul::sale_screen_bodies_test {
namespace {

using engine_frame::Frame;
using nlohmann::json;
using testing::failure_of;
using testing::operator_1;
using testing::store_a;

// 2026-04-24T03:06:40Z: just past the shop's midnight of 24 April.
constexpr std::int64_t day_0 = testing::commit_time;
constexpr std::int64_t hour = 3600;

class SaleScreenReads : public testing::PdvFixture {
 protected:
  void SetUp() override {
    PdvFixture::SetUp();
    put_user(operator_1, testing::user_document("admin", {"sales.read", "sales.write"}));
    stamp_check(operator_1, now - 60);
    state.session_state->with_lock("x", [&](local_session::SessionState& s) {
      local_session::install_local_session(s, store_a, "Loja", operator_1, true);
    });
  }

  template <class Body>
  std::string run(Body body) {
    return failure_of([&] { engine_frame::in_store(state, store_a, {.permission = "sales.read"}, body); });
  }
  sale_screen_bodies::DaySummary summary(const std::string& day) {
    sale_screen_bodies::DaySummary out;
    EXPECT_EQ(run([&](Frame& frame) { out = sale_screen_bodies::day_summary(frame, day); }), "") << day;
    return out;
  }
  std::int64_t waiting() {
    std::int64_t out = -1;
    EXPECT_EQ(run([&](Frame& frame) { out = sale_screen_bodies::waiting_count(frame); }), "");
    return out;
  }

  // What the home screen and the sync line counted from the whole history.
  sale_screen_bodies::DaySummary summary_from_history(const std::string& day) {
    shop_calendar::ShopCalendar calendar;
    sale_screen_bodies::DaySummary out;
    for (const auto& view : sale_read_model::list_sale_views(db, store_a)) {
      if (view["status"] == "cancelled" || !view["occurred_at"].is_string()) continue;
      if (calendar.day_of(view["occurred_at"].get<std::string>()) != day) continue;
      out.sales += 1;
      out.total_cents += view["total_cents"].get<std::int64_t>();
    }
    return out;
  }
  std::int64_t waiting_from_history() {
    std::int64_t out = 0;
    for (const auto& view : sale_read_model::list_sale_views(db, store_a)) {
      if (view["sync_status"] == "pending" || view["sync_status"] == "syncing") ++out;
    }
    return out;
  }

  // Both reads against the history, over the days around every sale of the store. The 24th, which
  // holds most sales, is read first and last, so that a write between two calls finds its heads
  // as the last read parsed them.
  void expect_as_the_history(const std::string& label) {
    for (int offset : {0, -2, -1, 1, 2, 3, 4, 0}) {
      const std::string day = shop_calendar::add_days("2026-04-24", offset);
      const auto narrow = summary(day);
      const auto whole = summary_from_history(day);
      EXPECT_EQ(narrow.sales, whole.sales) << label << " " << day;
      EXPECT_EQ(narrow.total_cents, whole.total_cents) << label << " " << day;
    }
    EXPECT_EQ(waiting(), waiting_from_history()) << label;
  }

  // A sale committed at the sale window at `at`: its local sale and its head.
  void pdv_sale(int n, std::int64_t at, std::int64_t price) {
    pdv_operations::commit_pdv_command(
        db, admin(),
        testing::sale_command(testing::op_id(n),
                              testing::sale_document({testing::line(1, testing::product_a, 1000, price)})),
        at);
  }
  // A local sale of this terminal as the offline sale leaves it, in the push state `state`.
  void local_sale(int n, const std::string& created_at, std::int64_t total, const std::string& push_state) {
    const std::string id = testing::op_id(n);
    db.prepare(
          "INSERT INTO local_sales(establishment_id,id,terminal_id,operator_id,total_cents,created_at) "
          "VALUES(?1,?2,?3,?4,?5,?6)")
        .bind_all(store_a, id, terminal, operator_1, total, created_at)
        .run();
    db.prepare("INSERT INTO local_sale_outbox(establishment_id,operation_id,terminal_id) VALUES(?1,?2,?3)")
        .bind_all(store_a, id, terminal)
        .run();
    db.prepare("UPDATE local_sale_sync_control SET display_state=?2,excluded=?3 WHERE operation_id=?1")
        .bind_all(id, push_state, push_state == "excluded")
        .run();
  }
  // A sale another terminal made, pulled from the cloud: a head alone.
  void pulled_head(int n, const std::string& occurred_at, std::int64_t total, const std::string& status) {
    json document = {{"items", json::array()}, {"payments", json::array()},  {"status", status},
                     {"total_cents", total},   {"occurred_at", occurred_at}, {"converted_sale_id", nullptr}};
    db.prepare("INSERT INTO pdv_heads VALUES(?1,'sale',?2,3,?3)")
        .bind_all(store_a, testing::op_id(n), document.dump())
        .run();
  }

  // Sales on 23 to 26 April (shop days), of both stores, every push and sync state.
  void several_days() {
    pdv_sale(1, day_0 + 2 * hour, 1000);   // 24th, pending
    pdv_sale(2, day_0 + 10 * hour, 2500);  // 24th
    pdv_sale(3, day_0 - 4 * hour, 700);    // 23rd
    pdv_sale(4, day_0 + 30 * hour, 1200);  // 25th
    db.exec("UPDATE pdv_operations SET state='synced' WHERE entity_id IN('" + testing::op_id(2) + "','" +
            testing::op_id(3) + "')");
    db.exec("UPDATE local_sale_sync_control SET display_state='synced' WHERE operation_id IN('" + testing::op_id(2) +
            "','" + testing::op_id(3) + "')");
    db.exec("UPDATE pdv_operations SET state='syncing' WHERE entity_id='" + testing::op_id(4) + "'");
    local_sale(10, "2026-04-24T15:00:00.000Z", 300, "pending");
    local_sale(11, "2026-04-24T16:00:00.000Z", 400, "syncing");
    local_sale(12, "2026-04-24T17:00:00.000Z", 500, "synced");
    local_sale(13, "2026-04-24T18:00:00.000Z", 600, "error");
    local_sale(14, "2026-04-24T19:00:00.000Z", 800, "excluded");
    local_sale(15, "2026-04-25T02:59:59.999Z", 900, "conflict");  // still the 24th in the shop
    local_sale(16, "2026-04-26T03:00:00.000Z", 50, "pending");    // the 26th
    pulled_head(20, "2026-04-24T12:00:00+00:00", 1100, "completed");
    pulled_head(21, "2026-04-24T23:30:00-03:00", 1300, "completed");  // 25T02:30Z: the 24th
    pulled_head(22, "2026-04-24T13:00:00.123456Z", 1700, "cancelled");
    pulled_head(23, "2026-04-24T02:59:59Z", 1900, "completed");  // the 23rd
    pulled_head(24, "", 2100, "completed");
  }

  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);
  const std::int64_t now = day_0;
  clock::FixedTime time{now};
};

TEST_F(SaleScreenReads, AStoreWithoutSalesCountsNothing) {
  const auto none = summary("2026-04-24");
  EXPECT_EQ(none.sales, 0);
  EXPECT_EQ(none.total_cents, 0);
  EXPECT_EQ(waiting(), 0);
  std::optional<json> view = json::object();
  EXPECT_EQ(run([&](Frame& frame) { view = sale_screen_bodies::sale_view(frame, testing::op_id(1)); }), "");
  EXPECT_FALSE(view.has_value());
}

TEST_F(SaleScreenReads, TheFiguresOfSeveralDaysAreTheHistorys) {
  several_days();
  // Counted by hand: the 24th holds sales 1, 2, 10-15, 20 and 21 (22 is cancelled, 23 the 23rd).
  const auto day = summary("2026-04-24");
  EXPECT_EQ(day.sales, 10);
  EXPECT_EQ(day.total_cents, 1000 + 2500 + 300 + 400 + 500 + 600 + 800 + 900 + 1100 + 1300);
  // Waiting: sale 1 (its operation pending), 4 (syncing), 10 (pending), 11 (syncing) and 16.
  EXPECT_EQ(waiting(), 5);
  expect_as_the_history("as made");
}

TEST_F(SaleScreenReads, TheFiguresFollowEveryKindOfWrite) {
  several_days();
  const std::string sale_1 = testing::op_id(1);
  struct Write {
    const char* label;
    std::function<void()> write;
  };
  const std::vector<Write> writes = {
      {"a new sale", [&] { pdv_sale(5, day_0 + 5 * hour, 333); }},
      {"an edit at the sale window",
       [&] {
         pdv_operations::commit_pdv_command(
             db, admin(),
             testing::change_command(testing::op_id(30), "edit", sale_1, 1,
                                     testing::sale_document({testing::line(1, testing::product_a, 2000, 1000)})),
             day_0 + 6 * hour);
       }},
      {"a cancellation",
       [&] {
         auto cancel =
             testing::change_command(testing::op_id(31), "cancel", testing::op_id(2), 1,
                                     testing::sale_document({testing::line(1, testing::product_a, 1000, 2500)}));
         cancel.reason = "cliente desistiu";
         pdv_operations::commit_pdv_command(db, admin(), cancel, day_0 + 11 * hour);
       }},
      {"the sync run sends what waited",
       [&] {
         db.exec("UPDATE pdv_operations SET state='synced'");
         db.exec("UPDATE local_sale_sync_control SET display_state='synced' WHERE display_state='pending'");
       }},
      {"a refusal by the cloud",
       [&] {
         db.exec(
             "UPDATE local_sale_sync_control SET display_state='error' WHERE "
             "display_state='syncing'");
       }},
      {"a pull of heads",
       [&] {
         pulled_head(25, "2026-04-24T20:00:00.000Z", 4000, "completed");
         pulled_head(26, "2026-04-25T10:00:00.000Z", 4100, "cancelled");
       }},
      {"a quote turned into a sale, still unsent",
       [&] {
         db.prepare(
               "INSERT INTO pdv_operations(establishment_id,operation_id,terminal_id,operator_id,entity_kind,"
               "entity_id,expected_revision,action,before_document,after_document,state) VALUES(?1,?2,?3,?4,'quote',"
               "?5,1,'quote_sale','{}',?6,'pending')")
             .bind_all(store_a, testing::op_id(40), terminal, operator_1, testing::op_id(41),
                       json{{"converted_sale_id", testing::op_id(25)}}.dump())
             .run();
       }},
      {"a plain SQLite client's writes",
       [&] {
         db.exec("UPDATE pdv_heads SET document=json_set(document,'$.status','cancelled') WHERE entity_id='" +
                 testing::op_id(20) + "'");
         db.exec(
             "UPDATE pdv_heads SET document=json_set(document,'$.occurred_at','2026-04-25T12:00:00Z') WHERE "
             "entity_id='" +
             testing::op_id(21) + "'");
         db.exec("UPDATE local_sales SET created_at='2026-04-23T12:00:00.000Z' WHERE id='" + testing::op_id(10) + "'");
         db.exec("UPDATE local_sale_sync_control SET display_state='pending' WHERE operation_id='" +
                 testing::op_id(13) + "'");
       }},
      // The local sale keeps its own time under a head that names another.
      {"a head over a local sale naming another time",
       [&] {
         db.exec(
             "UPDATE pdv_heads SET document=json_set(document,'$.occurred_at','2026-04-20T12:00:00Z') WHERE "
             "entity_id='" +
             testing::op_id(4) + "'");
       }},
  };
  for (const auto& write : writes) {
    write.write();
    expect_as_the_history(write.label);
  }
}

TEST_F(SaleScreenReads, TheRefusalsAreTheHistorys) {
  several_days();
  EXPECT_EQ(run([&](Frame& frame) { sale_screen_bodies::day_summary(frame, "2026-02-30"); }), "Data inválida");
  EXPECT_EQ(run([&](Frame& frame) { sale_screen_bodies::day_summary(frame, "24/04/2026"); }), "Data inválida");
  // Read once, so that what they parsed of the heads is kept; then a damaged head among the day's
  // sales refuses the summary as it refused the history, and so does a damaged head of a sale
  // still waiting for the waiting count.
  summary("2026-04-24");
  waiting();
  db.exec("UPDATE pdv_heads SET document=json_set(document,'$.total_cents','muito') WHERE entity_id='" +
          testing::op_id(20) + "'");
  const std::string listed = failure_of([&] { sale_read_model::list_sale_views(db, store_a); });
  ASSERT_NE(listed, "");
  EXPECT_EQ(run([&](Frame& frame) { sale_screen_bodies::day_summary(frame, "2026-04-24"); }), listed);
  EXPECT_EQ(run([&](Frame& frame) { sale_screen_bodies::day_summary(frame, "2026-04-24"); }), listed)
      << "a refused head is read again";
  db.exec("UPDATE pdv_heads SET document=json_set(document,'$.total_cents','muito') WHERE entity_id='" +
          testing::op_id(1) + "'");
  EXPECT_EQ(run([&](Frame& frame) { sale_screen_bodies::waiting_count(frame); }), listed);
  db.exec("UPDATE pdv_heads SET document=json_set(document,'$.total_cents',1000) WHERE entity_id='" +
          testing::op_id(1) + "'");
  EXPECT_EQ(waiting(), 5) << "the head mended";
  EXPECT_EQ(run([&](Frame& frame) { sale_screen_bodies::session_list(frame, std::string(testing::session_2)); }),
            listed);
  db.exec("UPDATE terminal_bindings SET revoked_at='2026-04-01T00:00:00Z'");
  EXPECT_EQ(run([&](Frame& frame) { sale_screen_bodies::waiting_count(frame); }), "Terminal não autorizado");
  EXPECT_EQ(run([&](Frame& frame) { sale_screen_bodies::day_summary(frame, "2026-04-24"); }),
            "Terminal não autorizado");
}

TEST_F(SaleScreenReads, OneSaleIsTheHistorysViewOfIt) {
  several_days();
  const json views = sale_read_model::list_sale_views(db, store_a);
  for (const int n : {1, 10, 20}) {
    const std::string id = testing::op_id(n);
    std::optional<json> view;
    ASSERT_EQ(run([&](Frame& frame) { view = sale_screen_bodies::sale_view(frame, id); }), "");
    ASSERT_TRUE(view.has_value()) << id;
    const auto listed = std::find_if(views.begin(), views.end(), [&](const json& v) { return v["id"] == id; });
    ASSERT_NE(listed, views.end());
    EXPECT_EQ(*view, *listed) << id;
  }
  // Compared as bytes, as the screens compared them.
  std::string upper = testing::op_id(1);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::optional<json> none;
  ASSERT_EQ(run([&](Frame& frame) { none = sale_screen_bodies::sale_view(frame, upper); }), "");
  EXPECT_FALSE(none.has_value());
}

// The open session's list: its views in the history's order, and the review the whole history
// asks for, through the writes that move a sale into, out of or between sessions.
TEST_F(SaleScreenReads, TheSessionsListIsTheHistorysViewsOfThatSession) {
  several_days();
  const auto check = [&](const std::optional<std::string>& session, const std::string& label) -> std::size_t {
    sale_screen_bodies::SessionList list;
    EXPECT_EQ(run([&](Frame& frame) { list = sale_screen_bodies::session_list(frame, session); }), "") << label;
    json expected = json::array();
    bool review = false;
    for (const auto& view : sale_read_model::list_sale_views(db, store_a)) {
      if (view["sync_status"] == "conflict" || view["sync_status"] == "error") review = true;
      if (session && view["cash_session_id"] == *session) expected.push_back(view);
    }
    EXPECT_EQ(list.sales, expected) << label;
    EXPECT_EQ(list.review, review) << label;
    return list.sales.size();
  };
  EXPECT_EQ(check(std::string(testing::session_1), "the sale window's sales"), 4u);
  EXPECT_EQ(check(std::nullopt, "no open session"), 0u);
  db.exec("UPDATE local_sales SET cash_session_id='" + std::string(testing::session_1) + "' WHERE id IN('" +
          testing::op_id(10) + "','" + testing::op_id(11) + "')");
  db.exec("UPDATE local_sales SET cash_session_id='" + std::string(testing::session_2) + "' WHERE id='" +
          testing::op_id(12) + "'");
  EXPECT_EQ(check(std::string(testing::session_1), "offline sales of the session"), 6u);
  EXPECT_EQ(check(std::string(testing::session_2), "another session"), 1u);
  // A sale's session is its sale movement's, whatever its local row names.
  db.exec("PRAGMA foreign_keys=OFF");
  db.exec("UPDATE cash_movements SET session_id='" + std::string(testing::session_2) + "' WHERE sale_id='" +
          testing::op_id(1) + "'");
  EXPECT_EQ(check(std::string(testing::session_2), "a sale moved to another session"), 2u);
  EXPECT_EQ(check(std::string(testing::session_1), "the session it left"), 5u);
  db.exec("UPDATE local_sale_sync_control SET display_state='pending' WHERE display_state IN('error','conflict')");
  check(std::string(testing::session_1), "nothing to review");
}

// The sale search's period: the views it answers, kept by the search's own day filter, are the
// history's views of the period, in the history's order, whatever the period's ends.
TEST_F(SaleScreenReads, ThePeriodsViewsHoldEveryViewOfThePeriod) {
  several_days();
  db.exec(
      "UPDATE pdv_heads SET document=json_set(document,'$.occurred_at','2026-04-20T12:00:00Z') WHERE "
      "entity_id='" +
      testing::op_id(4) + "'");
  shop_calendar::ShopCalendar calendar;
  const json history = sale_read_model::list_sale_views(db, store_a);
  struct Case {
    std::optional<std::string> from, to;
    std::size_t in_period;
  };
  const Case cases[] = {
      {"2026-04-24", "2026-04-24", 11}, {"2026-04-25", std::nullopt, 2}, {std::nullopt, "2026-04-23", 2},
      {"2026-04-23", "2026-04-26", 15}, {"2026-05-01", "2026-05-31", 0},
  };
  for (const auto& c : cases) {
    const std::string label = c.from.value_or("-") + " " + c.to.value_or("-");
    json answer;
    ASSERT_EQ(run([&](Frame& frame) { answer = sale_screen_bodies::period_views(frame, c.from, c.to); }), "") << label;
    const auto in_period = [&](const json& view) {
      const auto day =
          view["occurred_at"].is_string() ? calendar.day_of(view["occurred_at"].get<std::string>()) : std::nullopt;
      return day && (!c.from || *day >= *c.from) && (!c.to || *day <= *c.to);
    };
    json kept = json::array(), expected = json::array();
    for (const auto& view : answer) {
      if (in_period(view)) kept.push_back(view);
    }
    for (const auto& view : history) {
      if (in_period(view)) expected.push_back(view);
    }
    EXPECT_EQ(kept, expected) << label;
    EXPECT_EQ(kept.size(), c.in_period) << label;
    // What else it answers is the history's too, in its order.
    std::size_t at = 0;
    for (const auto& view : answer) {
      while (at < history.size() && history[at] != view) ++at;
      EXPECT_LT(at, history.size()) << label << " " << view["id"];
    }
  }
  EXPECT_EQ(run([&](Frame& frame) { sale_screen_bodies::period_views(frame, std::string("2026-4-24"), std::nullopt); }),
            "Data inválida");
}

}  // namespace
}  // namespace vexul::sale_screen_bodies_test
