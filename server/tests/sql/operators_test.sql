-- The store's operators: who the signed-in user is, their access record, the operational pushes
-- (applied once, against their revision, with the rights and the protected identity checked) and
-- the paged snapshot.
begin;
select plan(45);

insert into auth.users (id, email, raw_user_meta_data) values
  ('a0000000-0000-4000-8000-000000000001', 'dona@loja.test', '{"name": "Dona Maria"}'),
  ('a0000000-0000-4000-8000-000000000002', 'caixa@loja.test', '{}'),
  ('a0000000-0000-4000-8000-000000000003', 'gerente@loja.test', '{}'),
  ('a0000000-0000-4000-8000-000000000009', 'outra@loja.test', '{}');
insert into public.establishments (id, name, owner_id) values
  ('b0000000-0000-4000-8000-000000000001', 'Mercadinho Central', 'a0000000-0000-4000-8000-000000000001'),
  ('b0000000-0000-4000-8000-000000000009', 'Outra Loja', 'a0000000-0000-4000-8000-000000000009');
insert into public.user_roles (user_id, establishment_id, role) values
  ('a0000000-0000-4000-8000-000000000002', 'b0000000-0000-4000-8000-000000000001', 'operator'),
  ('a0000000-0000-4000-8000-000000000003', 'b0000000-0000-4000-8000-000000000001', 'manager');

create function pg_temp.act_as(_user text) returns void language sql as $$
  select set_config('request.jwt.claims', json_build_object('sub', _user, 'role', 'authenticated')::text, true);
$$;
create function pg_temp.user_id(_n integer) returns text language sql as $$
  select 'a0000000-0000-4000-8000-00000000000' || _n
$$;
-- An event as terminal c…1 pushes it, by operator `_operator` (a user number).
create function pg_temp.event(_operation integer, _operator integer, _kind text, _id text, _expected integer, _document jsonb)
returns jsonb language sql as $$
  select jsonb_build_object('operation', 'f0000000-0000-4000-8000-' || lpad(_operation::text, 12, '0'),
                            'terminal', 'c0000000-0000-4000-8000-000000000001', 'operator', pg_temp.user_id(_operator),
                            'kind', _kind, 'id', _id, 'expected_revision', _expected, 'document', _document)
$$;
create function pg_temp.seller(_code text, _name text default 'Vendedor') returns jsonb language sql as $$
  select jsonb_build_object('code', _code, 'name', _name, 'phone', '', 'email', '', 'commission_bps', 250, 'active', true)
$$;
-- The owner's user document with some members replaced.
create function pg_temp.owner_document(_changes jsonb) returns jsonb language sql security definer as $$
  select document || _changes from public.operational_records
   where kind = 'user' and id = 'a0000000-0000-4000-8000-000000000001'
$$;
create function pg_temp.push(_actor integer, _event jsonb) returns jsonb language plpgsql as $$
begin
  perform pg_temp.act_as(pg_temp.user_id(_actor));
  return public.sync_operational_v26('b0000000-0000-4000-8000-000000000001', _event);
end
$$;

set local role authenticated;

-- Operator status and access record.
select pg_temp.act_as(pg_temp.user_id(1));
select is(public.desktop_operator_status('b0000000-0000-4000-8000-000000000001'),
  '{"operator_id": "a0000000-0000-4000-8000-000000000001", "admin": true, "store_name": "Mercadinho Central"}'::jsonb,
  'the owner is the store''s administrator');
select is(public.operational_access_v26('b0000000-0000-4000-8000-000000000001') - 'document',
  '{"kind": "user", "id": "a0000000-0000-4000-8000-000000000001", "revision": 1}'::jsonb, 'the owner''s access record');
select is((public.operational_access_v26('b0000000-0000-4000-8000-000000000001') -> 'document')
          - 'permissions' - 'created_at' - 'updated_at',
  '{"name": "Dona Maria", "login": "dona@loja.test", "role": "admin", "active": true, "legacy": true}'::jsonb,
  'is the original administrator''s protected identity');
select is((select count(*) from jsonb_each(public.operational_access_v26('b0000000-0000-4000-8000-000000000001') -> 'document' -> 'permissions') p
            where p.value = 'true'), 13::bigint, 'with every permission');
select pg_temp.act_as(pg_temp.user_id(2));
select is(public.desktop_operator_status('b0000000-0000-4000-8000-000000000001') -> 'admin', 'false'::jsonb,
  'a cashier is no administrator');
