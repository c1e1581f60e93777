// The point-of-sale bodies inside the engine frame: the key each action needs, the clock read
// before the commit, the head and order reads with their customer resolved, the audit trail of one
// entity and the editor's drafts.

#include "desktop_engine/pdv_bodies.h"

#include "pdv/pdv_commit.h"
#include "platform/clock.h"

#include "pdv/pdv_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vexul::pdv_bodies_test {
namespace {

using cloud_rows::Head;
using engine_frame::Frame;
using nlohmann::json;
using testing::failure_of;
using testing::line;
using testing::op_id;
using testing::operator_1;
using testing::operator_2;
using testing::product_a;
using testing::sale_command;
using testing::sale_document;
using testing::store_a;

// Runs the point-of-sale bodies as a signed-in operator and checks their answers, their refusals
// and what they leave in the store. The path is the same throughout: sign_in writes the user, the
// time of its last check and the session; run opens a store frame that demands a permission key;
// the body then works inside that frame. The fixture's db and the desktop state look at one store,
// so rows inserted directly are seen by the bodies. Time comes from a fixed clock that a test may
// move.
const std::string order = "0d000001-0000-4000-8000-000000000001";
const std::string customer = "c0000001-0000-4000-8000-000000000001";
// This id is what the stored order holds, while customer is the id the answers must give in its
// place.
const std::string alias = "c0000009-0000-4000-8000-000000000009";

class PdvBodies : public testing::PdvFixture {
 protected:
  // The base fixture comes first: sign_in already writes to what it prepares.
  void SetUp() override {
    PdvFixture::SetUp();
    sign_in(operator_1, true, {"sales.read", "sales.write", "sales.edit", "orders.manage", "reports.read"});
  }

  // Puts the user with exactly these keys, stamps its check one minute before the fixed clock and
  // installs the session, replacing the previous one. Calling it again for the same operator
  // therefore changes that operator's permissions, as the audit test does. The admin flag goes
  // both into the user's role and into the session.
  void sign_in(const char* who, bool admin, std::initializer_list<const char*> keys) {
    put_user(who, testing::user_document(admin ? "admin" : "operator", keys));
    stamp_check(who, now - 60);
    state.session_state->with_lock("x", [&](local_session::SessionState& s) {
      local_session::install_local_session(s, store_a, "Loja", who, admin);
    });
  }

  // The body in the frame with the key its command function names; its refusal, or "".
  template <class Body>
  std::string run(std::string_view permission, Body body) {
    return failure_of([&] { engine_frame::in_store(state, store_a, {.permission = permission}, body); });
  }

  // Without a document and without remove this is a plain read. An empty result means either no
  // draft or a refusal, and only the refusal argument tells the two apart, so a test that expects
  // a refusal has to pass it.
  std::optional<std::string> draft(const std::string& key, const std::optional<std::string>& document,
                                   bool remove = false, const char* who = operator_1, std::string* refusal = nullptr) {
    std::optional<std::string> stored;
    const std::string refused =
        run("sales.write", [&](Frame& frame) { stored = pdv_bodies::draft(frame, key, who, document, remove); });
    if (refusal) *refusal = refused;
    return stored;
  }

  // The drafts of all operators in one line, in a fixed order. group_concat over no rows is NULL,
  // turned here into "". The update time is left out, so two snapshots compare owners, keys and
  // documents only.
  std::string drafts() {
    return text(
        "SELECT coalesce(group_concat(operator_id||'/'||draft_key||'='||document,' '),'') FROM (SELECT * FROM "
        "pdv_drafts ORDER BY operator_id,draft_key)");
  }

  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);
  // Declared before the clock, which is initialised from it.
  const std::int64_t now = testing::commit_time;
  clock::FixedTime time{now};
};

TEST_F(PdvBodies, EachActionNamesItsKey) {
  // The match is exact: "Edit", the empty action and the unknown "refund" all fall back to
  // sales.write instead of being refused at this point.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"sale", "sales.write"},           {"edit", "sales.edit"},           {"cancel", "sales.cancel"},
      {"order", "orders.manage"},        {"quote", "orders.manage"},       {"convert", "orders.manage"},
      {"quote_sale", "orders.manage"},   {"quote_order", "orders.manage"}, {"cancel_order", "orders.manage"},
      {"cancel_quote", "orders.manage"}, {"Edit", "sales.write"},          {"", "sales.write"},
      {"refund", "sales.write"},
  };
  for (const auto& [action, key] : cases) EXPECT_EQ(pdv_bodies::commit_permission(action), key) << action;
}

