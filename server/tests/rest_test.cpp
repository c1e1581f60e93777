// The REST routes: a function called by its argument names, its errors in PostgREST's form, the
// two tables with their filters and single-object answers, row security, and input that must be
// refused while the server keeps serving.

#include <gtest/gtest.h>

#include "server_fixture.h"
#include "vexul_cloud/crypto.h"

namespace vexul::cloud_server::testing {
namespace {

// Functions of the test's own database, in the form of the remote procedures.
void add_test_functions(Front& front) {
  // These functions give the tests one cause for each kind of answer. The two t_echo overloads
  // differ in argument names, so the names alone must pick one. t_flaky(false) raises on its first
  // try, when nextval gives 1; the rollback leaves the sequence alone, so the second try draws 2
  // and returns it. t_refuse has its execute right taken from public as well as anon, because
  // PostgreSQL grants new functions to public by default and anon would otherwise still reach it.
  front.db().exec_script(R"sql(
    create function public.t_echo(_n integer, _text text default 'padrão', _doc jsonb default null)
    returns jsonb language sql as $$ select jsonb_build_object('n', _n, 'text', _text, 'doc', _doc) $$;
    create function public.t_echo(_store uuid) returns jsonb language sql as $$ select to_jsonb(_store) $$;
    create function public.t_refuse(_kind text) returns jsonb language plpgsql as $$
    begin
      if _kind = 'p0001' then
        raise exception using errcode = 'P0001', message = 'store_closed', detail = 'a detail', hint = 'a hint';
      elsif _kind = 'unique' then
        raise exception using errcode = '23505', message = 'duplicate';
      elsif _kind = 'denied' then
        raise exception using errcode = '42501', message = 'permission denied';
      end if;
      return '{}';
    end $$;
    create function public.t_member(_store uuid) returns jsonb language plpgsql security definer
    set search_path = public, pg_temp as $$
    begin
      perform vexul_private.require_member(_store);
      return jsonb_build_object('store', _store, 'name', (select name from public.establishments where id = _store));
    end $$;
    create sequence public.t_tries;
    create function public.t_flaky(_always boolean) returns jsonb language plpgsql as $$
    begin
      -- A sequence is outside the transaction: the second try sees the first one's count.
      if _always or nextval('public.t_tries') = 1 then
        raise exception using errcode = '40001', message = 'could not serialize access';
      end if;
      return to_jsonb(currval('public.t_tries'));
    end $$;
    create function public.t_rows() returns setof integer language sql as $$ select generate_series(1, 3) $$;
    -- Its unique check waits for the commit: a second row of the same number fails only there.
    create table public.t_kept (n integer, constraint t_kept_once unique (n) deferrable initially deferred);
    create function public.t_keep(_n integer, _twice boolean) returns jsonb language sql as $$
      insert into public.t_kept select _n from generate_series(1, case when _twice then 2 else 1 end);
      select to_jsonb(_n) $$;
    grant execute on function public.t_echo(integer, text, jsonb), public.t_echo(uuid), public.t_refuse(text),
      public.t_member(uuid), public.t_rows(), public.t_flaky(boolean), public.t_keep(integer, boolean) to authenticated;
    grant insert, select on public.t_kept to authenticated;
    grant usage on sequence public.t_tries to authenticated;
    revoke execute on function public.t_refuse(text) from public, anon;
  )sql");
}

// Each test builds its own Front and so starts from a new database; rows, functions and sequence
// counts do not carry over from one test to the next.
class RestTest : public ::testing::Test {
 protected:
  // The order matters: the store needs its owner's id, and the token needs the account to exist.
  void SetUp() override {
    add_test_functions(front);
    owner = front.add_user("dona@loja.test", "senha-certa-123");
    store = front.add_store(owner, "Mercadinho");
    token = front.token_of("dona@loja.test", "senha-certa-123");
  }
  // The body is raw text rather than json so that malformed input can be sent as it is. A default
  // argument cannot read the member `token`, so the word "use-owner" stands in for it; an empty
  // `as` sends no Authorization header, which makes the call anonymous.
  Reply rpc(const std::string& name, const std::string& body, const std::string& as = "use-owner") {
    httplib::Headers headers;
    const std::string bearer = as == "use-owner" ? token : as;
    if (!bearer.empty()) headers.emplace("Authorization", "Bearer " + bearer);
    return front.request("POST", "/rest/v1/rpc/" + name, body, headers);
  }
  Front front;
  std::string owner, store, token;
};

// Choosing the overload comes before converting the values: a name that fits no overload is 404,
// while a fitting name with a bad value is 400 with PostgreSQL's own code.
TEST_F(RestTest, AFunctionIsChosenByItsArgumentNamesAndAnswersItsValue) {
  struct Case {
    const char* body;
    int status;
    const char* answer;  // JSON, or the error code
  };
  // {"_n":1} fits the first overload because _text and _doc have defaults, which then show up as
  // "padrão" and null. Adding _other fits neither overload, and leaving out _n fails because it
  // has no default. 99999999999 is a valid number but lies above the integer limit of 2147483647,
  // hence 22003 rather than 22P02. The last three bodies are cut short or are not an object, so
  // they hold no named arguments at all.
  const Case cases[] = {
      {R"({"_n":1})", 200, R"({"n":1,"text":"padrão","doc":null})"},
      {R"({"_n":2,"_text":"x","_doc":{"a":[1,2]}})", 200, R"({"n":2,"text":"x","doc":{"a":[1,2]}})"},
      {R"({"_store":"6f9619ff-8b86-d011-b42d-00c04fc964ff"})", 200, R"("6f9619ff-8b86-d011-b42d-00c04fc964ff")"},
      {R"({"_n":1,"_other":2})", 404, "PGRST202"},
      {R"({"_text":"sem n"})", 404, "PGRST202"},
      {R"({"_n":"abc"})", 400, "22P02"},
      {R"({"_n":99999999999})", 400, "22003"},
      {R"({"_store":"not-a-uuid"})", 400, "22P02"},
      {R"({"_n":1)", 400, "PGRST102"},
      {R"([{"_n":1}])", 400, "PGRST102"},
      {R"("text")", 400, "PGRST102"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto reply = rpc("t_echo", c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 200) {
      EXPECT_EQ(reply.json_body(), json::parse(c.answer));
    } else {
      const json body = reply.json_body();
      EXPECT_EQ(body["code"], c.answer);
      // Only the presence of these members is checked, since details and hint may be null; a
      // client can then read all four without testing for them first.
      for (const char* member : {"message", "details", "hint"}) EXPECT_TRUE(body.contains(member)) << member;
    }
  }
  // A set-returning function answers with an array of its values. An empty body counts as a call
  // without arguments, the same as {}.
  EXPECT_EQ(rpc("t_rows", "").json_body(), json::parse("[1,2,3]"));
  EXPECT_EQ(rpc("t_rows", "{}").json_body(), json::parse("[1,2,3]"));
}

TEST_F(RestTest, NamesOutsideTheCatalogueAreNeverRun) {
  // T_ECHO would reach t_echo if the name were put unquoted into SQL, which folds case, and
  // t_echo%20 decodes to a name with a trailing space. pg_sleep does exist, but in pg_catalog
  // rather than public. All get the same 404 as a name that exists nowhere.
  for (const char* name : {"T_ECHO", "t_echo;drop", "t-echo", "pg_sleep", "nope", "1abc", "t_echo%20"}) {
    SCOPED_TRACE(name);
    auto reply = rpc(name, R"({"_n":1})");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.json_body()["code"], "PGRST202");
  }
  // A function made after the first lookup is found: a miss reads the catalogue again.
  EXPECT_EQ(rpc("t_late", "{}").status, 404);
  // The call just before has already missed this name, so a server that kept its first reading of
  // the catalogue would go on answering 404 here.
  front.db().exec_script(
      "create function public.t_late() returns jsonb language sql as $$ select '7'::jsonb $$;"
      "grant execute on function public.t_late() to authenticated");
  EXPECT_EQ(rpc("t_late", "{}").json_body(), 7);
}

TEST_F(RestTest, DatabaseErrorsAnswerInPostgrestFormWithItsStatus) {
  struct Case {
    const char* kind;
    std::string as;
    int status;
    const char* code;
  };
  // The same SQLSTATE 42501 becomes 403 for a signed-in caller and 401 for an anonymous one. The
  // kind "fine" raises nothing inside t_refuse, so its error can only come from the missing
  // execute right.
  const Case cases[] = {
      {"p0001", token, 400, "P0001"},
      {"unique", token, 409, "23505"},
      {"denied", token, 403, "42501"},
      {"fine", "", 401, "42501"},  // anon may not run it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto reply = rpc("t_refuse", json{{"_kind", c.kind}}.dump(), c.as);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.json_body()["code"], c.code);
  }
  // A serialization failure is tried once more; a second one is answered 409.
  EXPECT_EQ(rpc("t_flaky", R"({"_always":false})").json_body(), 2);
  // With _always true the retry raises 40001 as well, so the error reaches the caller instead of
  // causing a third try.
  auto conflict = rpc("t_flaky", R"({"_always":true})");
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(conflict.json_body()["code"], "40001");
  // PostgreSQL's DETAIL field is answered under the plural name "details"; comparing the whole
  // object also proves that no further member is added.
  auto p0001 = rpc("t_refuse", R"({"_kind":"p0001"})").json_body();
  EXPECT_EQ(p0001, (json{{"code", "P0001"}, {"message", "store_closed"}, {"details", "a detail"}, {"hint", "a hint"}}));
}

TEST_F(RestTest, AFunctionIsAnsweredOnlyOnceItsWorkIsCommitted) {
  // A commit that fails is the call's error, never its value, and the next calls are served.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // With _twice the same number is inserted two times. The deferred constraint lets the function
    // finish and compute its value, and 23505 comes up only at the commit, so an answer sent
    // before the commit would wrongly be a 200.
    auto refused = rpc("t_keep", json{{"_n", 10 + round}, {"_twice", true}}.dump());
    EXPECT_EQ(refused.status, 409) << refused.body;
    EXPECT_EQ(refused.json_body()["code"], "23505");
    // Following the failed commit with a good call and then with an ordinary error shows that a
    // connection is usable again after either kind of failure. Three rounds make it likelier that
    // a connection left in a bad state is used again.
    EXPECT_EQ(rpc("t_keep", json{{"_n", round}, {"_twice", false}}.dump()).json_body(), round);
    EXPECT_EQ(rpc("t_refuse", R"({"_kind":"p0001"})").status, 400);
  }
  // The refused calls used 10, 11 and 12. Their absence shows that both rows were rolled back, not
  // just the second one.
  auto kept = front.db().exec("select coalesce(string_agg(n::text, ',' order by n), '') from public.t_kept");
  EXPECT_EQ(kept.text(0, 0), "0,1,2");
}

TEST_F(RestTest, AnotherUsersStoreIsRefusedAndOneOwnIsAnswered) {
  front.add_user("outro@loja.test", "senha-certa-123");
  const std::string other = front.token_of("outro@loja.test", "senha-certa-123");
  const std::string body = json{{"_store", store}}.dump();
  EXPECT_EQ(rpc("t_member", body).json_body()["name"], "Mercadinho");
  // The other account has a valid token and may execute t_member, so the refusal comes from
  // require_member inside the function, which runs before the store's name is read.
  auto refused = rpc("t_member", body, other);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.json_body()["code"], "42501");
  EXPECT_EQ(rpc("t_member", body, "").status, 401);
  // The table reads see the caller's rows only.
  auto names = front.call("GET", "/rest/v1/establishments?select=name&id=eq." + store, other);
  // Row security hides rows instead of raising an error, so asking for the exact id of someone
  // else's store gives an empty list rather than a 403.
  EXPECT_EQ(names.json_body(), json::array());
  auto roles = front.call("GET", "/rest/v1/user_roles?select=establishment_id,role", other);
  EXPECT_EQ(roles.json_body(), json::array());
}

