// Input no terminal sends, on every route and every remote procedure of schema public (read from
// pg_proc, so that a new one is tried as soon as its migration exists): wrong types, huge bodies,
// deep nesting, unknown names, forged and expired tokens, another store's ids. Each is answered
// with a 4xx in the error form of its route family, never a 5xx or an internal text, and the server
// goes on serving. Also: a pooled connection whose database ended is never given to a request.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "server_fixture.h"
#include "vexul_cloud/crypto.h"

namespace vexul::cloud_server::testing {
namespace {

constexpr std::size_t body_limit = 64 * 1024;

struct Procedure {
  std::string name;
  std::vector<std::string> parameters;
  std::vector<std::string> types;
  std::string signature() const {
    std::string out = name + "(";
    for (std::size_t i = 0; i < parameters.size(); ++i) out += (i ? "," : "") + parameters[i] + " " + types[i];
    return out + ")";
  }
};

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::size_t begin = 0;
  while (begin <= text.size() && !text.empty()) {
    const auto end = text.find(',', begin);
    out.push_back(text.substr(begin, end - begin));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return out;
}

// What a message of the API may never carry: the database's insides.
std::string internal_text(const std::string& body) {
  for (const char* word : {"vexul_private", "pg_temp", "PL/pgSQL", "CONTEXT:", "SQL statement", "libpq",
                           "server closed", "Internal server error"}) {
    if (body.find(word) != std::string::npos) return word;
  }
  return "";
}

// A member of an answer, null when the answer is no object or lacks it: operator[] of a const
// object reads past its end for a missing name.
json member(const json& body, const char* name) {
  if (!body.is_object()) return nullptr;
  const auto found = body.find(name);
  return found == body.end() ? json() : *found;
}

// A procedure's refusal that is a fault of its SQL reached by input (an undefined column, function
// or table; a query of one row that found none or several; an internal error), whatever its status.
std::string sql_fault(const json& body) {
  static const std::set<std::string> faults = {"42703", "42883", "42P01", "42702", "XX000", "P0002", "P0003", "P0004"};
  const json code = member(body, "code");
  return code.is_string() && faults.count(code) ? code.get<std::string>() : "";
}

// The remote procedures answer in PostgREST's form as the tables do, and never with a fault of
// their SQL.
enum class Family { rpc, rest, auth, functions };

// The error form of each route family: PostgREST's on /rest, the auth service's on /auth, the
// function's own on /functions.
bool in_error_form(Family family, const json& body, int status) {
  if (!body.is_object()) return false;
  switch (family) {
    case Family::rpc:
    case Family::rest:
      return body.size() == 4 && body.contains("details") && body.contains("hint") &&
             member(body, "code").is_string() && member(body, "message").is_string();
    case Family::auth:
      return member(body, "code") == status && member(body, "error_code").is_string() &&
             member(body, "msg").is_string();
    case Family::functions:
      return (member(body, "ok") == false && member(body, "code").is_string() && member(body, "error").is_string()) ||
             (member(body, "code").is_string() && member(body, "message").is_string());
  }
  return false;
}

class BadInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner = front.add_user("dona@loja.test", "senha-certa-123");
    store = front.add_store(owner, "Mercadinho");
    const auto other_owner = front.add_user("outra@loja.test", "senha-certa-456");
    other_store = front.add_store(other_owner, "Outra loja");
    front.db().exec("insert into public.terminals (establishment_id, id) values ($1::uuid, $2::uuid)",
                    {store, terminal});
    token = front.token_of("dona@loja.test", "senha-certa-123");
  }

  std::vector<Procedure> procedures() {
    const auto rows = front.db().exec(
        "select p.proname, coalesce(array_to_string(p.proargnames, ','), ''),"
        " coalesce(array_to_string(array(select format_type(t, null) from unnest(p.proargtypes::oid[]) t), ','), '')"
        " from pg_proc p join pg_namespace n on n.oid = p.pronamespace"
        " where n.nspname = 'public' and p.prokind = 'f' and p.proargmodes is null order by 1, 2");
    std::vector<Procedure> out;
    for (int i = 0; i < rows.size(); ++i)
      out.push_back({rows.text(i, 0), split(rows.text(i, 1)), split(rows.text(i, 2))});
    return out;
  }