TEST_F(PdvBodies, TheCommitRunsOnTheFrameClock) {
  const auto command = sale_command(op_id(1), sale_document({line(1, product_a, 1000, 1000)}));
  const std::string before = written();
  // A negative time is refused before anything is written, as the snapshot taken above confirms.
  time.set(-1);
  EXPECT_EQ(run("sales.write", [&](Frame& frame) { pdv_bodies::commit(frame, command); }), "Relógio inválido");
  EXPECT_EQ(written(), before);
  time.set(now);
  Head head;
  // The same command now goes through, so the refused try did not use up its operation id.
  EXPECT_EQ(run("sales.write", [&](Frame& frame) { head = pdv_bodies::commit(frame, command); }), "");
  EXPECT_EQ(head.revision, 1);
  EXPECT_EQ(head.document.occurred_at, "2026-04-24T03:06:40.000Z");
}

TEST_F(PdvBodies, HeadAndOrdersAnswerTheCanonicalCustomer) {
  // Maps the alias to the customer; the order below is stored with the alias.
  db.prepare("INSERT INTO customer_aliases VALUES(?1,?2,?3,'11999990000','op')")
      .bind_all(store_a, alias, customer)
      .run();
  const auto put_order = [&](const std::string& id, const std::string& document) {
    // Writes the head directly, at revision 2, with no commit behind it.
    db.prepare("INSERT INTO pdv_heads VALUES(?1,'order',?2,2,?3)").bind_all(store_a, id, document).run();
  };
  put_order(order, R"({"status":"open","customer_id":")" + alias + R"(","occurred_at":"2026-03-02T10:00:00.000Z"})");

  // The found head is copied out only on success; after a refusal the caller's variable keeps its
  // old value.
  const auto head = [&](const std::string& kind, const std::string& entity, Head* out = nullptr) {
    return run("sales.read", [&](Frame& frame) {
      Head found = pdv_bodies::head(frame, kind, entity);
      if (out) *out = found;
    });
  };
  Head found;
  EXPECT_EQ(head("order", order, &found), "");
  EXPECT_EQ(found.document.customer_id, customer);
  EXPECT_EQ(found.revision, 2);
  // The kind is matched with its case, so "Order" is an invalid kind and not a missing order.
  EXPECT_EQ(head("Order", order), "Registro inválido");
  // A well-formed id that is not stored and a text that is no UUID get different refusals.
  EXPECT_EQ(head("order", "0d000009-0000-4000-8000-000000000009"), "Pedido não encontrado");
  EXPECT_EQ(head("order", "pedido"), "Identificador inválido");
  // The kind is part of the lookup: the id exists as an order, but not as a quote.
  EXPECT_EQ(head("quote", order), "Pedido não encontrado");

  // The list: newest first, each customer resolved; ids that are no alias stay as they are.
  const std::string second = "0d000002-0000-4000-8000-000000000002";
  const std::string third = "0d000003-0000-4000-8000-000000000003";
  // Cancelled, and still expected in the list.
  put_order(second,
            R"({"status":"cancelled","customer_id":")" + customer + R"(","occurred_at":"2026-03-03T10:00:00.000Z"})");
  put_order(third, R"({"status":"open","occurred_at":"2026-03-01T10:00:00.000Z"})");
  std::vector<Head> listed;
  EXPECT_EQ(run("orders.manage", [&](Frame& frame) { listed = pdv_bodies::orders(frame); }), "");
  ASSERT_EQ(listed.size(), 3u);
  // The rows went in dated 2, 3 and 1 March and come out as 3, 2 and 1, so the order follows
  // occurred_at and not insertion.
  EXPECT_EQ(listed[0].entity_id, second);
  EXPECT_EQ(listed[0].document.customer_id, customer);
  EXPECT_EQ(listed[1].document.customer_id, customer);
  // An order without a customer keeps none; resolving does not invent one.
  EXPECT_FALSE(listed[2].document.customer_id);
  // What the store keeps is the alias: only the answers are resolved.
  EXPECT_NE(text("SELECT document FROM pdv_heads WHERE entity_id='" + order + "'").find(alias), std::string::npos);

  // Without the key the kind is never looked at.
  sign_in(operator_2, false, {"sales.write"});
  // The kind is wrong as well, but the refusal names the permission, which shows the key is
  // checked first.
  EXPECT_EQ(head("Order", order), "Sem permissão: sales.read");
  EXPECT_EQ(run("orders.manage", [&](Frame& frame) { pdv_bodies::orders(frame); }), "Sem permissão: orders.manage");
}