select is((select jsonb_object_agg(p.key, p.value) from jsonb_each(public.operational_access_v26('b0000000-0000-4000-8000-000000000001') -> 'document' -> 'permissions') p
            where p.value = 'true'),
  '{"sales.read": true, "sales.write": true, "orders.manage": true, "cash.manage": true}'::jsonb,
  'and holds the operator''s rights');
select is(public.operational_access_v26('b0000000-0000-4000-8000-000000000001') -> 'document' -> 'legacy', 'false'::jsonb,
  'under an identity that is not protected');
select pg_temp.act_as(pg_temp.user_id(9));
select throws_ok($$ select public.desktop_operator_status('b0000000-0000-4000-8000-000000000001') $$, '42501', null,
  'another store''s user is not its operator');
select throws_ok($$ select public.operational_access_v26('b0000000-0000-4000-8000-000000000001') $$, '42501', null,
  'nor gets an access record there');
select set_config('request.jwt.claims', '', true);
select throws_ok($$ select public.desktop_operator_status('b0000000-0000-4000-8000-000000000001') $$, '42501', null,
  'nobody without signing in');

-- Pushes, in order; each case's answer (without the record it confirms).
create temp table push_cases (n serial, label text, actor integer, event jsonb, answer jsonb);
insert into push_cases (label, actor, event, answer) values
  ('a new seller is accepted at revision 1', 1,
   pg_temp.event(1, 1, 'seller', 'd0000000-0000-4000-8000-000000000001', 0, pg_temp.seller('V1')),
   '{"status": "accepted"}'),
  ('its replay gets the first answer', 1,
   pg_temp.event(1, 1, 'seller', 'd0000000-0000-4000-8000-000000000001', 0, pg_temp.seller('V1')),
   '{"status": "accepted"}'),
  ('a change against an old revision is a conflict', 1,
   pg_temp.event(2, 1, 'seller', 'd0000000-0000-4000-8000-000000000001', 0, pg_temp.seller('V1', 'Outro')),
   '{"status": "conflict", "code": "revision_conflict"}'),
  ('a change against the current revision is accepted', 1,
   pg_temp.event(3, 1, 'seller', 'd0000000-0000-4000-8000-000000000001', 1, pg_temp.seller('V1', 'Outro')),
   '{"status": "accepted"}'),
  ('a seller code is taken whatever its case', 3,
   pg_temp.event(4, 3, 'seller', 'd0000000-0000-4000-8000-000000000002', 0, pg_temp.seller('v1')),
   '{"status": "error", "code": "seller_code_taken"}'),
  ('a goal needs a known seller', 3,
   pg_temp.event(5, 3, 'goal', 'd0000000-0000-4000-8000-000000000003', 0,
                 '{"seller_id": "d0000000-0000-4000-8000-000000000099", "from": "2026-01-01", "to": "2026-01-31", "target_cents": 100}'),
   '{"status": "error", "code": "seller_not_found"}'),
  ('a release of a commission is accepted', 1,
   pg_temp.event(6, 1, 'release', 'd0000000-0000-4000-8000-000000000010', 0,
                 '{"seller_id": "d0000000-0000-4000-8000-000000000001", "amount_cents": 300}'),
   '{"status": "accepted"}'),
  ('a payment above the released balance is refused', 1,
   pg_temp.event(7, 1, 'payment', 'd0000000-0000-4000-8000-000000000011', 0,
                 '{"seller_id": "d0000000-0000-4000-8000-000000000001", "sale_id": "d0000000-0000-4000-8000-000000000010", "amount_cents": 301, "date": "2026-01-05", "method": "pix", "notes": ""}'),
   '{"status": "error", "code": "payment_exceeds_balance"}'),
  ('a payment of the whole balance is accepted', 1,
   pg_temp.event(8, 1, 'payment', 'd0000000-0000-4000-8000-000000000012', 0,
                 '{"seller_id": "d0000000-0000-4000-8000-000000000001", "sale_id": "d0000000-0000-4000-8000-000000000010", "amount_cents": 300, "date": "2026-01-05", "method": "pix", "notes": ""}'),
   '{"status": "accepted"}'),
  ('a user record is created online only', 1,
   pg_temp.event(9, 1, 'user', 'a0000000-0000-4000-8000-000000000008', 0,
                 '{"name": "Novo", "role": "operator", "active": true, "permissions": {}}'),
   '{"status": "error", "code": "user_created_online_only"}'),
  ('a manager''s record cannot hold settings.manage', 1,
   pg_temp.event(10, 1, 'user', pg_temp.user_id(3), 1,
                 pg_temp.owner_document('{"name": "Gerente", "login": "gerente@loja.test", "legacy": false, "role": "manager"}')),
   '{"status": "error", "code": "admin_privilege_requires_admin"}'),
  ('the only active administrator cannot be demoted', 1,
   pg_temp.event(11, 1, 'user', pg_temp.user_id(1), 1,
                 pg_temp.owner_document('{"active": false}')),
   '{"status": "error", "code": "last_active_admin"}'),
  ('an unknown kind is an error', 1,
   pg_temp.event(12, 1, 'product', 'd0000000-0000-4000-8000-000000000001', 0, '{}'),
   '{"status": "error", "code": "invalid_event"}');