  // A value of the parameter's type that the procedure may take: this store, its terminal.
  json fitting(const std::string& name, const std::string& type) const {
    if (type == "uuid") {
      if (name == "_store") return store;
      if (name == "_terminal") return terminal;
      return "5e000000-0000-4000-8000-000000000001";
    }
    if (type == "integer" || type == "bigint" || type == "smallint" || type == "numeric") return 1;
    if (type == "boolean") return true;
    if (type == "jsonb" || type == "json") return json::object();
    if (type.find("timestamp") == 0 || type == "date") return "2026-01-01T00:00:00Z";
    if (type.size() > 2 && type.substr(type.size() - 2) == "[]") return json::array();
    return name.rfind("_after", 0) == 0 ? "" : "x";  // a cursor from the start
  }

  json fitting_arguments(const Procedure& p) const {
    json body = json::object();
    for (std::size_t i = 0; i < p.parameters.size(); ++i) body[p.parameters[i]] = fitting(p.parameters[i], p.types[i]);
    return body;
  }

  // Values of another JSON type, or that no value of the type reads as.
  static std::vector<json> misfits(const std::string& type) {
    json many = json::array();
    for (int i = 0; i < 2000; ++i) many.push_back({{"id", std::to_string(i)}, {"quantity", "1.000"}});
    if (type == "uuid") return {12345, "não-é-um-id", json::object(), json::array({1}), ""};
    if (type == "integer" || type == "bigint" || type == "smallint" || type == "numeric")
      return {"abc", 1.5, json::parse("123456789012345678901234567890"), json::object(), -1, 2147483647};
    if (type == "boolean") return {"talvez", 2, json::array()};
    if (type.find("timestamp") == 0 || type == "date") return {"nunca", 5, "2026-13-45T99:00:00Z"};
    if (type == "jsonb" || type == "json") {
      return {"texto",
              12,
              json::array(),
              nullptr,
              json{{"_items", "x"}, {"_payments", json::object()}, {"document", json::array()}, {"action", 5}},
              json{{"_items", many}, {"items", many}, {"document", {{"items", many}}}},
              json{{"a", {{"b", {{"c", {{"d", json::array({1, "x", nullptr, true})}}}}}}}}};
    }
    return {json::object(), json::array({1, 2}), 1e308, std::string(40000, 'x')};
  }

  // A request that must be refused (or, for a value the procedure may read as a refusal of its
  // own, answered): never a 5xx, never an internal text, a refusal in its family's form.
  void expect_refused_or_answered(const std::string& what, Family family, const Reply& reply,
                                  bool must_refuse = false) {
    SCOPED_TRACE(what + ": " + std::to_string(reply.status) + " " + reply.body.substr(0, 300));
    EXPECT_LT(reply.status, 500);
    EXPECT_EQ(internal_text(reply.body), "");
    if (family == Family::rpc) EXPECT_EQ(sql_fault(reply.json_body()), "");
    if (must_refuse || reply.status >= 400) {
      EXPECT_GE(reply.status, 400);
      EXPECT_TRUE(in_error_form(family, reply.json_body(), reply.status));
    } else {
      EXPECT_FALSE(reply.json_body().is_discarded() && !reply.body.empty());
    }
  }

  void expect_serving() {
    EXPECT_EQ(front.call("GET", "/rest/v1/establishments?select=id&id=eq." + store, token).status, 200);
  }

  Reply rpc(const std::string& name, const std::string& body, const std::string& bearer) {
    httplib::Headers headers;
    if (!bearer.empty()) headers.emplace("Authorization", "Bearer " + bearer);
    return front.request("POST", "/rest/v1/rpc/" + name, body, headers);
  }

  Front front{[](Settings& s) { s.max_body_bytes = body_limit; }};
  std::string owner, store, other_store, token;
  const std::string terminal = "c0000000-0000-4000-8000-000000000001";
};

// The tokens no caller may use: forged, expired, of another role, no token at all where one is needed.
struct BadToken {
  const char* what;
  std::string token;
  int rest_status;
};

