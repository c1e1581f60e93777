/*
 * Brings a database up to date from a folder of SQL files and reports what ran. Each file gets its
 * own transaction holding a lock, a lookup in vexul_meta.applied_migrations, the script and its
 * record, so an interrupted run can simply be repeated. When the connected role is a superuser and
 * vexul_owner exists, a last transaction moves ownership of the created objects to that role.
 */
#include "vexul_cloud/migrate.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "vexul_cloud/crypto.h"

namespace vexul::cloud_server {

namespace fs = std::filesystem;

namespace {

// A missing folder gives an empty list, which makes "platform" optional; migrate checks for
// "migrations" itself. Directory iteration has no set order, hence the sort. It compares names as
// text, so "10_b.sql" comes before "9_a.sql": numbers need leading zeros.
std::vector<fs::path> sql_files(const fs::path& dir) {
  std::vector<fs::path> files;
  if (!fs::is_directory(dir)) return files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().extension() == ".sql") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return files;
}

// Binary mode keeps the bytes exactly as stored, since the digest is taken over them. Even a
// changed line ending counts as a changed file.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("migrate: cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the migrations made, handed from the superuser that ran them to `vexul_owner`: every
// schema, relation, routine and type outside the system's, except an extension's own members
// (their extension keeps them). Ownership keeps every grant; a security definer routine then runs
// with no right a superuser has beyond the shop's own objects.
constexpr const char* hand_over_ownership = R"sql(
do $$
declare
  r record;
begin
  for r in
    select n.nspname from pg_namespace n join pg_roles o on o.oid = n.nspowner
    where o.rolsuper and n.nspname not like 'pg\_%' and n.nspname not in ('information_schema', 'public')
      and not exists (select 1 from pg_depend d where d.classid = 'pg_namespace'::regclass and d.objid = n.oid
                      and d.deptype = 'e')
  loop
    execute format('alter schema %I owner to vexul_owner', r.nspname);
  end loop;
  for r in
    select c.oid::regclass as name, c.relkind from pg_class c
    join pg_namespace n on n.oid = c.relnamespace join pg_roles o on o.oid = c.relowner
    where o.rolsuper and c.relkind in ('r', 'p', 'v', 'm', 'f', 'S', 'c')
      and n.nspname not like 'pg\_%' and n.nspname <> 'information_schema'
      and not exists (select 1 from pg_depend d where d.classid = 'pg_class'::regclass and d.objid = c.oid
                      and (d.deptype = 'e' or (d.deptype in ('a', 'i') and c.relkind <> 'c')))
  loop
    execute format(case r.relkind when 'S' then 'alter sequence %s owner to vexul_owner'
                                  when 'v' then 'alter view %s owner to vexul_owner'
                                  when 'm' then 'alter materialized view %s owner to vexul_owner'
                                  when 'f' then 'alter foreign table %s owner to vexul_owner'
                                  when 'c' then 'alter type %s owner to vexul_owner'
                                  else 'alter table %s owner to vexul_owner' end, r.name);
  end loop;
  for r in
    select p.oid::regprocedure as name from pg_proc p
    join pg_namespace n on n.oid = p.pronamespace join pg_roles o on o.oid = p.proowner
    where o.rolsuper and n.nspname not like 'pg\_%' and n.nspname <> 'information_schema'
      and not exists (select 1 from pg_depend d where d.classid = 'pg_proc'::regclass and d.objid = p.oid
                      and d.deptype = 'e')
  loop
    execute format('alter routine %s owner to vexul_owner', r.name);
  end loop;
  for r in
    select t.oid::regtype as name, t.typtype from pg_type t
    join pg_namespace n on n.oid = t.typnamespace join pg_roles o on o.oid = t.typowner
    where o.rolsuper and t.typtype in ('e', 'd', 'r') and t.typrelid = 0
      and n.nspname not like 'pg\_%' and n.nspname <> 'information_schema'
      and not exists (select 1 from pg_depend d where d.classid = 'pg_type'::regclass and d.objid = t.oid
                      and d.deptype = 'e')
  loop
    execute format(case r.typtype when 'd' then 'alter domain %s owner to vexul_owner'
                                  else 'alter type %s owner to vexul_owner' end, r.name);
  end loop;
end
$$)sql";

}  // namespace

