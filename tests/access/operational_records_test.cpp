// The rules of a local save of an operational record, kind by kind and in the order they run,
// with the messages the operator sees.

#include "access/operational_records.h"
#include "access/operational.h"

#include "access_fixture.h"

#include <gtest/gtest.h>

#include <map>

namespace vexul::operational_records_test {
namespace {

using local_session::LocalSession;
using nlohmann::json;
using testing::failure_of;
using testing::operator_1;
using testing::operator_2;
using testing::store_a;

// This id has a stored user record with users.manage granted, while the session that uses it is
// not an administrator's. That pair gets past the permission check and stops at the administrator
// rule behind it.
constexpr const char* manager_operator = "33333333-3333-4333-8333-333333333333";
// SetUp stores no record under this id. The user cases hand the earlier document to the validator
// themselves, so an edit of this user adds nothing to what the database holds.
constexpr const char* edited_user = "44444444-4444-4444-8444-444444444444";
// No seller record is stored for this id, so a goal that names it is refused. Releases and
// payments still accept it, because they compare it with the seller on the sale.
constexpr const char* seller_1 = "5e110000-0000-4000-8000-000000000001";
constexpr const char* seller_2 = "5e110000-0000-4000-8000-000000000002";
constexpr const char* sale_1 = "5a1e0000-0000-4000-8000-000000000001";
constexpr const char* record_id = "0c0c0000-0000-4000-8000-000000000001";

json permissions_of(const std::string& role) { return operational::default_permissions(role); }

json user(const std::string& role = "admin", bool active = true) {
  return {{"name", "Ana"},
          {"login", "ana@loja.com"},
          {"role", role},
          {"active", active},
          {"permissions", permissions_of(role)}};
}
// The default code V01 differs from the codes SetUp stores, so a document built here passes the
// duplicate rule until a case picks a clashing code.
json seller(const std::string& code = "V01") {
  return {{"code", code}, {"name", "Bruno"}, {"phone", ""}, {"email", ""}, {"commission_bps", 250}, {"active", true}};
}
// As it stands this goal is refused for its unknown seller. Cases about dates and target first
// switch to seller_2, because the seller is checked before them. The period may start and end on
// the same day.
json goal() {
  return {{"seller_id", seller_1}, {"from", "2026-01-01"}, {"to", "2026-01-31"}, {"target_cents", 100000}};
}
// The default is the exact commission of the fixture's sale: 12345 * 250 / 10000 = 308.625,
// rounded to 309. A different amount is refused while that sale stands.
json release(std::int64_t amount = 309) { return {{"seller_id", seller_1}, {"amount_cents", amount}}; }
json payment(std::int64_t amount = 100) {
  return {{"seller_id", seller_1}, {"sale_id", sale_1}, {"amount_cents", amount},
          {"date", "2026-02-01"},  {"method", "pix"},   {"notes", ""}};
}
// The document is taken by value, so the caller's copy stays unchanged and calls can be nested to
// alter several members or an inner map. A member that is absent is added, which is how the cases
// build documents with unexpected fields.
json with(json document, const std::string& member, json value) {
  document[member] = std::move(value);
  return document;
}
json without(json document, const std::string& member) {
  document.erase(member);
  return document;
}

// Runs the validator against a real database, with sale heads served from a map in memory. A test
// changes the stored rows or the map between calls, and the next validation sees the new state.
class RecordRules : public testing::StoreFixture {
 protected:
  void SetUp() override {
    bind();
    db = open();
    // The granted users.manage is what separates this operator from the plain one. The role stays
    // manager, so this record does not count as a remaining administrator when the
    // last-administrator rule looks for one.
    store_record("user", manager_operator,
                 with(user("manager"), "permissions", with(permissions_of("manager"), "users.manage", true)));
    // Stored to collide with "abc". The same id is later used to save "ABC" again, which must pass
    // because a seller's own record is left out of the duplicate search.
    store_record("seller", seller_2, seller("ABC"));
    // Paired with the case that saves "áb" and expects success: the comparison of codes ignores
    // case for plain ASCII letters but treats the accented capital and small letter as different.
    store_record("seller", "5e110000-0000-4000-8000-000000000003", seller("ÁB"));
    // A completed sale of 123,45 with 2,5 % for seller 1: a commission of 3,09.
    heads[sale_1] = head("synced", "completed", 12345, seller_1);
  }