std::vector<BadToken> bad_tokens(Front& front, const std::string& good) {
  const auto claims = [&](std::int64_t exp) {
    return json{{"sub", "a0000000-0000-4000-8000-000000000001"},
                {"role", "authenticated"},
                {"aud", "authenticated"},
                {"exp", exp},
                {"iat", front.now() - 7200},
                {"session_id", "5e550000-0000-4000-8000-000000000001"}};
  };
  json service = claims(front.now() + 600);
  service["role"] = "service_role";
  const auto dot = good.find('.');
  return {
      {"forged signature", sign_jwt(claims(front.now() + 600), "um-segredo-que-nao-e-o-do-servidor-123"), 401},
      {"expired", sign_jwt(claims(front.now() - 60), front.state().jwt_secret), 401},
      {"service role", sign_jwt(service, front.state().jwt_secret), 401},
      {"alg none", base64url(R"({"alg":"none","typ":"JWT"})") + good.substr(dot, good.rfind('.') - dot) + ".", 401},
      {"garbage", "nao.e.um-token", 401},
  };
}

TEST_F(BadInputTest, EveryProcedureRefusesBadInputInPostgrestFormAndTheServerKeepsServing) {
  const auto all = procedures();
  ASSERT_GT(all.size(), 20u) << "the migrations' procedures are read from pg_proc";
  const auto tokens = bad_tokens(front, token);
  const std::string huge = R"({"_store":")" + std::string(body_limit, 'x') + R"("})";
  const std::string deep = R"({"_store":)" + std::string(200, '[') + std::string(200, ']') + "}";
  for (const auto& p : all) {
    SCOPED_TRACE(p.signature());
    const json fit = fitting_arguments(p);
    const bool has_store = std::find(p.parameters.begin(), p.parameters.end(), "_store") != p.parameters.end();

    // Another store's id where this store's would be taken: refused as an access, never answered.
    if (has_store) {
      json other = fit;
      other["_store"] = other_store;
      const auto reply = rpc(p.name, other.dump(), token);
      EXPECT_EQ(reply.status, 403) << "another store: " << reply.body;
      expect_refused_or_answered("another store", Family::rpc, reply, true);
    }
    // Each parameter in turn given what its type cannot read, the others fitting.
    for (std::size_t i = 0; i < p.parameters.size(); ++i) {
      for (const auto& misfit : misfits(p.types[i])) {
        json body = fit;
        body[p.parameters[i]] = misfit;
        expect_refused_or_answered(p.parameters[i] + " = " + misfit.dump().substr(0, 60), Family::rpc,
                                   rpc(p.name, body.dump(), token));
      }
    }
    json nulls = json::object();
    for (const auto& name : p.parameters) nulls[name] = nullptr;
    expect_refused_or_answered("every argument null", Family::rpc, rpc(p.name, nulls.dump(), token));

    // Refused before the procedure runs: unknown names, bodies too big or too deep, bad callers.
    json unknown = fit;
    unknown["_nao_existe"] = 1;
    struct Refusal {
      std::string what, name, body, bearer;
      int status;
    };
    std::vector<Refusal> refusals = {
        {"unknown argument", p.name, unknown.dump(), token, 404},
        {"unknown procedure", p.name + "_nao_existe", fit.dump(), token, 404},
        {"not JSON", p.name, "{\"_store\": ", token, 400},
        {"an array, not an object", p.name, "[1, 2]", token, 400},
        {"huge", p.name, huge, token, 413},
        {"deep", p.name, deep, token, 400},
        {"no token", p.name, fit.dump(), "", 401},
    };
    for (const auto& t : tokens) refusals.push_back({t.what, p.name, fit.dump(), t.token, t.rest_status});
    for (const auto& r : refusals) {
      const auto reply = rpc(r.name, r.body, r.bearer);
      EXPECT_EQ(reply.status, r.status) << r.what << ": " << reply.body.substr(0, 300);
      expect_refused_or_answered(r.what, Family::rpc, reply, true);
    }
    expect_serving();
  }
}