MigrationReport migrate(Connection& db, const fs::path& sql_folder) {
  if (!fs::is_directory(sql_folder / "migrations")) {
    throw std::runtime_error("migrate: no migrations folder in " + sql_folder.string());
  }
  // Must come before the loop, whose first lookup reads this table. It runs on every call, and "if
  // not exists" leaves earlier records untouched.
  db.exec_script(
      "create schema if not exists vexul_meta;"
      "revoke all on schema vexul_meta from public;"
      "create table if not exists vexul_meta.applied_migrations ("
      " name text primary key, sha256 text not null, applied_at timestamptz not null default now())");
  MigrationReport report;
  for (const char* part : {"platform", "migrations"}) {
    for (const auto& file : sql_files(sql_folder / part)) {
      // The folder is part of the key, so platform/001_a.sql and migrations/001_a.sql are separate
      // entries. Renaming an applied file makes it look new and it would run again.
      const std::string name = std::string(part) + "/" + file.filename().string();
      const std::string text = read_text(file);
      const std::string digest = sha256_hex(text);
      db.exec("begin");
      try {
        // One migrator at a time: a second waits here and then finds the files applied.
        db.exec("select pg_advisory_xact_lock(hashtextextended('vexul_meta.applied_migrations', 0))");
        // Read only once the lock is held. A lookup made earlier could miss a row another migrator
        // was about to commit, and the file would run twice.
        auto kept = db.exec("select sha256 from vexul_meta.applied_migrations where name = $1", {name});
        if (kept.size() == 1) {
          // Nothing has been written yet; the rollback ends the transaction, and with it the lock,
          // before either the throw or the next file.
          db.exec("rollback");
          if (kept.text(0, 0) != digest) {
            throw std::runtime_error("migrate: " + name + " changed after it was applied; write a new migration");
          }
          ++report.already;
          continue;
        }
        // The script and its record commit together or not at all. A file must therefore not
        // contain its own commit, which would release the lock and split the two, nor a statement
        // PostgreSQL refuses inside a transaction, such as "create index concurrently".
        db.exec_script(text);
        db.exec("insert into vexul_meta.applied_migrations (name, sha256) values ($1, $2)", {name, digest});
        db.exec("commit");
      } catch (const DatabaseError& e) {
        // Undoes this file alone. Earlier files stay committed and recorded, so the next run skips
        // them and resumes here.
        db.exec("rollback");
        throw std::runtime_error("migrate: " + name + " failed: " + e.sqlstate + " " + e.message);
      }
      // Reached only after the commit, so the report never names a file that was rolled back.
      report.applied.push_back(name);
    }
  }
  // Where the platform's own files ran (a cluster of our own, migrated by its superuser), what they
  // and the migrations made goes to the owner role, on every run: an older cluster is moved too.
  if (db.exec("select rolsuper from pg_roles where rolname = current_user").text(0, 0) == "t" &&
      db.exec("select 1 from pg_roles where rolname = 'vexul_owner'").size() == 1) {
    db.exec("begin");
    try {
      // The same lock key as for the files, so no other migrator is applying one while owners
      // change.
      db.exec("select pg_advisory_xact_lock(hashtextextended('vexul_meta.applied_migrations', 0))");
      // The script selects objects by their current owner being a superuser. Once moved to a
      // vexul_owner that is not one, they no longer match, so repeating it on each run touches
      // only what is new.
      db.exec_script(hand_over_ownership);
      db.exec("commit");
    } catch (const DatabaseError& e) {
      db.exec("rollback");
      throw std::runtime_error("migrate: handing the objects over to vexul_owner failed: " + e.sqlstate + " " +
                               e.message);
    }
  }
  return report;
}

}  // namespace vexul::cloud_server
