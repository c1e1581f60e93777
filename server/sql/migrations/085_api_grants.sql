-- The API roles reach the tables only where a migration grants it. A hosted project gives anon,
-- authenticated and service_role every privilege on each table, sequence and function that
-- `postgres` creates in public (row level security hides the rows, but not TRUNCATE, REFERENCES
-- or TRIGGER); the local platform gives none. Both end the same here: the grants of the API's own
-- two tables stand, nothing else is granted to anon or authenticated, and later migrations start
-- from no grant either way. service_role keeps what its project gives it.
-- Only what the migrations made: an extension's objects in public keep their grants.
do $$
declare
  t record;
begin
  for t in
    select c.oid::regclass as name, c.relkind from pg_class c join pg_namespace n on n.oid = c.relnamespace
    where n.nspname = 'public' and c.relkind in ('r', 'p', 'v', 'm', 'S') and c.relowner = current_user::regrole
      and not exists (select 1 from pg_depend d where d.objid = c.oid and d.deptype = 'e')
  loop
    execute format('revoke all on %s %s from anon, authenticated',
                   case when t.relkind = 'S' then 'sequence' else 'table' end, t.name);
  end loop;
end
$$;
alter default privileges in schema public revoke all on tables from anon, authenticated;
alter default privileges in schema public revoke all on sequences from anon, authenticated;
alter default privileges in schema public revoke execute on functions from anon;

grant select, insert on public.establishments to authenticated;
grant select on public.user_roles to authenticated;