create function pg_temp.run_push_cases() returns setof text language plpgsql as $$
declare
  c record;
begin
  for c in select * from push_cases order by n loop
    return next is(pg_temp.push(c.actor, c.event) - 'record' - 'operation', c.answer, c.label);
  end loop;
end
$$;
select * from pg_temp.run_push_cases();

select is(pg_temp.push(1, pg_temp.event(3, 1, 'seller', 'd0000000-0000-4000-8000-000000000001', 1, pg_temp.seller('V1', 'Outro'))) -> 'record',
  jsonb_build_object('kind', 'seller', 'id', 'd0000000-0000-4000-8000-000000000001', 'revision', 2,
                     'document', pg_temp.seller('V1', 'Outro')),
  'an accepted answer carries the record at the next revision');
select throws_ok($$ select pg_temp.push(1, pg_temp.event(1, 1, 'seller', 'd0000000-0000-4000-8000-000000000001', 0, pg_temp.seller('V9'))) $$,
  'P0001', 'operation_reused', 'the same operation with other content is refused');
select throws_ok($$ select pg_temp.push(1, pg_temp.event(30, 1, 'seller', 'd0000000-0000-4000-8000-000000000001', 2, pg_temp.seller('V1')) - 'operation') $$,
  '22023', null, 'an event without its operation id is refused');
select throws_ok($$ select pg_temp.push(1, pg_temp.event(13, 1, 'user', pg_temp.user_id(1), 1, pg_temp.owner_document('{"name": "Maria"}'))) $$,
  'P0001', 'existing_identity_protected', 'the original administrator''s name is protected');
select throws_ok($$ select pg_temp.push(2, pg_temp.event(14, 2, 'seller', 'd0000000-0000-4000-8000-000000000005', 0, pg_temp.seller('V5'))) $$,
  '42501', null, 'a cashier may not manage sellers');
select throws_ok($$ select pg_temp.push(3, pg_temp.event(15, 1, 'seller', 'd0000000-0000-4000-8000-000000000005', 0, pg_temp.seller('V5'))) $$,
  '42501', null, 'nor may a manager push a change in another operator''s name');
select throws_ok($$ select pg_temp.push(3, pg_temp.event(16, 3, 'user', pg_temp.user_id(2), 1, '{}')) $$,
  '42501', null, 'only an administrator configures users');

-- A change of role reaches the user's membership and standing.
select is(pg_temp.push(1, pg_temp.event(17, 1, 'user', pg_temp.user_id(2), 1,
            (select pg_temp.owner_document('{"name": "Caixa Promovido", "login": "caixa@loja.test", "legacy": false}')))) ->> 'status',
  'accepted', 'the administrator makes the cashier an administrator');
reset role;
select is((select role from public.user_roles where user_id = 'a0000000-0000-4000-8000-000000000002'), 'admin',
  'which is the cashier''s role in the store');
set local role authenticated;
select pg_temp.act_as(pg_temp.user_id(2));
select is(public.desktop_operator_status('b0000000-0000-4000-8000-000000000001') -> 'admin', 'true'::jsonb,
  'and the operator status says so');
select is(pg_temp.push(1, pg_temp.event(18, 1, 'user', pg_temp.user_id(1), 1, pg_temp.owner_document('{"active": false}'))) ->> 'status',
  'accepted', 'with a second active administrator the first may be deactivated');