  // Writes the row directly, with no validation, so a test can also store documents the rules
  // would refuse, such as a release with a negative amount. A second call with the same kind and
  // id replaces the first row, which lets a test change a record midway.
  void store_record(const std::string& kind, const std::string& id, const json& document, std::int64_t revision = 1) {
    db.prepare(
          "INSERT INTO operational_records VALUES(?1,?2,?3,?4,?5) ON CONFLICT(establishment_id,kind,id) DO UPDATE "
          "SET revision=excluded.revision,document=excluded.document")
        .bind_all(store_a, kind, id, revision, document.dump())
        .run();
  }
  // Puts a bare outbox row in the wanted state. Its document is an empty object, since the rules
  // tested here look at the state of the entity's row. The operation id ends in one digit from the
  // counter, so it keeps the length of a UUID for up to nine rows in a test.
  void queue_row(const std::string& kind, const std::string& entity, const std::string& state) {
    db.prepare(
          "INSERT INTO operational_outbox(establishment_id,operation,operator,terminal,kind,entity,expected_revision,"
          "document,state) VALUES(?1,?2,?3,'t',?4,?5,0,'{}',?6)")
        .bind_all(store_a, "0e000000-0000-4000-8000-00000000000" + std::to_string(++queued), operator_1, kind, entity,
                  state)
        .run();
  }
  // Raised before use, so the first row ends in 1. GoogleTest builds a new fixture object for each
  // test, which restarts the count.
  int queued = 0;

  // Fills in what the commission rules depend on: sync status, sale status, total, seller and
  // rate. Passing no seller gives a sale without commission to release.
  static cloud_rows::Head head(const std::string& sync_status, const std::string& status, std::int64_t total,
                               std::optional<std::string> seller_id, std::int64_t rate = 250) {
    cloud_rows::Head h;
    h.entity_kind = "sale";
    h.entity_id = sale_1;
    h.sync_status = sync_status;
    h.document.status = status;
    h.document.total_cents = total;
    h.document.seller_id = std::move(seller_id);
    h.document.seller_commission_bps = rate;
    return h;
  }

  // The map is searched when the validator calls the reader, not when the reader is made, so a
  // head replaced between two validations takes effect at once. The lambda holds a pointer to the
  // fixture and must not outlive it.
  operational::SaleHeadReader sales() {
    return [this](sqlite::Connection&, std::string_view, std::string_view sale) {
      const auto it = heads.find(std::string(sale));
      // Thrown from inside the validation, this message reaches the operator unchanged: the
      // release test expects exactly this text for an unknown sale.
      if (it == heads.end()) throw Failure("Pedido não encontrado");
      return it->second;
    };
  }

  // Gives the refusal's message, or an empty text when the record is accepted. Without a previous
  // document the call stands for a creation, and with one for an edit, which is what makes
  // releases and payments immutable. Nothing is saved, so a test can repeat attempts without using
  // up a balance.
  std::string validate(const LocalSession& who, const std::string& kind, const std::string& id, const json& document,
                       const std::optional<json>& previous = std::nullopt) {
    return failure_of([&] {
      operational::validate_operational_record(db, who, kind, id, document, previous ? &*previous : nullptr, sales());
    });
  }

