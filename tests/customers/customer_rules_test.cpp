// The rules of a customer document (normalisation, then each check in its order) and of its
// duplicates, and the rules of every other preference document with the permission each key needs.

#include "customers/customer_data.h"
#include "customers/ux_preferences.h"

#include "access/access_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexul::customer_rules_test {
namespace {

using nlohmann::json;
using testing::failure_of;
using testing::store_a;

// Gives one string for both outcomes: the compact JSON of the normalised document, or the
// refusal's text. `out` is assigned only when the validation returns, so it is read only when the
// refusal is empty. JSON of an object starts with '{' and none of the expected refusals do, which
// is how the caller tells the two apart.
std::string validated(const json& document) {
  json out;
  const std::string refusal = failure_of([&] { out = customer_data::validate_customer_document(document); });
  return refusal.empty() ? out.dump() : refusal;
}

// Starts from a document that passes by itself, so a refusal comes from the members a case adds.
// `update` overwrites members of the same name: a case with its own "name" or "person_type"
// replaces the default, and other cases keep both.
json customer(json extra) {
  json document = {{"name", "ana"}, {"person_type", "PF"}};
  document.update(extra);
  return document;
}

// Runs each case through `customer` and `validated`. Where a case breaks two rules at once, the
// refusal it expects fixes which check runs first, so reordering the checks in the validation
// fails here even if each rule still holds.
TEST(CustomerDocument, EachRuleInItsOrder) {
  const std::string credit = "Crédito cadastral inválido";
  const std::string tax_id = "CPF/CNPJ inválido";
  const std::string phone = "Telefone deve incluir DDD";
  const std::string date = "Data inválida";
  const std::string email = "E-mail inválido";
  struct Case {
    json extra;
    std::string expected;  // the refusal, or a member of the normalised document as "key=value"
  };
  // Limits come in pairs, the last accepted value and the first refused one, such as 2000 and 2001
  // characters. CPF 529.982.247-25 passes by its check digits: the weighted sum 295 leaves 9
  // modulo 11, giving 11-9=2, then 347 leaves 6, giving 5. A final 6 is therefore refused.
  // 111.111.111-11 satisfies the same arithmetic (54 and 65 both leave 10, giving 1 and 1), so
  // repeated digits need a rule of their own. 29/02 exists in 2000, which 400 divides, but not in
  // 1900. Empty tax ids, phones and e-mails are accepted as not filled in.
  const std::vector<Case> cases = {
      {{{"credit_cents", 999999999999}}, "credit_cents=999999999999"},
      {{{"credit_cents", 1000000000000}}, credit},
      {{{"credit_cents", -1}}, credit},
      {{{"credit_cents", 12.5}}, credit},
      {{{"credit_cents", nullptr}}, credit},
      // The credit is checked before the texts: a long name does not hide it.
      {{{"credit_cents", "1"}, {"name", std::string(2001, 'a')}}, credit},
      {{{"name", std::string(2000, 'a')}}, "name=" + std::string(2000, 'A')},
      {{{"notes", std::string(2001, 'x')}}, "Texto de cliente muito longo"},
      {{{"city", " são  paulo "}, {"notes", "ver ana@loja.com"}}, "city=SÃO  PAULO"},
      {{{"cpf", "529.982.247-25"}}, "cpf=52998224725"},
      {{{"cpf", "111.111.111-11"}}, tax_id},
      {{{"cpf", "5299822472"}}, tax_id},
      {{{"cpf", "529.982.247-26"}}, tax_id},
      {{{"cpf", ""}}, "cpf="},
      {{{"cnpj", "11.222.333/0001-81"}}, "cnpj=11222333000181"},
      {{{"cnpj", "52998224725"}}, tax_id},
      {{{"cnpj", "00000000000000"}}, tax_id},
      {{{"person_type", "pf"}}, "Tipo de pessoa inválido"},
      {{{"person_type", "PJ"}}, "person_type=PJ"},
      // The tax id is checked before the person type.
      {{{"cpf", "123"}, {"person_type", "X"}}, tax_id},
      {{{"phone", "(11) 98765-4321"}}, "phone=11987654321"},
      {{{"phone", "98765-4321"}}, phone},
      {{{"additional_phone", "1133334444"}}, "additional_phone=1133334444"},
      {{{"additional_phone", "133334444"}}, phone},
      {{{"phone", ""}}, "phone="},
      {{{"postal_code", "01310-100"}}, "postal_code=01310100"},
      {{{"postal_code", "0131010"}}, "CEP inválido"},
      {{{"birth_date", "29/02/2000"}}, "birth_date=29/02/2000"},
      {{{"birth_date", "29/02/2024"}}, "birth_date=29/02/2024"},
      {{{"birth_date", "29/02/1900"}}, date},
      {{{"birth_date", "31/04/2001"}}, date},
      {{{"birth_date", "1/04/2001"}}, date},
      {{{"birth_date", "00/04/2001"}}, date},
      {{{"birth_date", "10/04/0000"}}, date},
      {{{"birth_date", "10/13/2001"}}, date},
      {{{"birth_date", "+1/04/2001"}}, "birth_date=+1/04/2001"},
      {{{"birth_date", "10-04-2001"}}, date},
      {{{"email", "ana@loja.com.br"}}, "email=ana@loja.com.br"},
      {{{"email", "ana@loja"}}, email},
      {{{"email", "@loja.com"}}, email},
      {{{"email", "a@b@loja.com"}}, email},
      {{{"email", "ana @loja.com"}}, email},
      {{{"email", ""}}, "email="},
      // A member that is not text is left alone by the text and digit rules.
      {{{"phone", 11987654321}}, "phone=11987654321"},
  };
  for (const auto& c : cases) {
    const std::string out = validated(customer(c.extra));
    // An expectation without '=' is a refusal and must match whole, so no refusal text listed
    // above may contain that sign.
    if (c.expected.find('=') == std::string::npos) {
      EXPECT_EQ(out, c.expected) << c.extra.dump();
      continue;
    }
    // Splits at the first '=' only, so "cpf=" yields the key cpf and an empty value.
    const auto key = c.expected.substr(0, c.expected.find('='));
    const auto value = c.expected.substr(c.expected.find('=') + 1);
    // A refusal is not JSON and would make the parse below throw. Stopping here instead reports
    // the case and the refusal it got.
    ASSERT_EQ(out.front(), '{') << c.extra.dump() << " -> " << out;
    const json document = json::parse(out);
    // On a const json, `[]` requires the key to exist, so an accepted case may only name a member
    // that the normalised document holds.
    const json& member = document[key];
    // Dumping a string would add quotes, so strings are compared bare and other values by their
    // dump: credit_cents 999999999999 becomes just its digits.
    EXPECT_EQ(member.is_string() ? member.get<std::string>() : member.dump(), value) << c.extra.dump();
    // Unless the case tests the name itself, the default "ana" must also come out in capitals,
    // which shows that the text rule ran alongside the rule under test.
    if (key != "name") {
      EXPECT_EQ(document["name"], "ANA");
    }
  }
}

// Each test gets its own bound store and connection. Rows are put in with `add`, and `check` then
// asks whether a document about to be saved under some id collides with them.
class Duplicates : public testing::StoreFixture {
 protected:
  void SetUp() override {
    bind(store_a);
    db = open();
  }
  // Inserts straight into the table, without the validation, so a row can hold what a normalised
  // document would not: punctuated numbers, or a document that is no object. The phone goes to its
  // column and the tax ids stay inside the document. The fixed name 'X' makes all rows namesakes,
  // so a match by name would show up as an unexpected refusal.
  void add(const std::string& id, const std::string& phone, bool active, const std::string& document) {
    db.prepare(
          "INSERT INTO ux_customers(establishment_id,id,name,phone,active,revision,document) VALUES(?1,?2,'X',?3,?4,1,"
          "?5)")
        .bind_all(store_a, id, phone, active, document)
        .run();
  }
  // `id` is the customer being saved, whose own row must not count against it. The result is ""
  // when nothing collides.
  std::string check(const std::string& id, const json& document) {
    return failure_of([&] { customer_data::check_customer_duplicates(db, store_a, id, document); });
  }
  sqlite::Connection db;
};

// Punctuation differs between the stored and the checked side in both directions: the stored CPF
// is punctuated and the checked one is not, while for the CNPJ it is the reverse. Both sides must
// therefore be reduced to digits before comparing.
TEST_F(Duplicates, PhoneOrTaxIdOfAnyOtherCustomer) {
  const std::string repeated = "Cliente já cadastrado com este telefone ou documento. Selecione o cadastro existente.";
  add("a", "(11) 98765-4321", false, R"({"cpf":"529.982.247-25","additional_phone":"1133334444"})");
  add("b", "", true, R"({"cnpj":"11222333000181"})");
  // The duplicate check reads other customers' documents, so one that holds a plain JSON text must
  // be passed over without making the check fail.
  add("c", "", true, R"("a text")");
  EXPECT_EQ(check("new", {{"phone", "11987654321"}}), repeated) << "an inactive customer counts";
  EXPECT_EQ(check("new", {{"cpf", "52998224725"}}), repeated);
  EXPECT_EQ(check("new", {{"cnpj", "11.222.333/0001-81"}}), repeated);
  EXPECT_EQ(check("a", {{"phone", "11987654321"}, {"cpf", "52998224725"}}), "") << "its own row is left out";
  EXPECT_EQ(check("new", {{"phone", "1133334444"}}), "") << "the additional phone takes no part";
  // Rows b and c have empty phones too. If empty values were compared, every customer without a
  // phone would collide with them.
  EXPECT_EQ(check("new", {{"phone", ""}, {"cpf", ""}}), "");
}

// Returns the refusal, or "" when the document is accepted. The defaults describe an administrator
// signed in as op-1; the operator matters to the shortcuts keys, which carry an operator's id.
std::string rule(std::string_view key, const json& document, bool admin = true, std::string_view op = "op-1") {
  return failure_of([&] { ux_preferences::validate_preference_document(key, op, admin, document); });
}

// Builds valid documents first, then copies that differ in one detail, so that each refusal can be
// traced to that detail.
TEST(PreferenceRules, EachKeyAndItsRefusals) {
  constexpr const char* id = "0a1b2c3d-0000-4000-8000-000000000001";
  const json fields = json::array({{{"key", "field1"}, {"kind", "text"}, {"label", "Placa"}},
                                   {{"key", "field2"}, {"kind", "text"}, {"label", "Km"}},
                                   {{"key", "field3"}, {"kind", "phone"}, {"label", "Telefone"}}});
  // Only the order changes here, and the three entries stay valid one by one. The refusal shows
  // that each position is tied to its key: field1 must come first.
  json swapped = fields;
  std::swap(swapped[0], swapped[1]);
  json long_label = fields;
  long_label[0]["label"] = std::string(40, 'L');
  json too_long_label = fields;
  too_long_label[0]["label"] = std::string(41, 'L');
  json blank_label = fields;
  blank_label[1]["label"] = "   ";
  // Braces holding plain strings make a JSON array; they make an object only when each element is
  // itself a pair that starts with a string.
  const json six = {"sale", "cash", "rapid", "order", "orders", "product"};
  const json whatsapp = {{"sale", "a"}, {"order", "b"}, {"quote", "c"}, {"ready", std::string(6000, 'x')}};
  json whatsapp_long = whatsapp;
  whatsapp_long["ready"] = std::string(6001, 'x');
  json whatsapp_extra = whatsapp;
  whatsapp_extra["other"] = "";
  struct Case {
    std::string key;
    json document;
    bool admin;
    std::string expected;
  };
  // The first piece is made a std::string because two character pointers cannot be joined with
  // '+'.
  const std::string note_key = std::string("operation_note:") + id + ":order:" + id;
  // A valid document is often tried again without the administrator flag, so the permission alone
  // causes that refusal. For a customer the credit is checked before the permission: 12.5 without
  // the flag reports the credit. Shortcuts belong to one operator, so op-1 is refused op-2's key
  // even as administrator. The markup limit of 100000 basis points is 1000%, and 100001 is
  // refused. The printer name with a NUL byte is built with its length, 3, since a plain literal
  // would end at "a". A category key without a UUID is refused as a key, before its document
  // matters.
  const std::vector<Case> cases = {
      {"printing", {{"printer_name", ""}}, true, ""},
      {"printing", {{"printer_name", ""}}, false, "Configuração de impressora inválida"},
      {"printing", {{"printer_name", std::string(256, 'p')}}, true, "Configuração de impressora inválida"},
      {"printing", {{"printer_name", "a"}, {"x", 1}}, true, "Configuração de impressora inválida"},
      {"printing", {{"printer_name", std::string("a\0b", 3)}}, true, "Configuração de impressora inválida"},
      {"whatsapp", whatsapp, true, ""},
      {"whatsapp", whatsapp, false, "Somente administrador pode alterar mensagens"},
      {"whatsapp", whatsapp_long, true, "Modelos de WhatsApp inválidos"},
      {"whatsapp", whatsapp_extra, true, "Modelos de WhatsApp inválidos"},
      {"settings", {{"fields", fields}}, true, ""},
      {"settings", {{"fields", fields}}, false, "Somente administrador pode configurar campos"},
      {"settings", {{"fields", swapped}}, true, "Campo personalizado inválido"},
      {"settings", {{"fields", long_label}}, true, ""},
      {"settings", {{"fields", too_long_label}}, true, "Campo personalizado inválido"},
      {"settings", {{"fields", blank_label}}, true, "Campo personalizado inválido"},
      {"settings", {{"fields", json::array({fields[0], fields[1]})}}, true, "Configure exatamente três campos"},
      {note_key, {{"text", std::string(4000, 't')}}, false, ""},
      {note_key, {{"text", std::string(4001, 't')}}, false, "Comentário inválido"},
      {note_key, {{"text", "a"}, {"x", 1}}, false, "Comentário inválido"},
      {std::string("operation_note:") + id + ":Order:" + id, {{"text", ""}}, false, "Vínculo de comentário inválido"},
      {"pricing", {{"markup_basis_points", 100000}, {"reprice_existing", true}}, true, ""},
      {"pricing", {{"markup_basis_points", 1}}, false, "Somente administrador pode alterar markup"},
      {"pricing", {{"markup_basis_points", 1}, {"x", 1}}, true, "Configuração de markup inválida"},
      {"pricing",
       {{"markup_basis_points", 100001}},
       true,
       "Markup deve estar entre 0 e 1.000%, com duas casas decimais"},
      {"store_profile", {{"name", "Loja"}}, true, ""},
      {"store_profile", {{"name", "Loja"}}, false, "Dados da loja inválidos ou sem permissão"},
      {"store_profile", {{"name", "  "}}, true, "Dados da loja inválidos ou sem permissão"},
      {"shortcuts:op-1", {{"shortcuts", six}}, false, ""},
      {"shortcuts:op-2", {{"shortcuts", six}}, true, "Preferência não autorizada"},
      {"shortcuts:op-1",
       {{"shortcuts", {"sale", "sale", "rapid", "order", "orders", "product"}}},
       false,
       "Atalhos inválidos ou repetidos"},
      {"shortcuts:op-1", {{"shortcuts", {"sale", 1, "rapid", "order", "orders", "product"}}}, false, "Atalho inválido"},
      {"shortcuts:op-1", {{"shortcuts", {"sale", "cash", "rapid", "order", "orders"}}}, false, "Escolha seis atalhos"},
      {std::string("category:") + id, {{"name", std::string(180, 'c')}, {"deleted", false}}, true, ""},
      {std::string("brand:") + id,
       {{"name", "Acme"}, {"deleted", false}},
       false,
       "Somente administrador pode alterar cadastros"},
      {std::string("supplier:") + id, {{"name", std::string(181, 'c')}, {"deleted", false}}, true, "Cadastro inválido"},
      {std::string("category:") + id, {{"name", "C"}}, true, "Cadastro inválido"},
      {"category:bebidas", {{"name", "C"}, {"deleted", false}}, true, "Preferência não autorizada"},
      {std::string("customer:") + id, {{"name", "Ana"}, {"phone", ""}, {"active", true}}, true, ""},
      {std::string("customer:") + id,
       {{"name", "Ana"}, {"phone", ""}, {"active", true}, {"credit_cents", 12.5}},
       false,
       "Crédito cadastral inválido"},
      {std::string("customer:") + id,
       {{"name", "Ana"}, {"phone", ""}, {"active", true}},
       false,
       "Somente administrador pode cadastrar clientes"},
      {std::string("customer:") + id,
       {{"name", "Ana"}, {"phone", std::string(41, '1')}, {"active", true}},
       true,
       "Cliente inválido"},
      {"theme", {{"color", "blue"}}, true, "Preferência não autorizada"},
  };
  for (const auto& c : cases) EXPECT_EQ(rule(c.key, c.document, c.admin), c.expected) << c.key << " " << c.document;
}

// The second value of each case is the expected revision. A customer needs only sales.write when
// that revision is 0 and auto_registration is the boolean true; revision 3, the text "true" or an
// array in place of an object all lead to clients.manage. Prefixes are matched with their colon
// and by case: "shortcuts" and "Brand:x" fall through to settings.manage, while "brand:" with
// nothing after it still counts as a brand. `{}` gives a null document, which the other keys must
// tolerate.
TEST(PreferenceRules, PermissionByLeadingBytes) {
  const json automatic = {{"auto_registration", true}};
  const std::vector<std::tuple<std::string, std::int64_t, json, std::string>> cases = {
      {"customer:x", 0, automatic, "sales.write"},
      {"customer:x", 3, automatic, "clients.manage"},
      {"customer:x", 0, {{"auto_registration", "true"}}, "clients.manage"},
      {"customer:x", 0, json::array(), "clients.manage"},
      {"operation_note:x", 0, {}, "sales.edit"},
      {"shortcuts:x", 0, {}, "sales.read"},
      {"shortcuts", 0, {}, "settings.manage"},
      {"brand:", 0, {}, "products.manage"},
      {"Brand:x", 0, {}, "settings.manage"},
      {"supplier:x", 0, {}, "products.manage"},
      {"category:x", 0, {}, "products.manage"},
      {"pricing", 0, {}, "settings.manage"},
  };
  for (const auto& [key, expected, document, permission] : cases) {
    EXPECT_EQ(ux_preferences::key_permission(key, expected, document), permission) << key;
  }
}

// The length is taken before trimming: six spaces and 175 letters make 181 characters and are
// refused, though the letters alone would fit. Blank includes the no-break space. For JSON values
// only null and blank text count as blank; false, 0 and empty containers are real values.
TEST(PreferenceRules, NameAndBlankHelpers) {
  EXPECT_TRUE(ux_preferences::blank_or_over_180_chars(" \t\u00a0"));
  EXPECT_FALSE(ux_preferences::blank_or_over_180_chars(std::string(180, 'a')));
  EXPECT_TRUE(ux_preferences::blank_or_over_180_chars(std::string(181, 'a')));
  EXPECT_TRUE(ux_preferences::blank_or_over_180_chars("      " + std::string(175, 'a')));
  for (const json& blank : {json(nullptr), json("  ")}) EXPECT_TRUE(ux_preferences::is_null_or_blank_value(blank));
  for (const json& other : {json(false), json(0), json::array(), json::object(), json("a")}) {
    EXPECT_FALSE(ux_preferences::is_null_or_blank_value(other)) << other;
  }
}

}  // namespace
}  // namespace vexul::customer_rules_test