TEST_F(RestTest, TableReadsTakeTheirColumnsFiltersAndSingleObjectAnswers) {
  // This media type asks for the row itself instead of an array around it, and so requires that
  // the read finds exactly one row.
  const std::string object = "application/vnd.pgrst.object+json";
  struct Case {
    std::string path;
    std::string accept;
    int status;
    json answer;  // the body, or {"code": ...} for an error
  };
  // The same missing row is an empty array for a plain read but 406 when a single object is asked
  // for. Unknown columns get PostgreSQL's 42703 both in select and as a filter, while an operator
  // or limit that is not accepted gets PGRST100. Tables other than the two served are 404, whether
  // or not they exist in the database.
  const std::vector<Case> cases = {
      {"/rest/v1/user_roles?select=establishment_id,role&user_id=eq." + owner, "", 200,
       json::array({{{"establishment_id", store}, {"role", "admin"}}})},
      {"/rest/v1/establishments?select=name&id=eq." + store, object, 200, {{"name", "Mercadinho"}}},
      {"/rest/v1/establishments?select=id,name,owner_id&owner_id=eq." + owner + "&limit=1", "", 200,
       json::array({{{"id", store}, {"name", "Mercadinho"}, {"owner_id", owner}}})},
      {"/rest/v1/user_roles?select=role&establishment_id=eq." + store + "&user_id=eq." + owner,
       object,
       200,
       {{"role", "admin"}}},
      {"/rest/v1/establishments?select=name&id=eq.6f9619ff-8b86-d011-b42d-00c04fc964ff",
       object,
       406,
       {{"code", "PGRST116"}, {"details", "The result contains 0 rows"}}},
      {"/rest/v1/establishments?select=name&id=eq.not-a-uuid", "", 400, {{"code", "22P02"}}},
      {"/rest/v1/establishments?select=name,secret", "", 400, {{"code", "42703"}}},
      {"/rest/v1/establishments?select=name&nope=eq.1", "", 400, {{"code", "42703"}}},
      {"/rest/v1/establishments?select=name&name=like.M*", "", 400, {{"code", "PGRST100"}}},
      {"/rest/v1/establishments?select=name&limit=-1", "", 400, {{"code", "PGRST100"}}},
      {"/rest/v1/terminals?select=id", "", 404, {{"code", "PGRST205"}}},
      {"/rest/v1/pg_authid?select=rolpassword", "", 404, {{"code", "PGRST205"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    httplib::Headers headers;
    if (!c.accept.empty()) headers.emplace("Accept", c.accept);
    auto reply = front.call("GET", c.path, token, nullptr, headers);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 200) {
      EXPECT_EQ(reply.json_body(), c.answer);
    } else {
      // For errors only the members listed in the case are compared, which leaves the wording of
      // the message free.
      for (const auto& [key, value] : c.answer.items()) EXPECT_EQ(reply.json_body()[key], value) << key;
    }
  }
  // Two rows asked as one object are refused too.
  const std::string second = front.add_store(owner, "Filial");
  // SetUp registered one store and "Filial" is the second, so the owner filter matches two rows,
  // one too many for a single object.
  auto two = front.call("GET", "/rest/v1/establishments?select=name&owner_id=eq." + owner, token, nullptr,
                        {{"Accept", object}});
  EXPECT_EQ(two.status, 406);
  EXPECT_EQ(two.json_body()["details"], "The result contains 2 rows");
  // Accept-Profile selects the schema to read from; asking for the private one is refused even
  // though the table name in the path is a served one.
  auto other_schema =
      front.call("GET", "/rest/v1/establishments?select=name", token, nullptr, {{"Accept-Profile", "vexul_private"}});
  EXPECT_EQ(other_schema.status, 406);
}

// What the client library sends for its reads: `order`, `limit` and `offset`, `Prefer: count=exact`
// (the total in Content-Range, 206 for a part), HEAD; what is not served is refused in PostgREST's
// form, naming it.
TEST_F(RestTest, TableReadsAnswerTheClientLibrarysOrderCountAndHead) {
  // Together with SetUp's "Mercadinho" the owner now has three stores, the total that the ranges
  // below count to. They are not added in alphabetical order, so a correct order has to come from
  // the query.
  front.add_store(owner, "Filial");
  front.add_store(owner, "Atacado");
  const std::string mine = "/rest/v1/establishments?select=name&owner_id=eq." + owner;
  // Builds the expected rows in the order given. JSON arrays compare element by element, so this
  // checks the sorting as well as the content.
  const auto names = [](std::initializer_list<const char*> list) {
    json out = json::array();
    for (const char* name : list) out.push_back({{"name", name}});
    return out;
  };
  struct Case {
    std::string method, query;
    bool count;
    int status;
    std::string range;  // the Content-Range, or the error's code
    json body;          // the rows; for an error, what its details or hint must name
  };
  const std::vector<Case> cases = {
      {"GET", "&order=name.asc", false, 200, "0-2/*", names({"Atacado", "Filial", "Mercadinho"})},
      {"GET", "&order=name.desc.nullslast", true, 200, "0-2/3", names({"Mercadinho", "Filial", "Atacado"})},
      {"GET", "&order=name", false, 200, "0-2/*", names({"Atacado", "Filial", "Mercadinho"})},
      {"GET", "&order=name.desc&limit=1&offset=1", true, 206, "1-1/3", names({"Filial"})},
      {"GET", "&order=name.asc&offset=2", false, 200, "2-2/*", names({"Mercadinho"})},
      {"GET", "&name=eq.Nenhuma", true, 200, "*/0", json::array()},
      {"HEAD", "", true, 200, "0-2/3", nullptr},
      {"HEAD", "&limit=2", true, 206, "0-1/3", nullptr},
      {"GET", "&offset=5", true, 416, "PGRST103", "only 3 rows"},
      {"GET", "&order=segredo.asc", false, 400, "42703", nullptr},
      {"GET", "&order=name.sideways", false, 400, "PGRST100", "asc or desc"},
      {"GET", "&order=name->x.asc", false, 400, "PGRST100", "columns of the table"},
      {"GET", "&or=(name.eq.Filial,name.eq.Atacado)", false, 400, "PGRST100", "or, and"},
      {"GET", "&user_roles.order=role.asc", false, 400, "PGRST108", "user_roles"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.query + (c.count ? " count=exact" : ""));
    httplib::Headers headers;
    if (c.count) headers.emplace("Prefer", "count=exact");
    const auto reply = front.call(c.method, mine + c.query, token, nullptr, headers);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // PostgreSQL would report a missing column of this name if the `order` parameter were passed
    // on as a column filter.
    EXPECT_EQ(reply.body.find("order does not exist"), std::string::npos) << reply.body;
    if (c.status < 300) {
      EXPECT_EQ(reply.header("Content-Range"), c.range);
      // HEAD must give the same status and range as the matching GET, but without the rows.
      if (c.method == "HEAD") {
        EXPECT_TRUE(reply.body.empty());
      } else {
        EXPECT_EQ(reply.json_body(), c.body);
      }
      continue;
    }
    const json error = reply.json_body();
    EXPECT_EQ(error["code"], c.range);
    EXPECT_TRUE(error.contains("message") && error.contains("details") && error.contains("hint")) << error;
    // The text may stand in any of the three members, so they are searched together. A null body
    // in the case means that the code alone is checked.
    if (c.body.is_string()) {
      const std::string named = error["details"].dump() + error["hint"].dump() + error["message"].dump();
      EXPECT_NE(named.find(c.body.get<std::string>()), std::string::npos) << error;
    }
  }
  // Row security still decides what is counted: another user counts none of them.
  front.add_user("outra@loja.test", "senha-certa-123");
  const auto other =
      front.call("HEAD", "/rest/v1/establishments?select=*", front.token_of("outra@loja.test", "senha-certa-123"),
                 nullptr, {{"Prefer", "count=exact"}});
  EXPECT_EQ(other.header("Content-Range"), "*/0");
}

TEST_F(RestTest, AStoreIsRegisteredOnlyForItsCaller) {
  const std::string id = random_uuid();
  const json row = {{"id", id}, {"name", "Nova loja"}, {"owner_id", owner}};
  // The client picks the id itself, so it can find the new store afterwards although
  // return=minimal gives back nothing.
  auto minimal = front.call("POST", "/rest/v1/establishments", token, row, {{"Prefer", "return=minimal"}});
  EXPECT_EQ(minimal.status, 201);
  EXPECT_EQ(minimal.body, "");
  // Its owner became its administrator in the same transaction.
  auto link = front.call("GET", "/rest/v1/user_roles?select=role&establishment_id=eq." + id, token, nullptr,
                         {{"Accept", "application/vnd.pgrst.object+json"}});
  EXPECT_EQ(link.json_body(), (json{{"role", "admin"}}));
  // Repeating the same id breaks the table's uniqueness; the second insert is reported as a
  // conflict and does not replace the first row.
  auto again = front.call("POST", "/rest/v1/establishments", token, row);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.json_body()["code"], "23505");
  const std::string third = random_uuid();
  // return=representation answers the inserted row, cut down to the columns in select: owner_id
  // was sent but must not appear.
  auto shown =
      front.call("POST", "/rest/v1/establishments?select=id,name", token,
                 json{{"id", third}, {"name", "Terceira"}, {"owner_id", owner}}, {{"Prefer", "return=representation"}});
  EXPECT_EQ(shown.status, 201);
  EXPECT_EQ(shown.json_body(), json::array({{{"id", third}, {"name", "Terceira"}}}));
  struct Case {
    const char* what;
    json body;
    std::string as;
    int status;
    const char* code;
  };
  // This is a real account, so the refusal of the first case below cannot be put down to an owner
  // id that does not exist.
  const std::string someone = front.add_user("alguem@loja.test", "senha-certa-123");
  // Each row breaks one rule and keeps the rest valid, so the code shows which check answered. The
  // blank name gets as far as the table's check constraint (23514), whereas the extra column x is
  // refused with PostgREST's own PGRST204.
  const std::vector<Case> cases = {
      {"for another owner", {{"id", random_uuid()}, {"name", "Alheia"}, {"owner_id", someone}}, token, 403, "42501"},
      {"anonymous", {{"id", random_uuid()}, {"name", "Anônima"}, {"owner_id", owner}}, "", 401, "42501"},
      {"unknown column", {{"id", random_uuid()}, {"name", "X"}, {"owner_id", owner}, {"x", 1}}, token, 400, "PGRST204"},
      {"blank name", {{"id", random_uuid()}, {"name", " "}, {"owner_id", owner}}, token, 400, "23514"},
      {"wrong type", {{"id", 5}, {"name", "X"}, {"owner_id", owner}}, token, 400, "22P02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto reply = front.call("POST", "/rest/v1/establishments", c.as, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.json_body()["code"], c.code);
  }
  // Roles can be read but not inserted over REST, not even by the store's administrator; the
  // method is refused for the whole table, whatever the row holds.
  EXPECT_EQ(front
                .call("POST", "/rest/v1/user_roles", token,
                      json{{"user_id", owner}, {"establishment_id", store}, {"role", "admin"}})
                .status,
            405);
}

TEST_F(RestTest, HugeDeepAndMalformedBodiesAreRefusedAndTheServerKeepsServing) {
  // This is well-formed JSON of about 200 kB, below the fixture's body limit of 1 MiB, so its 400
  // comes from the nesting and not from the size. A parser that recursed once per level could run
  // out of stack on it.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string deep_object = R"({"_n":1,"_doc":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
  // Two MiB of text passes the fixture's 1 MiB limit, so this otherwise valid call is answered
  // 413.
  const std::string huge = R"({"_n":1,"_text":")" + std::string(2 * 1024 * 1024, 'x') + R"("})";
  struct Case {
    const char* what;
    std::string path;
    std::string body;
    int status;
  };
  // The deep body goes to the sign-in, insert and function routes as well as to rpc, because each
  // of them takes a JSON body from the client.
  const std::vector<Case> cases = {
      {"deep array", "/rest/v1/rpc/t_echo", deep, 400},
      {"deep argument", "/rest/v1/rpc/t_echo", deep_object, 400},
      {"huge", "/rest/v1/rpc/t_echo", huge, 413},
      {"not UTF-8", "/rest/v1/rpc/t_echo", "{\"_n\":1,\"_text\":\"\xff\xfe\"}", 400},
      {"deep sign-in", "/auth/v1/token?grant_type=password", deep, 400},
      {"deep insert", "/rest/v1/establishments", deep, 400},
      {"deep function", "/functions/v1/operational-users", deep, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto reply = front.request("POST", c.path, c.body, {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(reply.status, c.status) << reply.body.substr(0, 200);
    // A normal call after each bad body shows that the server process and its workers outlived it.
    EXPECT_EQ(rpc("t_echo", R"({"_n":5})").json_body()["n"], 5);
  }
}

}  // namespace
}  // namespace vexul::cloud_server::testing