  // The three sessions differ in operator and in the administrator flag. The first passes the
  // permission checks, the second has no stored record that grants a permission, and the third
  // relies on the manager record from SetUp.
  const LocalSession admin{store_a, "Loja", operator_1, true, 1};
  const LocalSession plain{store_a, "Loja", operator_2, false, 1};
  const LocalSession manager{store_a, "Loja", manager_operator, false, 1};
  std::map<std::string, cloud_rows::Head> heads;
  sqlite::Connection db;
};

TEST_F(RecordRules, EachKindInTheOrderItsRulesRun) {
  // Taking one key out makes the map the wrong size. The next map puts an unknown key in its
  // place, so the size is right again and the refusal has to come from the check of the key
  // itself.
  const json twelve = without(permissions_of("admin"), "users.manage");
  const json stranger = with(twelve, "sales.refund", true);
  // The legacy member marks the original administrator. It must match the previous document, so
  // even adding it as false to a user who had none counts as a change of identity.
  const json legacy_admin = with(user(), "legacy", true);
  // The id has a default and comes last, so a row names it just when the identity of the record
  // matters. An empty expected text means the record must be accepted.
  struct Case {
    const char* name;
    const LocalSession* who;
    std::string kind;
    json document;
    std::optional<json> previous;
    std::string expected;
    const char* id = record_id;
  };
  // Each refused document breaks the rule under test while meeting the ones that run before it, so
  // the message shows which check stopped it. Moving a check in the validator can therefore change
  // the expected text of a row here.
  const std::vector<Case> cases = {
      {"unknown kind", &admin, "customer", seller(), {}, "Cadastro inválido"},
      {"not an object", &admin, "seller", json::array(), {}, "Campo não autorizado no cadastro"},
      {"a password in a user", &admin, "user", with(user(), "password", "x"), user(),
       "Campo não autorizado no cadastro"},
      {"a member of another kind",
       &admin,
       "seller",
       with(seller(), "seller_id", seller_1),
       {},
       "Campo não autorizado no cadastro"},
      // user
      {"user without users.manage", &plain, "user", user(), user(), "Sem permissão: users.manage"},
      {"user by a manager who may manage users", &manager, "user", user(), user(),
       "Somente administrador configura usuários e privilégios"},
      {"user created offline", &admin, "user", user(), {}, "Crie a conta online pelo login existente antes de editar"},
      {"user without a name", &admin, "user", without(user(), "name"), user(), "Texto inválido"},
      {"user with a blank name", &admin, "user", with(user(), "name", " \t "), user(), "Campo inválido: name"},
      {"user name of 181 characters", &admin, "user", with(user(), "name", std::string(181, 'a')), user(),
       "Campo inválido: name"},
      {"original administrator renamed", &admin, "user", with(legacy_admin, "name", "Outra"), legacy_admin,
       "Nome do administrador original protegido"},
      {"login changed", &admin, "user", with(user(), "login", "outra@loja.com"), user(),
       "Identidade de login não pode ser alterada offline"},
      {"legacy added", &admin, "user", with(user(), "legacy", false), user(),
       "Identidade de login não pode ser alterada offline"},
      {"role capitalised", &admin, "user", with(user(), "role", "Admin"), user(), "Perfil inválido"},
      {"active as text", &admin, "user", with(user(), "active", "true"), user(), "Perfil inválido"},
      {"twelve permissions", &admin, "user", with(user(), "permissions", twelve), user(), "Permissões inválidas"},
      {"a permission that is no key", &admin, "user", with(user(), "permissions", stranger), user(),
       "Permissão inválida"},
      {"a permission given as 1", &admin, "user",
       with(user(), "permissions", with(permissions_of("admin"), "sales.read", 1)), user(), "Permissão inválida"},
      {"a manager who may manage users", &admin, "user",
       with(user("manager"), "permissions", with(permissions_of("manager"), "users.manage", true)), user("manager"),
       "Privilégio administrativo exige administrador"},
      {"an operator with settings", &admin, "user",
       with(user("operator"), "permissions", with(permissions_of("operator"), "settings.manage", true)),
       user("operator"), "Privilégio administrativo exige administrador"},
      {"an edit of an operator", &admin, "user", with(user("operator"), "active", false), user("operator"), ""},
      {"the original administrator kept", &admin, "user", with(legacy_admin, "role", "admin"), legacy_admin, ""},
      // seller
      {"seller without sellers.manage", &plain, "seller", seller(), {}, "Sem permissão: sellers.manage"},
      {"seller without a name", &admin, "seller", without(seller(), "name"), {}, "Texto inválido"},
      {"seller without a code", &admin, "seller", without(seller(), "code"), {}, "Texto inválido"},
      {"seller code of 41 characters", &admin, "seller", seller(std::string(41, 'c')), {}, "Campo inválido: code"},
      {"seller without a phone", &admin, "seller", without(seller(), "phone"), {}, "Texto inválido"},
      {"seller without an e-mail", &admin, "seller", without(seller(), "email"), {}, "Texto inválido"},
      {"rate above 100 %", &admin, "seller", with(seller(), "commission_bps", 10001), {}, "Percentual inválido"},
      {"negative rate", &admin, "seller", with(seller(), "commission_bps", -1), {}, "Percentual inválido"},
      {"rate with a fraction", &admin, "seller", with(seller(), "commission_bps", 12.5), {}, "Percentual inválido"},
      {"situation missing", &admin, "seller", without(seller(), "active"), {}, "Situação inválida"},
      {"code taken in another case", &admin, "seller", seller("abc"), {}, "Código de vendedor já cadastrado"},
      {"accented code in another case", &admin, "seller", seller("áb"), {}, ""},
      {"own code kept", &admin, "seller", seller("ABC"), {}, "", seller_2},
      {"a rate of 100 %", &admin, "seller", with(seller(), "commission_bps", 10000), {}, ""},
      {"a name of 180 accented letters",
       &admin,
       "seller",
       with(seller(), "name",
            [] {
              // Each letter takes two bytes in UTF-8, so the name is 360 bytes long but 180
              // characters. It passes, while 181 plain letters in a user's name fail: the limit
              // counts characters, not bytes.
              std::string name;
              for (int i = 0; i < 180; ++i) name += "é";
              return name;
            }()),
       {},
       ""},
      // goal
      {"goal without sellers.manage", &plain, "goal", goal(), {}, "Sem permissão: sellers.manage"},
      {"goal without a seller", &admin, "goal", without(goal(), "seller_id"), {}, "Vendedor obrigatório"},
      {"goal of an unknown seller", &admin, "goal", with(goal(), "seller_id", seller_1), {}, "Vendedor inválido"},
      {"goal with a bad start",
       &admin,
       "goal",
       with(with(goal(), "seller_id", seller_2), "from", "2026-02-30"),
       {},
       "Data inválida"},
      {"goal ending before it starts",
       &admin,
       "goal",
       with(with(goal(), "seller_id", seller_2), "from", "2026-02-01"),
       {},
       "Período inválido"},
      {"goal without a target",
       &admin,
       "goal",
       without(with(goal(), "seller_id", seller_2), "target_cents"),
       {},
       "Valor inválido: target_cents"},
      {"one-day goal", &admin, "goal", with(with(goal(), "seller_id", seller_2), "to", "2026-01-01"), {}, ""},
  };
  for (const auto& c : cases) {
    // User cases run under edited_user whatever the row's id says. The other kinds use the row's
    // id, which matters for the seller who keeps its own code.
    EXPECT_EQ(validate(*c.who, c.kind, c.kind == "user" ? edited_user : c.id, c.document, c.previous), c.expected)
        << c.name;
  }
}

TEST_F(RecordRules, TextAmountAndDateMembers) {
  struct Case {
    json value;
    bool passes;
  };
  // The accepted range runs from 1 to 9007199254740991, which is 2^53 - 1, the end of the range
  // where a double holds each integer exactly. The value must be a JSON integer: 1.0 is refused
  // although it equals 1.
  const std::vector<Case> amounts = {{0, false},      {-5, false},
                                     {1.0, false},    {"5", false},
                                     {json(), false}, {9007199254740992LL, false},
                                     {1, true},       {9007199254740991LL, true}};
  for (const auto& c : amounts) {
    const json document = {{"amount_cents", c.value}};
    const auto refusal = failure_of([&] { operational::validate_amount_field(document, "amount_cents"); });
    EXPECT_EQ(refusal, c.passes ? "" : "Valor inválido: amount_cents") << c.value;
  }
  // The shape must be exactly four, two and two digits with hyphens, and the day must exist in the
  // calendar. So 2024-02-29 passes as a leap day, 2023-02-29 does not, and a time after the date
  // is refused.
  const std::vector<Case> dates = {{"2024-02-29", true},        {"0000-01-01", true},  {"9999-12-31", true},
                                   {"2023-02-29", false},       {"2024-04-31", false}, {"2024-13-01", false},
                                   {"2024-01-00", false},       {"2024-2-03", false},  {"2024/02/03", false},
                                   {"2024-02-03T00:00", false}, {20240203, false}};
  for (const auto& c : dates) {
    const json document = {{"date", c.value}};
    const auto refusal = failure_of([&] { operational::validate_date_field(document, "date"); });
    EXPECT_EQ(refusal, c.passes ? "" : "Data inválida") << c.value;
  }
  // A missing or non-text member gets one message, and text with bad content gets another that
  // names the field. The string with a zero byte is built with its length, since the plain
  // constructor would stop after the "a". The last argument of the call, false, lets an empty text
  // pass.
  const std::vector<std::pair<json, std::string>> texts = {
      {json::object(), "Texto inválido"},
      {{{"notes", 3}}, "Texto inválido"},
      {{{"notes", ""}}, ""},
      {{{"notes", std::string("a\0b", 3)}}, "Campo inválido: notes"},
      {{{"notes", std::string(500, 'n')}}, ""},
      {{{"notes", std::string(501, 'n')}}, "Campo inválido: notes"},
  };
  for (const auto& text_case : texts) {
    // A named reference that the lambda below can capture. A structured binding could not be
    // captured before C++20.
    const json& document = text_case.first;
    EXPECT_EQ(failure_of([&] { operational::validate_text_field(document, "notes", 500, false); }), text_case.second)
        << document;
  }
}

TEST_F(RecordRules, TheLastActiveAdministratorWhoManagesUsersStays) {
  // These are the three ways to lose an administrator: by role, by the active flag and by the
  // users.manage permission. Each leaves the other two conditions met, so each is tested alone.
  const json demoted = user("manager");
  const json deactivated = user("admin", false);
  const json without_users = with(user(), "permissions", with(permissions_of("admin"), "users.manage", false));
  // Tries all three changes against the store as it is at the call, so one closure serves before
  // and after other administrators are added. The previous document is an active administrator who
  // manages users, which is what brings the rule into play.
  const auto attempts = [&] {
    std::vector<std::string> out;
    for (const json& change : {demoted, deactivated, without_users}) {
      out.push_back(validate(admin, "user", edited_user, change, user()));
    }
    return out;
  };
  const std::string refused = "Não é permitido desativar o último administrador ativo";
  EXPECT_EQ(attempts(), std::vector<std::string>(3, refused));
  // A second active administrator who cannot manage users does not count.
  store_record("user", "55555555-5555-4555-8555-555555555555", without_users);
  EXPECT_EQ(attempts(), std::vector<std::string>(3, refused));
  // This one is active, has the role and holds users.manage, so the edited user is no longer the
  // last and all three changes pass.
  store_record("user", "66666666-6666-4666-8666-666666666666", user());
  EXPECT_EQ(attempts(), std::vector<std::string>(3, ""));
  // The edited record itself is left out of the count: demoting that one leaves no other.
  EXPECT_EQ(validate(admin, "user", "66666666-6666-4666-8666-666666666666", demoted, user()), refused);
}

TEST_F(RecordRules, ReleasesAndPaymentsFollowTheSyncedSale) {
  const std::string not_current = "Somente comissão atual de venda sincronizada pode ser liberada";
  // Release: the record id is the sale's.
  EXPECT_EQ(validate(plain, "release", sale_1, release()), "Sem permissão: sellers.manage");
  // The new document is identical to the previous one and is still refused: the mere existence of
  // a release blocks a second write.
  EXPECT_EQ(validate(admin, "release", sale_1, release(), release()), "Liberação é imutável");
  EXPECT_EQ(validate(admin, "release", "5a1e0000-0000-4000-8000-000000000009", release()), "Pedido não encontrado");
  // One cent below the computed 309 is enough to refuse. The amount has to equal the commission,
  // not just stay under it.
  EXPECT_EQ(validate(admin, "release", sale_1, release(308)), not_current);
  EXPECT_EQ(validate(admin, "release", sale_1, with(release(), "seller_id", seller_2)), not_current);
  EXPECT_EQ(validate(admin, "release", sale_1, without(release(), "amount_cents")), "Valor inválido: amount_cents");
  EXPECT_EQ(validate(admin, "release", sale_1, release()), "");
  heads[sale_1] = head("pending", "completed", 12345, seller_1);
  EXPECT_EQ(validate(admin, "release", sale_1, release()), not_current);
  heads[sale_1] = head("synced", "completed", 12345, std::nullopt);
  EXPECT_EQ(validate(admin, "release", sale_1, release()), not_current);
  heads[sale_1] = head("synced", "cancelled", 12345, seller_1);
  EXPECT_EQ(validate(admin, "release", sale_1, release()), not_current) << "a cancelled sale has no commission";
  // Puts the good head back so that the control row added next is the single reason for the
  // refusal.
  heads[sale_1] = head("synced", "completed", 12345, seller_1);
  // Lets the control row be inserted without parent rows it may refer to. The setting stays off on
  // this connection for the rest of the test.
  db.exec("PRAGMA foreign_keys=OFF");
  db.prepare("INSERT INTO local_sale_sync_control(establishment_id,operation_id,display_state) VALUES(?1,?2,'pending')")
      .bind_all(store_a, sale_1)
      .run();
  EXPECT_EQ(validate(admin, "release", sale_1, release()), not_current) << "its PDV operations are not synced";
  // Without this the unsynced operation would keep the sale from counting as synced, and the
  // payment checks below would stop early.
  db.exec("UPDATE local_sale_sync_control SET display_state='synced'");

  // Payment of the released commission.
  EXPECT_EQ(validate(plain, "payment", record_id, payment()), "Sem permissão: sellers.manage");
  EXPECT_EQ(validate(admin, "payment", record_id, payment(), payment()), "Pagamento é imutável; mantenha o histórico");
  EXPECT_EQ(validate(admin, "payment", record_id, without(payment(), "sale_id")), "Comissão obrigatória");
  // The document is complete, but no release is stored under the sale's id yet, and that is where
  // a payment looks for the commission it settles.
  EXPECT_EQ(validate(admin, "payment", record_id, payment()), "Libere a comissão antes de pagar");
  store_record("release", sale_1, release());
  EXPECT_EQ(validate(admin, "payment", record_id, with(payment(), "seller_id", seller_2)), "Vendedor divergente");
  // The release exists locally, but its queue row has not been confirmed, so paying is held back
  // until that row is synced.
  queue_row("release", sale_1, "pending");
  EXPECT_EQ(validate(admin, "payment", record_id, payment()), "Sincronize a liberação antes de registrar pagamento");
  db.exec("UPDATE operational_outbox SET state='synced'");
  heads[sale_1] = head("pending", "completed", 12345, seller_1);
  EXPECT_EQ(validate(admin, "payment", record_id, payment()), "Sincronize a venda antes de pagar comissão");
  heads[sale_1] = head("synced", "completed", 12345, seller_1);
  // An earlier payment of 200 leaves 309 - 200 = 109 of the release. That makes 110 one cent too
  // much and 109 the full remainder.
  store_record("payment", "9a000000-0000-4000-8000-000000000001", payment(200));
  EXPECT_EQ(validate(admin, "payment", record_id, payment(110)), "Pagamento supera o saldo liberado");
  EXPECT_EQ(validate(admin, "payment", record_id, payment(109)), "") << "the whole balance";
  // The commission dropped since its release: the balance follows the lower figure.
  heads[sale_1] = head("synced", "completed", 10000, seller_1);
  // The sale now yields 10000 * 250 / 10000 = 250, less than the released 309. With 200 already
  // paid the balance is 50, so 51 is refused.
  EXPECT_EQ(validate(admin, "payment", record_id, payment(51)), "Pagamento supera o saldo liberado");
  EXPECT_EQ(validate(admin, "payment", record_id, payment(50)), "");
  EXPECT_EQ(validate(admin, "payment", record_id, with(payment(50), "date", "2026-02-30")), "Data inválida");
  EXPECT_EQ(validate(admin, "payment", record_id, without(payment(50), "notes")), "Texto inválido");
  EXPECT_EQ(validate(admin, "payment", record_id, with(payment(50), "method", "boleto")), "Forma inválida");
  EXPECT_EQ(validate(admin, "payment", record_id, with(payment(50), "method", "Pix")), "Forma inválida");
  // A negative release leaves no balance, so even one cent is too much. A stored amount that is
  // not an integer, as in the next step, is refused as an invalid commission instead of being
  // rounded.
  store_record("release", sale_1, release(-3));
  EXPECT_EQ(validate(admin, "payment", record_id, payment(1)), "Pagamento supera o saldo liberado");
  store_record("release", sale_1, with(release(), "amount_cents", 3.5));
  EXPECT_EQ(validate(admin, "payment", record_id, payment(1)), "Comissão inválida");
}

}  // namespace
}  // namespace vexul::operational_records_test