-- Refused callers: another store, a revoked terminal.
select throws_ok($$ select pg_temp.push(9, pg_temp.event(19, 9, 'seller', 'd0000000-0000-4000-8000-000000000009', 0, pg_temp.seller('X'))) $$,
  '42501', null, 'another store''s user pushes nothing here');
reset role;
update public.terminals set revoked_at = now() where id = 'c0000000-0000-4000-8000-000000000001';
set local role authenticated;
select throws_ok($$ select pg_temp.push(2, pg_temp.event(20, 2, 'seller', 'd0000000-0000-4000-8000-000000000009', 0, pg_temp.seller('X'))) $$,
  '42501', 'terminal revoked', 'a revoked terminal pushes nothing');

-- A user who leaves the store is inactive in its records.
reset role;
insert into auth.users (id, email) values ('a0000000-0000-4000-8000-000000000004', 'saiu@loja.test');
insert into public.user_roles (user_id, establishment_id, role)
values ('a0000000-0000-4000-8000-000000000004', 'b0000000-0000-4000-8000-000000000001', 'operator');
delete from public.user_roles where user_id = 'a0000000-0000-4000-8000-000000000004';
select is((select jsonb_build_object('revision', revision, 'active', document -> 'active') from public.operational_records
            where kind = 'user' and id = 'a0000000-0000-4000-8000-000000000004'),
  '{"revision": 2, "active": false}'::jsonb, 'a user who leaves the store is made inactive');
delete from public.operational_records where id = 'a0000000-0000-4000-8000-000000000004';
set local role authenticated;

-- The snapshot: 450 records in pages of 200 ordered by kind:id, resumed after the last.
reset role;
insert into public.operational_records (establishment_id, kind, id, revision, document)
select 'b0000000-0000-4000-8000-000000000001', 'goal', ('e0000000-0000-4000-8000-' || lpad(n::text, 12, '0'))::uuid, 1, '{}'
  from generate_series(1, 444) n;
set local role authenticated;
select pg_temp.act_as(pg_temp.user_id(2));
create temp table snapshot_pages as
with recursive pages (n, page) as (
  select 1, public.operational_snapshot_v26('b0000000-0000-4000-8000-000000000001', '', 200)
  union all
  select n + 1, public.operational_snapshot_v26('b0000000-0000-4000-8000-000000000001',
                                                (page -> -1 ->> 'kind') || ':' || (page -> -1 ->> 'id'), 200)
    from pages where jsonb_array_length(page) = 200)
select n, page from pages;
select results_eq($$ select jsonb_array_length(page) from snapshot_pages order by n $$, array[200, 200, 50],
  'a snapshot of 450 records comes in pages of 200, 200 and 50');
select is((select count(distinct r ->> 'kind' || ':' || (r ->> 'id')) from snapshot_pages, jsonb_array_elements(page) r), 450::bigint,
  'with every record once');
select is((select array_agg(distinct r ->> 'kind' order by r ->> 'kind') from snapshot_pages, jsonb_array_elements(page) r
            where r ->> 'kind' <> 'goal'), array['payment', 'release', 'seller', 'user'],
  'in kind order after the goals');
select is((select page -> 0 ->> 'id' from snapshot_pages where n = 2), 'e0000000-0000-4000-8000-000000000201',
  'the second page starts after the first page''s last kind:id');
select is(public.operational_snapshot_v26('b0000000-0000-4000-8000-000000000001', 'user:' || pg_temp.user_id(9), 200), '[]'::jsonb,
  'after the last cursor the snapshot is empty');
select pg_temp.act_as(pg_temp.user_id(3));
select is((select jsonb_agg(r ->> 'id') from snapshot_pages s, jsonb_array_elements(s.page) r where r ->> 'kind' = 'user'),
  jsonb_build_array(pg_temp.user_id(1), pg_temp.user_id(2), pg_temp.user_id(3)),
  'an operator who manages users sees every user record');
select is((select jsonb_agg(r ->> 'id') from jsonb_array_elements(public.operational_snapshot_v26('b0000000-0000-4000-8000-000000000001', 'seller:', 200)) r
            where r ->> 'kind' = 'user'),
  jsonb_build_array(pg_temp.user_id(3)), 'one who does not sees only their own');
select pg_temp.act_as(pg_temp.user_id(9));
select throws_ok($$ select public.operational_snapshot_v26('b0000000-0000-4000-8000-000000000001', '', 200) $$, '42501', null,
  'another store''s user gets no snapshot');

select * from finish();
rollback;
