// The print window's context of a sale inside the engine frame: a sale is known to it exactly as
// the sale history knows it, so a history that cannot be listed prints nothing either.

#include "desktop_engine/print_bodies.h"

#include "pdv/pdv_commit.h"
#include "platform/clock.h"

#include "pdv/pdv_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace vexul::print_bodies_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::operator_1;
using testing::store_a;

const std::string other_head = "5a1e0000-0000-4000-8000-0000000000b1";

class PrintContext : public testing::PdvFixture {
 protected:
  void SetUp() override {
    PdvFixture::SetUp();
    put_user(operator_1, testing::user_document("admin", {"sales.read", "sales.write"}));
    stamp_check(operator_1, now - 60);
    state.session_state->with_lock("x", [&](local_session::SessionState& s) {
      local_session::install_local_session(s, store_a, "Loja", operator_1, true);
    });
    pdv_operations::commit_pdv_command(
        db, admin(),
        testing::sale_command(sale, testing::sale_document({testing::line(1, testing::product_a, 1000, 1000)})), now);
  }

  // The context of `entity` of `kind`, or the refusal's text.
  std::string context_or_refusal(const std::string& kind, const std::string& entity, json* context = nullptr) {
    return failure_of([&] {
      engine_frame::in_store(state, store_a, {.permission = "sales.read"}, [&](engine_frame::Frame& frame) {
        json answer = print_bodies::print_context(frame, kind, entity);
        if (context) *context = std::move(answer);
      });
    });
  }

  void other_sale_head(const std::string& id, const std::string& document) {
    db.prepare("INSERT INTO pdv_heads VALUES(?1,'sale',?2,1,?3)").bind_all(store_a, id, document).run();
  }

  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);
  const std::int64_t now = testing::commit_time;
  clock::FixedTime time{now};
  const std::string sale = testing::op_id(1);
};

TEST_F(PrintContext, ASaleOfTheHistoryHasItsContext) {
  json context;
  ASSERT_EQ(context_or_refusal("sale", sale, &context), "");
  EXPECT_EQ(context["locations"], json::object());
  EXPECT_EQ(context["funding"], nullptr);
  EXPECT_EQ(context["customer_address"], json::array());
  // The id as the history lists it, byte for byte.
  std::string upper = sale;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(context_or_refusal("sale", upper), "Venda não encontrada");
  EXPECT_EQ(context_or_refusal("sale", other_head), "Venda não encontrada");
}

// Any sale the history cannot show stops the print of every sale, with the history's own text,
// as the history screen itself would answer.
TEST_F(PrintContext, ASaleHistoryThatCannotBeListedIsTheAnswer) {
  struct Case {
    const char* label;
    std::string head_id;
    std::string document;
    const char* refusal;
  };
  const Case cases[] = {
      {"an unreadable head of another sale", other_head, "{", "Registro local inválido"},
      {"a head whose id is not a UUID", "venda-antiga", "{}", "Identificador inválido"},
  };
  for (const auto& c : cases) {
    other_sale_head(c.head_id, c.document);
    EXPECT_EQ(context_or_refusal("sale", sale), c.refusal) << c.label;
    db.prepare("DELETE FROM pdv_heads WHERE entity_id=?1").bind_all(c.head_id).run();
    EXPECT_EQ(context_or_refusal("sale", sale), "") << c.label;
  }
}

}  // namespace
}  // namespace vexul::print_bodies_test