TEST_F(BadInputTest, TheTableAuthAndFunctionRoutesRefuseBadInputInTheirOwnForms) {
  const auto tokens = bad_tokens(front, token);
  const std::string huge = R"({"email":")" + std::string(body_limit, 'x') + R"("})";
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    const char* what;
    std::string method, path, body;
    Family family;
    int status;
  };
  std::vector<Case> cases = {
      {"unknown column", "GET", "/rest/v1/establishments?select=senha", "", Family::rest, 400},
      {"unknown filter column", "GET", "/rest/v1/user_roles?segredo=eq.1", "", Family::rest, 400},
      {"id that is no uuid", "GET", "/rest/v1/establishments?id=eq.nao-e-id", "", Family::rest, 400},
      {"unknown operator", "GET", "/rest/v1/establishments?id=like.*", "", Family::rest, 400},
      {"limit not a number", "GET", "/rest/v1/establishments?limit=muitos", "", Family::rest, 400},
      {"negative offset", "GET", "/rest/v1/establishments?offset=-5", "", Family::rest, 400},
      {"unknown table", "GET", "/rest/v1/auth_users", "", Family::rest, 404},
      {"table of another schema", "GET", "/rest/v1/auth.users", "", Family::rest, 404},
      {"name of the wrong type", "POST", "/rest/v1/establishments", R"({"name": {"a": 1}, "owner_id": 5})",
       Family::rest, 400},
      {"unknown member", "POST", "/rest/v1/establishments", R"({"nome": "Loja"})", Family::rest, 400},
      {"another owner's store", "POST", "/rest/v1/establishments",
       R"({"name": "Loja alheia", "owner_id": "a0000000-0000-4000-8000-0000000000ff"})", Family::rest, 403},
      {"rows that are no objects", "POST", "/rest/v1/establishments", "[1, \"x\"]", Family::rest, 400},
      {"huge insert", "POST", "/rest/v1/establishments", huge, Family::rest, 413},
      {"deep insert", "POST", "/rest/v1/establishments", deep, Family::rest, 400},
      {"table by PUT", "PUT", "/rest/v1/establishments", "{}", Family::rest, 405},
      {"procedure by GET", "GET", "/rest/v1/rpc/vexul_document_numbers_page_v1", "", Family::rest, 405},
      {"procedure name no identifier", "POST", "/rest/v1/rpc/x;drop%20table", "{}", Family::rest, 404},
      {"sign-in of wrong types", "POST", "/auth/v1/token?grant_type=password", R"({"email": 1, "password": []})",
       Family::auth, 400},
      {"unknown grant", "POST", "/auth/v1/token?grant_type=magic", "{}", Family::auth, 400},
      {"refresh of wrong type", "POST", "/auth/v1/token?grant_type=refresh_token", R"({"refresh_token": 12})",
       Family::auth, 400},
      {"unknown refresh token", "POST", "/auth/v1/token?grant_type=refresh_token", R"({"refresh_token": "nao-existe"})",
       Family::auth, 400},
      {"sign-up of wrong types", "POST", "/auth/v1/signup", R"({"email": {}, "password": 5})", Family::auth, 400},
      {"huge sign-in", "POST", "/auth/v1/token?grant_type=password", huge, Family::auth, 413},
      {"deep sign-up", "POST", "/auth/v1/signup", deep, Family::auth, 400},
      {"user change of wrong type", "PUT", "/auth/v1/user", R"({"password": 5, "data": "x"})", Family::auth, 400},
      {"unknown logout scope", "POST", "/auth/v1/logout?scope=todos", "", Family::auth, 400},
      {"recovery of wrong type", "POST", "/auth/v1/recover", R"({"email": []})", Family::auth, 400},
      {"verify with a forged link", "POST", "/auth/v1/verify", R"({"type": "recovery", "token": "forjado"})",
       Family::auth, 403},
      {"unknown auth route", "POST", "/auth/v1/admin/users", "{}", Family::auth, 404},
      {"unknown action", "POST", "/functions/v1/operational-users", R"({"action": 5})", Family::functions, 400},
      {"another store's users", "POST", "/functions/v1/operational-users",
       R"({"action": "create", "store": ")" + other_store +
           R"(", "operation": "0e000000-0000-4000-8000-000000000001", "email": "caixa@loja.test",
           "password": "senha-do-caixa-1234", "name": "Caixa"})",
       Family::functions, 403},
      {"huge function body", "POST", "/functions/v1/operational-users", huge, Family::functions, 413},
      {"deep function body", "POST", "/functions/v1/operational-users", deep, Family::functions, 400},
      {"unknown function", "POST", "/functions/v1/nao-existe", "{}", Family::functions, 404},
  };
  for (const auto& c : cases) {
    const auto sent = front.request(c.method, c.path, c.body, {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(sent.status, c.status) << c.what << ": " << sent.body.substr(0, 300);
    expect_refused_or_answered(c.what, c.family, sent, true);
    expect_serving();
  }
  // The bad tokens on each route family that takes one.
  const std::vector<std::tuple<std::string, std::string, Family, int>> guarded = {
      {"GET", "/rest/v1/establishments?select=id", Family::rest, 401},
      {"POST", "/rest/v1/establishments", Family::rest, 401},
      {"GET", "/auth/v1/user", Family::auth, 403},
      {"PUT", "/auth/v1/user", Family::auth, 403},
      {"POST", "/functions/v1/operational-users", Family::functions, 401},
  };
  for (const auto& t : tokens) {
    for (const auto& [method, path, family, status] : guarded) {
      const auto reply = front.request(method, path, method == "GET" ? "" : R"({"name": "Loja"})",
                                       {{"Authorization", "Bearer " + t.token}});
      EXPECT_EQ(reply.status, status) << t.what << " " << method << " " << path << ": " << reply.body;
      expect_refused_or_answered(std::string(t.what) + " " + path, family, reply, true);
    }
  }
  expect_serving();
}

// A database restart (or a backend ended by its administrator) leaves the pool's idle connections
// dead; libpq tells it only at their next statement, which would answer the next requests 503.
TEST_F(BadInputTest, AConnectionWhoseBackendEndedIsNotGivenToTheNextRequest) {
  const std::string call = json{{"_store", store}, {"_kind", "sale"}, {"_after", ""}, {"_limit", 10}}.dump();
  std::vector<std::thread> warm;
  for (int i = 0; i < 4; ++i)
    warm.emplace_back([&] { EXPECT_EQ(rpc("vexul_document_numbers_page_v1", call, token).status, 200); });
  for (auto& t : warm) t.join();
  const auto ended = front.db().exec(
      "select count(*) filter (where pg_terminate_backend(pid, 10000)) from pg_stat_activity"
      " where datname = current_database() and pid <> pg_backend_pid() and backend_type = 'client backend'");
  ASSERT_GE(std::stoi(ended.text(0, 0)), 1) << "the pool held connections to end";
  for (int i = 0; i < 6; ++i) {
    const auto reply = rpc("vexul_document_numbers_page_v1", call, token);
    EXPECT_EQ(reply.status, 200) << i << ": " << reply.body;
  }
}

// Each kept-alive connection holds a request thread while it is open, and each terminal keeps one
// for its whole sync run: with the default settings twenty-odd terminals syncing at once are all
// served, none waiting for another's connection to end (which takes the keep-alive's 5 s).
TEST(ConnectionsAtOnce, TheDefaultThreadsServeTwentyFourKeptAliveConnectionsAtOnce) {
  Front front([](Settings& s) { s.threads = Settings{}.threads; });
  const auto owner = front.add_user("dona@loja.test", "senha-certa-123");
  const auto store = front.add_store(owner, "Mercadinho");
  const auto token = front.token_of("dona@loja.test", "senha-certa-123");
  std::vector<std::unique_ptr<httplib::SSLClient>> terminals;
  for (int i = 0; i < 24; ++i) {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", front.port());
    client->set_ca_cert_path(front.settings().ca_certificate.c_str());
    client->enable_server_certificate_verification(true);
    client->set_keep_alive(true);
    // Under the keep-alive's 5 s: a connection left waiting for a thread fails its handshake.
    client->set_connection_timeout(3, 0);
    client->set_read_timeout(3, 0);
    const auto reply = client->Get("/rest/v1/establishments?select=id",
                                   {{"apikey", front.key()}, {"Authorization", "Bearer " + token}});
    ASSERT_TRUE(reply) << "terminal " << i << " was not served while the others kept their connections";
    EXPECT_EQ(reply->status, 200);
    terminals.push_back(std::move(client));
  }
}

}  // namespace
}  // namespace vexul::cloud_server::testing
