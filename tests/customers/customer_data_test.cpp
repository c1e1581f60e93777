// The customer text rule, aliases, the directory list and its search, and the link of a sale to a
// customer record.

#include "customers/customer_data.h"

#include "access/access_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace vexul::customer_data_test {
namespace {

using customer_data::uppercase_words_except_links;
using document::Document;
using nlohmann::json;
using testing::failure_of;
using testing::store_a;

TEST(UppercaseWordsExceptLinks, Cases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  joão da silva ", "JOÃO DA SILVA"},
      {"rua  das flores", "RUA  DAS FLORES"},
      {"ver https://loja.example/a e ana@loja.com já", "VER https://loja.example/a E ana@loja.com JÁ"},
      {"straße", "STRASSE"},
      {"um\tdois\nTrês", "UM\tDOIS\nTRÊS"},
      {"\u00a0nbsp\u3000", "NBSP"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(uppercase_words_except_links(in), out) << in;
}

class Customers : public testing::StoreFixture {
 protected:
  void SetUp() override {
    bind(store_a);
    db = open();
  }
  void add(const std::string& id, const std::string& name, const std::string& phone = "", bool active = true,
           const std::string& document = "{}") {
    db.prepare(
          "INSERT INTO ux_customers(establishment_id,id,name,phone,active,revision,document) VALUES(?1,?2,?3,?4,"
          "?5,1,?6)")
        .bind_all(store_a, id, name, phone, active, document)
        .run();
  }
  std::string listed(const std::string& term) {
    std::string ids;
    for (const auto& entry : customer_data::list_ux_customers(db, store_a, term)) {
      ids += entry["id"].get<std::string>().back();
    }
    return ids;
  }
  std::string linked(Document d) {
    // Inside the commit's transaction, as the sale's commit calls it.
    const std::string refusal = failure_of([&] {
      sqlite::Transaction transaction(db);
      customer_data::link_sale_customer(db, local_session::LocalSession{store_a, "Loja", testing::operator_1, false, 1},
                                        d, 0);
      transaction.commit();
    });
    return refusal.empty() ? d.customer_id.value_or("-") : refusal;
  }
  std::string text(const std::string& sql) { return sqlite::query_text(db, sql).value_or("<null>"); }
  static std::string id(int n) { return "c0000000-0000-4000-8000-00000000000" + std::to_string(n); }
  static Document sale(const std::string& customer, const std::string& phone = "") {
    Document d;
    d.customer = customer;
    d.custom_fields = {
        {"field1", "Placa", "text", "99"}, {"field2", "Km", "text", ""}, {"field3", "Fone", "phone", phone}};
    return d;
  }
  sqlite::Connection db;
};

TEST_F(Customers, AliasesResolveOneStep) {
  db.exec("INSERT INTO customer_aliases VALUES('" + std::string(store_a) + "','" + id(1) + "','" + id(2) +
          "','11','op'),('" + store_a + "','" + id(2) + "','" + id(3) + "','11','op')");
  EXPECT_EQ(customer_data::resolve_customer_alias(db, store_a, id(1)), id(2));
  EXPECT_EQ(customer_data::resolve_customer_alias(db, store_a, id(4)), id(4));
  EXPECT_EQ(customer_data::resolve_customer_alias(db, testing::store_b, id(1)), id(1));
}

TEST_F(Customers, ListAndSearch) {
  add(id(1), "Ana Souza", "(11) 98765-4321", true, R"({"cpf":"123.456.789-00","city":"Santos"})");
  add(id(2), "Bruno", "", true, R"("texto")");
  add(id(3), "ana inativa", "11 5555", false);
  add(id(4), "José", "", true, R"([1,2])");
  // Name order is byte order: capitals first.
  EXPECT_EQ(listed(std::string(customer_data::all_customers_term)), "1243");
  EXPECT_EQ(listed("__all__"), "");
  EXPECT_EQ(listed(""), "124");
  EXPECT_EQ(listed(" "), "124");
  EXPECT_EQ(listed("ANA"), "1");
  EXPECT_EQ(listed("jose"), "");  // no accent folding
  EXPECT_EQ(listed("(11) 9876"), "1");
  EXPECT_EQ(listed("456"), "1");        // the CPF's digits
  EXPECT_EQ(listed("bruno 789"), "1");  // the digits alone find the CPF; the name test finds nothing

  const auto all = customer_data::list_ux_customers(db, store_a, std::string(customer_data::all_customers_term));
  EXPECT_EQ(all[0], (json{{"id", id(1)},
                          {"name", "Ana Souza"},
                          {"phone", "(11) 98765-4321"},
                          {"revision", 1},
                          {"active", true},
                          {"cpf", "123.456.789-00"},
                          {"city", "Santos"}}));
  EXPECT_EQ(all[1].size(), 5u);  // a document that is no object counts as an empty one
  EXPECT_FALSE(all[3]["active"].get<bool>());
}

// The search lower-cases both sides by the full Unicode mapping (context and all, accents kept)
// and lists in byte order of the name, then the id.
TEST_F(Customers, SearchCaseMappingAndOrder) {
  add(id(1), "ÉLIDA Çardoso", "", true, R"({"cnpj":"11.222.333/0001-81","name":"outro","notes":"\" e\t"})");
  add(id(2), "Zé Ninguém", "(21) 3333-0000", true, R"({"cpf":52998224725,"active":false})");
  add(id(3), "ΟΔΟΣ", "", true);
  add(id(4), "İstanbul", "", true);
  add(id(5), "ana", "", true);
  add(id(7), "Ana", "", true);
  add(id(6), "Ana", "", true);
  add(id(8), "Ána", "", true);
  add(id(9), "Ana Parada", "", false, R"({"active":true})");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"__ALL__", "679258143"},
      {"", "67258143"},
      {"élida", "1"},
      {"ÉLIDA çAR", "1"},
      {"elida", ""},
      {"0001", "1"},        // the CNPJ's digits
      {"11.222.333", "1"},  // the CNPJ as typed
      {"52998", ""},        // a CPF that is no text counts as empty
      {"(21) 3333", "2"},   // by the phone's digits
      {"NINGUÉM", "2"},
      {"ninguem", ""},
      {"οδος", "3"},  // a final capital sigma lowers to the final form
      {"ΟΔΟΣ", "3"},
      {"οδοσ", ""},
      {"İSTANBUL", "4"},  // a dotted capital I lowers to i and a combining dot
      {"ist", ""},
      {"ana", "675"},
      {"ÁNA", "8"},
      {"parada", ""},  // the inactive column wins over the document
  };
  // The answer's text is the compact dump of the list.
  const auto answered_as_listed = [&](const std::string& term) {
    return customer_data::list_ux_customers_text(db, store_a, term) ==
           json(customer_data::list_ux_customers(db, store_a, term))
               .dump(-1, ' ', false, json::error_handler_t::replace);
  };
  for (const auto& [term, ids] : cases) {
    EXPECT_EQ(listed(term), ids) << term;
    EXPECT_TRUE(answered_as_listed(term)) << term;
  }
  {
    // A transaction that wrote reads its rows afresh: the same answers.
    sqlite::Transaction writing(db);
    db.exec("UPDATE ux_customers SET revision=revision");
    for (const auto& [term, ids] : cases) {
      EXPECT_EQ(listed(term), ids) << "read afresh: " << term;
      EXPECT_TRUE(answered_as_listed(term)) << "read afresh: " << term;
    }
  }
  const auto elida = customer_data::list_ux_customers(db, store_a, "élida");
  ASSERT_EQ(elida.size(), 1u);
  EXPECT_EQ(elida[0]["name"], "ÉLIDA Çardoso") << "the column replaces the document's name";
  const auto ze = customer_data::list_ux_customers(db, store_a, "(21)");
  ASSERT_EQ(ze.size(), 1u);
  EXPECT_EQ(ze[0]["active"], true) << "the column replaces the document's flag";
  EXPECT_EQ(ze[0]["cpf"], 52998224725) << "other members as stored";
}