TEST_F(PdvBodies, NoOrdersIsAnEmptyList) {
  // Starts with one head in it, so an empty result proves that the answer replaced it.
  std::vector<Head> listed{Head{}};
  EXPECT_EQ(run("orders.manage", [&](Frame& frame) { listed = pdv_bodies::orders(frame); }), "");
  EXPECT_TRUE(listed.empty());
}

TEST_F(PdvBodies, TheAuditTrailOfOneEntity) {
  const std::string sale = op_id(1);
  pdv_operations::commit_pdv_command(db, admin(), sale_command(sale, sale_document({line(1, product_a, 1000, 1000)})),
                                     now);
  // The 1 is the revision the sale left behind, which the cancellation expects to find.
  auto cancel = testing::change_command(op_id(2), "cancel", sale, 1, sale_document({line(1, product_a, 1000, 1000)}));
  cancel.reason = "cliente desistiu";
  pdv_operations::commit_pdv_command(db, admin(), cancel, now + 60);
  // Set by hand, since no sync runs here: the trail has to carry the state and the error of a
  // refused operation.
  db.exec("UPDATE pdv_operations SET state='error',last_error='stock_conflict' WHERE operation_id='" + op_id(2) + "'");
  // The sync's copies: one of this terminal's own operations, left out; one of another terminal's,
  // shown as synced; one of another entity.
  const auto remote = [&](const std::string& operation, const std::string& entity, const char* at) {
    db.prepare("INSERT INTO pdv_remote_audit VALUES(?1,?2,?3,?4,?5,'edit','{\"b\":1}','{\"a\":1}')")
        .bind_all(store_a, operation, entity, operator_2, at)
        .run();
  };
  remote(op_id(1), sale, "2026-04-24T03:06:40.000Z");
  remote(op_id(3), sale, "2026-04-24T03:06:41.000Z");
  remote(op_id(4), op_id(9), "2026-04-24T03:06:42.000Z");

  json trail;
  EXPECT_EQ(run("reports.read", [&](Frame& frame) { trail = pdv_bodies::audit(frame, sale); }), "");
  // Five entries are stored and three belong here: two local operations and the remote op_id(3).
  // The copy of op_id(1) would repeat a local one, and op_id(4) concerns another entity.
  ASSERT_EQ(trail.size(), 3u) << trail.dump();
  EXPECT_EQ(trail[0]["operation"], op_id(1));
  EXPECT_EQ(trail[0]["operator"], operator_1);
  EXPECT_EQ(trail[0]["at"], "2026-04-24T03:06:40.000Z");
  EXPECT_EQ(trail[0]["action"], "sale");
  EXPECT_EQ(trail[0]["state"], "pending");
  EXPECT_TRUE(trail[0]["error"].is_null());
  EXPECT_TRUE(trail[0]["before"].is_string());  // the stored texts, not parsed
  // rfind with position 0 tests the beginning of the text. The first sale had no earlier document,
  // so its "before" opens with null.
  EXPECT_EQ(trail[0]["before"].get<std::string>().rfind(R"({"document":null,"intent":{)", 0), 0u);
  EXPECT_EQ(trail[1], (json{{"operation", op_id(3)},
                            {"operator", operator_2},
                            {"at", "2026-04-24T03:06:41.000Z"},
                            {"action", "edit"},
                            {"before", R"({"b":1})"},
                            {"after", R"({"a":1})"},
                            {"state", "synced"},
                            {"error", nullptr}}));
  // Committed 60 seconds after the sale, so it follows the remote edit, which came one second
  // after it.
  EXPECT_EQ(trail[2]["operation"], op_id(2));
  EXPECT_EQ(trail[2]["state"], "error");
  EXPECT_EQ(trail[2]["error"], "stock_conflict");
  EXPECT_NE(trail[2]["after"].get<std::string>().find(R"("status":"cancelled")"), std::string::npos);

  EXPECT_EQ(run("reports.read", [&](Frame& frame) { trail = pdv_bodies::audit(frame, op_id(8)); }), "");
  // An entity without operations gives an empty array, not null; trail still held the three
  // entries before this call.
  EXPECT_EQ(trail, json::array());

  // The key first, then the administrator rule.
  sign_in(operator_1, true, {"sales.read"});
  // The administrator without the key fails on the key; below, the operator with the key fails on
  // the role. Neither one is enough alone.
  EXPECT_EQ(run("reports.read", [&](Frame& frame) { pdv_bodies::audit(frame, sale); }), "Sem permissão: reports.read");
  sign_in(operator_2, false, {"reports.read"});
  EXPECT_EQ(run("reports.read", [&](Frame& frame) { pdv_bodies::audit(frame, sale); }),
            "Auditoria completa exige administrador");
}

