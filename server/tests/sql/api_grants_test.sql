-- What the API roles may touch directly: the same whether the database was prepared by the local
-- platform or as a hosted project, which grants them everything in public by default.
select plan(4);

create function pg_temp.product_objects() returns table (oid oid, name text, kind "char") language sql as $$
  select c.oid, c.relname::text, c.relkind from pg_class c join pg_namespace n on n.oid = c.relnamespace
  where n.nspname = 'public' and c.relkind in ('r', 'p', 'v', 'm', 'S')
    and not exists (select 1 from pg_depend d where d.objid = c.oid and d.deptype = 'e')
$$;
create function pg_temp.granted(_role text) returns text[] language sql as $$
  select coalesce(array_agg(o.name || ':' || p order by o.name, p), '{}')
  from pg_temp.product_objects() o,
       unnest(array['select', 'insert', 'update', 'delete', 'truncate', 'references', 'trigger']) p
  where o.kind <> 'S' and has_table_privilege(_role, o.oid, p)
     or o.kind = 'S' and p in ('select', 'update') and has_sequence_privilege(_role, o.oid, p)
$$;

select is(pg_temp.granted('anon'), '{}', 'anon may touch no table or sequence of public');
select is(pg_temp.granted('authenticated'),
  array['establishments:insert', 'establishments:select', 'user_roles:select'],
  'authenticated reads its stores and roles and creates stores, and nothing else directly');
select is((select coalesce(array_agg(p.proname::text order by p.proname), '{}')
           from pg_proc p join pg_namespace n on n.oid = p.pronamespace
           where n.nspname = 'public' and has_function_privilege('anon', p.oid, 'execute')
             and not exists (select 1 from pg_depend d where d.objid = p.oid and d.deptype = 'e')),
  '{}', 'anon may call no function of public');

-- A table made by a later migration is granted nothing either.
create table public.later_table (id integer primary key);
select is(pg_temp.granted('anon') || pg_temp.granted('authenticated'),
  array['establishments:insert', 'establishments:select', 'user_roles:select'],
  'a table made afterwards is granted to neither role');