// The directory kept between searches on a connection never outlives a write, whichever way it
// came: this connection's own (committed, rolled back, to a savepoint), another connection's.
TEST_F(Customers, SearchesSeeEveryWrite) {
  add(id(1), "Ana", "", true, R"({"cpf":"11144477735"})");
  add(id(2), "Bruno", "", true);
  auto other = open();
  const auto write_here = [&](const std::string& sql) { db.exec(sql); };
  const auto write_there = [&](const std::string& sql) { other.exec(sql); };
  const auto rolled_back = [&](const std::string& sql) {
    sqlite::Transaction transaction(db);
    db.exec(sql);
    EXPECT_EQ(listed("__ALL__"), "") << "its own write, seen inside: " << sql;
  };
  const auto rolled_back_to_savepoint = [&](const std::string& sql) {
    sqlite::Transaction transaction(db);
    {
      sqlite::Savepoint savepoint(db, "edit");
      db.exec(sql);
      EXPECT_EQ(listed("__ALL__"), "") << "its own write, seen inside: " << sql;
    }
    transaction.commit();
  };
  const auto committed = [&](const std::string& sql) {
    sqlite::Transaction transaction(db);
    db.exec(sql);
    transaction.commit();
  };
  struct Case {
    const char* name;
    std::function<void(const std::string&)> write;
    std::string sql, after_all, term, after_term;
  };
  const std::vector<Case> cases = {
      {"renamed here", write_here, "UPDATE ux_customers SET name='Zeca' WHERE id LIKE '%1'", "21", "zeca", "1"},
      {"renamed there", write_there, "UPDATE ux_customers SET name='Zeca B' WHERE id LIKE '%2'", "12", "zeca", "12"},
      {"CPF set here", write_here, "UPDATE ux_customers SET document='{\"cpf\":\"52998224725\"}' WHERE id LIKE '%2'",
       "12", "52998", "2"},
      {"CPF dropped there", write_there, "UPDATE ux_customers SET document='{}' WHERE id LIKE '%1'", "12", "111444",
       ""},
      {"deactivated there", write_there, "UPDATE ux_customers SET active=0 WHERE id LIKE '%2'", "12", "zeca", "1"},
      {"rolled back", rolled_back, "DELETE FROM ux_customers", "12", "zeca", "1"},
      {"rolled back to a savepoint", rolled_back_to_savepoint, "DELETE FROM ux_customers", "12", "zeca", "1"},
      {"deleted there", write_there, "DELETE FROM ux_customers WHERE id LIKE '%1'", "2", "zeca", ""},
      {"added here", write_here,
       "INSERT INTO ux_customers(establishment_id,id,name,phone,document) SELECT establishment_id,"
       "replace(id,'2','3'),'Zeca C','(31) 2222-1111','{\"cnpj\":\"11222333000181\"}' FROM ux_customers",
       "23", "0001", "3"},
      {"revised there", write_there, "UPDATE ux_customers SET revision=7 WHERE id LIKE '%3'", "23", "zeca", "3"},
      {"a phone committed here", committed, "UPDATE ux_customers SET phone='(41) 5555-0000' WHERE id LIKE '%3'", "23",
       "4155", "3"},
  };
  for (const auto& c : cases) {
    // Both searches read and keep the directory before the write.
    listed("__ALL__");
    listed(c.term);
    c.write(c.sql);
    EXPECT_EQ(listed("__ALL__"), c.after_all) << c.name;
    EXPECT_EQ(listed(c.term), c.after_term) << c.name;
  }
  const auto revised = customer_data::list_ux_customers(db, store_a, "zeca c");
  ASSERT_EQ(revised.size(), 1u);
  EXPECT_EQ(revised[0]["revision"], 7) << "a revision alone changed";
}