TEST_F(PdvBodies, DraftKeys) {
  // The empty key is valid and 120 characters is the last accepted length. Letters, digits, colon
  // and hyphen pass; space, slash, underscore and accented letters do not.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},         {"venda:novo-1", true}, {std::string(120, 'k'), true}, {std::string(121, 'k'), false},
      {"venda 1", false}, {"venda/1", false},     {"pedido_1", false},           {"ação", false},
  };
  for (const auto& [key, valid] : cases) EXPECT_EQ(pdv_bodies::valid_draft_key(key), valid) << key;
}

TEST_F(PdvBodies, DraftsAreKeptAsSentAndNeverDeleted) {
  // A plain read of a draft never saved writes nothing.
  EXPECT_EQ(draft("venda:1", std::nullopt), std::nullopt);
  EXPECT_EQ(drafts(), "");

  // The outer spaces and the newline are deliberate: the text must come back byte for byte, not
  // parsed and written again.
  const std::string array = "  [1, {\"a\": 2}]\n";
  EXPECT_EQ(draft("venda:1", array), array);
  EXPECT_EQ(draft("venda:1", std::nullopt), array);

  std::string refusal;
  // Three texts that are not one whole JSON value, and one that is valid but too long: 299,999
  // letters and two quotes make 300,001 characters.
  for (const std::string& bad :
       {std::string("[1] x"), std::string(""), std::string("{\"a\":}"), "\"" + std::string(299'999, 'a') + "\""}) {
    draft("venda:1", bad, false, operator_1, &refusal);
    EXPECT_EQ(refusal, "Rascunho inválido") << bad.size();
  }
  // 299,998 letters and two quotes make exactly 300,000, which is still accepted.
  const std::string largest = "\"" + std::string(299'998, 'a') + "\"";
  EXPECT_EQ(draft("venda:2", largest)->size(), 300'000u);

  // Removal stores the marker whatever the document says, and a removed draft can be saved again.
  EXPECT_EQ(draft("venda:1", "[2]", /*remove=*/true), R"({"removed":true})");
  // Removing a draft that was never saved creates its row with the marker.
  EXPECT_EQ(draft("venda:3", std::nullopt, /*remove=*/true), R"({"removed":true})");
  EXPECT_EQ(draft("venda:3", "{}"), "{}");

  // A save refreshes the time; a removal leaves it as it was.
  db.exec("UPDATE pdv_drafts SET updated_at='2000-01-01T00:00:00.000Z'");
  draft("venda:1", std::nullopt, true);
  draft("venda:3", "[3]");
  // In key order: venda:1 was removed and keeps the old time, venda:2 was not touched, venda:3 was
  // saved and no longer has it.
  EXPECT_EQ(text("SELECT group_concat(updated_at='2000-01-01T00:00:00.000Z') FROM (SELECT * FROM pdv_drafts ORDER BY "
                 "draft_key)"),
            "1,1,0");

  // Another operator's id changes nobody's drafts.
  const std::string kept = drafts();
  sign_in(operator_2, false, {"sales.write"});
  // The session belongs to operator_2 while the call names operator_1, and the save is refused.
  draft("venda:1", "[9]", false, operator_1, &refusal);
  EXPECT_EQ(refusal, "Operador alterado durante salvamento");
  // Drafts are kept per operator: venda:1 exists for operator_1, yet operator_2 finds nothing
  // under that key.
  EXPECT_EQ(draft("venda:1", std::nullopt, false, operator_2), std::nullopt);
  EXPECT_EQ(drafts(), kept);
}

}  // namespace
}  // namespace vexul::pdv_bodies_test
