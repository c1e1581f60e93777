// Least privilege: the front's pool logs in as a role with no rights of its own that can only
// become the API roles, so a request that reset its role, or ran a statement no procedure runs,
// would gain nothing; and nothing the migrations made is owned by a superuser, on a new cluster
// and on one migrated before the hand-over existed.

#include <gtest/gtest.h>

#include "server_fixture.h"
#include "vexul_cloud/migrate.h"

namespace vexul::cloud_server::testing {
namespace {

// Objects of the shop's schemas a superuser owns, as "kind name" lines (empty when none).
std::string owned_by_superusers(Connection& db) {
  return db
      .exec(
          "select coalesce(string_agg(kind || ' ' || name, E'\\n' order by kind, name), '') from ("
          " select 'schema' as kind, n.nspname::text as name from pg_namespace n join pg_roles o on o.oid = n.nspowner"
          "  where o.rolsuper and n.nspname not like 'pg\\_%' and n.nspname not in ('information_schema', 'public')"
          " union all"
          " select 'relation', c.oid::regclass::text from pg_class c join pg_namespace n on n.oid = c.relnamespace"
          "  join pg_roles o on o.oid = c.relowner where o.rolsuper and c.relkind in ('r', 'p', 'v', 'm', 'S', 'c')"
          "  and n.nspname not like 'pg\\_%' and n.nspname <> 'information_schema'"
          "  and not exists (select 1 from pg_depend d where d.classid = 'pg_class'::regclass and d.objid = c.oid"
          "   and d.deptype = 'e')"
          " union all"
          " select 'routine', p.oid::regprocedure::text from pg_proc p join pg_namespace n on n.oid = p.pronamespace"
          "  join pg_roles o on o.oid = p.proowner where o.rolsuper and n.nspname not like 'pg\\_%'"
          "  and n.nspname <> 'information_schema'"
          "  and not exists (select 1 from pg_depend d where d.classid = 'pg_proc'::regclass and d.objid = p.oid"
          "   and d.deptype = 'e')) o")
      .text(0, 0);
}

std::string sqlstate_of(Connection& db, const std::string& sql) {
  try {
    db.exec(sql);
  } catch (const DatabaseError& e) {
    return e.sqlstate;
  }
  return "";
}

TEST(LeastPrivilege, TheFrontLogsInAsARoleWithNoRightsThatOnlyBecomesTheApiRoles) {
  Front front;
  auto lease = front.state().pool.acquire();
  Connection& db = *lease;
  const auto login = db.exec(
      "select current_user, rolsuper, rolinherit, rolbypassrls, rolcreaterole, rolcreatedb, rolreplication,"
      " (select string_agg(g.rolname, ',' order by g.rolname) from pg_auth_members m"
      "  join pg_roles g on g.oid = m.roleid where m.member = r.oid)"
      " from pg_roles r where rolname = current_user");
  ASSERT_EQ(login.size(), 1);
  EXPECT_EQ(login.text(0, 0), "authenticator");
  for (int column = 1; column <= 6; ++column) EXPECT_EQ(login.text(0, column), "f") << column;
  EXPECT_EQ(login.text(0, 7), "anon,authenticated,service_role");

  // Each request's role set with its transaction, then reset: the login itself reaches nothing.
  struct Case {
    const char* statement;
    const char* sqlstate;
  };
  const Case cases[] = {
      {"select count(*) from auth.users", "42501"},
      {"select count(*) from auth.refresh_tokens", "42501"},
      {"select count(*) from public.establishments", "42501"},
      {"select public.operational_users_v1('x', '{}'::jsonb)", "42501"},
      {"copy (select 1) to program 'true'", "42501"},
      {"create table public.t_intruder (n integer)", "42501"},
      {"set role vexul_owner", "42501"},
      {"set role postgres", "42501"},
      {"create role intruder", "42501"},
  };
  for (const auto& c : cases) {
    db.exec("begin");
    db.exec("select set_config('role', 'authenticated', true)");
    db.exec("reset role");
    EXPECT_EQ(sqlstate_of(db, c.statement), c.sqlstate) << c.statement;
    db.exec("rollback");
  }
  // The API roles themselves still work through it.
  db.exec("begin");
  db.exec("set local role service_role");
  EXPECT_EQ(sqlstate_of(db, "select count(*) from auth.users"), "");
  db.exec("rollback");
}

TEST(LeastPrivilege, NothingTheMigrationsMadeIsOwnedByASuperuserAndAnOlderClusterIsMoved) {
  Front front;
  Connection& db = front.db();
  EXPECT_EQ(owned_by_superusers(db), "");
  EXPECT_GT(std::stoi(db.exec("select count(*) from pg_proc p join pg_roles o on o.oid = p.proowner"
                              " where o.rolname = 'vexul_owner' and p.prosecdef")
                          .text(0, 0)),
            10);

  // As a cluster migrated before the hand-over: its objects a superuser's; the next migration
  // step moves them, and a sign-in works through the functions and tables it moved.
  db.exec("alter schema vexul_private owner to postgres");
  db.exec("alter table public.establishments owner to postgres");
  db.exec("alter function public.operational_users_v1(text, jsonb) owner to postgres");
  ASSERT_NE(owned_by_superusers(db), "");
  const auto report = migrate(db, VEXUL_CLOUD_SOURCE_SQL);
  EXPECT_TRUE(report.applied.empty());
  EXPECT_EQ(owned_by_superusers(db), "");
  const std::string user = front.add_user("ana@loja.test", "senha-da-ana");
  front.add_store(user);
  EXPECT_EQ(front.sign_in("ana@loja.test", "senha-da-ana").value("token_type", ""), "bearer");
}

}  // namespace
}  // namespace vexul::cloud_server::testing