TEST_F(Customers, LinkingASaleToItsCustomer) {
  add(id(1), "MARIA LUZ", "(11) 3333-4444", false);
  add(id(2), "Maria Luz", "11 3333 4444", true);
  add(id(3), "Pedro", "21999998888", true);
  add(id(4), "Joana", "", true);
  add(id(5), "joana", "", true);
  add(id(6), "Carla", "", false);
  db.exec("INSERT INTO customer_aliases VALUES('" + std::string(store_a) + "','" + id(9) + "','" + id(3) +
          "','21999998888','op')");

  Document chosen = sale("qualquer");
  chosen.customer_id = id(9);
  EXPECT_EQ(linked(chosen), id(3));
  chosen.customer_id = id(8);  // no such customer: left for the validation to refuse
  EXPECT_EQ(linked(chosen), id(8));
  EXPECT_EQ(linked(sale("  ")), "-");
  EXPECT_EQ(linked(sale("alguém", "(21) 99999-8888")), id(3));
  // The first customer with the phone decides, and it is inactive.
  EXPECT_EQ(linked(sale("maria", "1133334444")), "Cliente inativo. Reative o cadastro antes de vincular.");
  EXPECT_EQ(linked(sale("pedro")), id(3));
  EXPECT_EQ(linked(sale("joana")), "-");  // two active customers of that name
  EXPECT_EQ(linked(sale("carla")), "-");  // an inactive one is never linked by name
  // Ten or eleven digits, not all zeros, register a new customer; other phones link nobody, and
  // the name is never tried once a phone is typed.
  EXPECT_EQ(linked(sale("Pedro", "00000000000")), "-");
  EXPECT_EQ(linked(sale("Pedro", "2222 1111")), "-");
  EXPECT_EQ(linked(sale("Pedro", "011 2222 11110")), "-");
  EXPECT_EQ(linked(sale("Pedro", "(11) 2222-1111")), customer_data::auto_customer_id(store_a, "1122221111"));
  EXPECT_EQ(linked(sale("pedro")), "-") << "the registered PEDRO makes the name ambiguous";
}

TEST_F(Customers, APhoneTypedAtTheSaleRegistersItsCustomerOnce) {
  const std::string customer = linked(sale("  joão   silva ", "(21) 98888-7777"));
  ASSERT_EQ(customer, customer_data::auto_customer_id(store_a, "21988887777"));
  const std::string key = "customer:" + customer;
  EXPECT_EQ(text("SELECT name||'|'||phone||'|'||active||'|'||revision FROM ux_customers WHERE id='" + customer + "'"),
            "JOÃO   SILVA|21988887777|1|1");
  const json document = json::parse(text("SELECT document FROM ux_preferences WHERE pref_key='" + key + "'"));
  EXPECT_EQ(document["auto_registration"], true);
  EXPECT_EQ(document["person_type"], "PF");
  EXPECT_EQ(document["created_at"], "1970-01-01T00:00:00.000Z");
  const std::string terminal = terminal_queries::read_installation_id(db);
  EXPECT_EQ(text("SELECT operation||'|'||expected_revision FROM ux_outbox WHERE pref_key='" + key + "'"),
            customer_data::auto_customer_operation(store_a, terminal, customer) + "|0");

  // The next sale with that phone links the registered customer and queues nothing more.
  EXPECT_EQ(linked(sale("outro nome", "21 98888 7777")), customer);
  EXPECT_EQ(text("SELECT count(*)||'' FROM ux_outbox"), "1");
}

// The same vectors are checked by the interface's tests.
TEST(AutoCustomerIds, MatchTheSharedVectors) {
  std::ifstream file(std::string(VEXUL_SOURCE_DIR) + "/tests/customers/auto_customer_vectors.json");
  ASSERT_TRUE(file);
  const json vectors = json::parse(file)["auto_customers"];
  ASSERT_FALSE(vectors.empty());
  for (const auto& v : vectors) {
    const std::string store = v["store"];
    EXPECT_EQ(customer_data::auto_customer_id(store, v["digits"].get<std::string>()), v["customer"]) << v;
    EXPECT_EQ(customer_data::auto_customer_operation(store, v["terminal"].get<std::string>(),
                                                     v["customer"].get<std::string>()),
              v["operation"])
        << v;
  }
}

}  // namespace
}  // namespace vexul::customer_data_test
