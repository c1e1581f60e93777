-- The store markup: a mass repricing applied once against the pricing revision, the products that
-- follow the markup repriced, and the history of the confirmed repricings.
begin;
select plan(15);

insert into auth.users (id, email) values
  ('a0000000-0000-4000-8000-000000000001', 'dona@loja.test'),
  ('a0000000-0000-4000-8000-000000000002', 'caixa@loja.test'),
  ('a0000000-0000-4000-8000-000000000009', 'outra@loja.test');
insert into public.establishments (id, name, owner_id) values
  ('b0000000-0000-4000-8000-000000000001', 'Loja A', 'a0000000-0000-4000-8000-000000000001'),
  ('b0000000-0000-4000-8000-000000000009', 'Loja B', 'a0000000-0000-4000-8000-000000000009');
insert into public.user_roles (user_id, establishment_id, role) values
  ('a0000000-0000-4000-8000-000000000002', 'b0000000-0000-4000-8000-000000000001', 'operator');
-- Two products follow the markup, one keeps its own price, one has a cost no price can follow.
insert into public.products (establishment_id, id, internal_code, name, unit, price_cents, cost_cents, admin_document) values
  ('b0000000-0000-4000-8000-000000000001', 'e0000000-0000-4000-8000-000000000001', 'A', 'A', 'un', 1100, 1000, '{"use_store_markup": true}'),
  ('b0000000-0000-4000-8000-000000000001', 'e0000000-0000-4000-8000-000000000002', 'B', 'B', 'un', 199, 199, '{"use_store_markup": true}'),
  ('b0000000-0000-4000-8000-000000000001', 'e0000000-0000-4000-8000-000000000003', 'C', 'C', 'un', 777, 100, '{"use_store_markup": false}'),
  ('b0000000-0000-4000-8000-000000000001', 'e0000000-0000-4000-8000-000000000004', 'D', 'D', 'un', 99999999999, 99999999999, '{"use_store_markup": true}');

create function pg_temp.act_as(_user text) returns void language sql as $$
  select set_config('request.jwt.claims', json_build_object('sub', _user, 'role', 'authenticated')::text, true);
$$;
create function pg_temp.request(_operation integer, _expected integer, _document jsonb) returns jsonb language sql as $$
  select jsonb_build_object('operation', 'f0000000-0000-4000-8000-' || lpad(_operation::text, 12, '0'),
                            'operator', 'a0000000-0000-4000-8000-000000000001', 'terminal', 'c0000000-0000-4000-8000-000000000001',
                            'key', 'pricing', 'expected_revision', _expected, 'document', _document)
$$;
create function pg_temp.apply(_event jsonb) returns jsonb language sql as $$
  select public.vexul_apply_store_markup_v1('b0000000-0000-4000-8000-000000000001', _event)
$$;
create function pg_temp.history() returns jsonb language sql as $$
  select public.vexul_store_markup_history_v1('b0000000-0000-4000-8000-000000000001', 'c0000000-0000-4000-8000-000000000001')
$$;

set local role authenticated;
select pg_temp.act_as('a0000000-0000-4000-8000-000000000001');

create temp table markup_cases (n serial, label text, event jsonb, answer jsonb);
insert into markup_cases (label, event, answer) values
  ('a repricing at 25 % is accepted with its totals',
   pg_temp.request(1, 0, '{"markup_basis_points": 2500, "reprice_existing": true}'),
   '{"status": "accepted", "revision": 1, "canonical_document": {"markup_basis_points": 2500, "reprice_existing": true},
     "affected": 2, "preserved": 1, "invalid_cost": 1, "previous_markup_basis_points": 0}'),
  ('its replay gets the first answer',
   pg_temp.request(1, 0, '{"markup_basis_points": 2500, "reprice_existing": true}'),
   '{"status": "accepted", "revision": 1, "canonical_document": {"markup_basis_points": 2500, "reprice_existing": true},
     "affected": 2, "preserved": 1, "invalid_cost": 1, "previous_markup_basis_points": 0}'),
  ('a request made on an old revision is a conflict',
   pg_temp.request(2, 0, '{"markup_basis_points": 3000, "reprice_existing": true}'),
   '{"status": "conflict", "code": "revision_conflict"}'),
  ('a markup above 1,000 % is an error',
   pg_temp.request(3, 1, '{"markup_basis_points": 100001, "reprice_existing": true}'),
   '{"status": "error", "code": "invalid_event"}'),
  ('a request that does not reprice existing products is not a mass repricing',
   pg_temp.request(4, 1, '{"markup_basis_points": 3000, "reprice_existing": false}'),
   '{"status": "error", "code": "invalid_event"}'),
  ('the same markup again changes no price',
   pg_temp.request(5, 1, '{"markup_basis_points": 2500, "reprice_existing": true}'),
   '{"status": "accepted", "revision": 2, "canonical_document": {"markup_basis_points": 2500, "reprice_existing": true},
     "affected": 0, "preserved": 1, "invalid_cost": 1, "previous_markup_basis_points": 2500}');

create function pg_temp.run_markup_cases() returns setof text language plpgsql as $$
declare
  c record;
begin
  for c in select * from markup_cases order by n loop
    return next is(pg_temp.apply(c.event) - 'operation' - 'recorded_at', c.answer, c.label);
  end loop;
end
$$;
select * from pg_temp.run_markup_cases();

reset role;
select results_eq($$ select price_cents from public.products where establishment_id = 'b0000000-0000-4000-8000-000000000001' order by id $$,
  array[1250, 249, 777, 99999999999]::bigint[], 'the following products are repriced, the others keep their prices');
select results_eq($$ select version from public.products where establishment_id = 'b0000000-0000-4000-8000-000000000001' order by id $$,
  array[2, 2, 1, 1]::bigint[], 'and each repriced product has a new catalogue version');
set local role authenticated;
select throws_ok($$ select pg_temp.apply(pg_temp.request(1, 0, '{"markup_basis_points": 10, "reprice_existing": true}')) $$,
  'P0001', 'operation_reused', 'the same operation with other content is refused');

select is(pg_temp.history() ->> 'store', 'b0000000-0000-4000-8000-000000000001', 'the history names its store');
select is((select jsonb_agg(e - 'created_at') from jsonb_array_elements(pg_temp.history() -> 'history') e),
  '[{"operation": "f0000000-0000-4000-8000-000000000005", "operator": "a0000000-0000-4000-8000-000000000001",
     "terminal": "c0000000-0000-4000-8000-000000000001", "state": "synced", "error": null, "next": 2500, "previous": 2500,
     "affected": 0, "preserved": 1, "invalid_cost": 1},
    {"operation": "f0000000-0000-4000-8000-000000000001", "operator": "a0000000-0000-4000-8000-000000000001",
     "terminal": "c0000000-0000-4000-8000-000000000001", "state": "synced", "error": null, "next": 2500, "previous": 0,
     "affected": 2, "preserved": 1, "invalid_cost": 1}]'::jsonb,
  'and lists the confirmed repricings, newest first');

select pg_temp.act_as('a0000000-0000-4000-8000-000000000002');
select throws_ok($$ select pg_temp.apply(pg_temp.request(6, 2, '{"markup_basis_points": 10, "reprice_existing": true}')) $$,
  '42501', null, 'a cashier without settings.manage reprices nothing');
select throws_ok($$ select pg_temp.history() $$, '42501', null, 'nor reads the history');
select pg_temp.act_as('a0000000-0000-4000-8000-000000000009');
select throws_ok($$ select pg_temp.apply(pg_temp.request(7, 2, '{"markup_basis_points": 10, "reprice_existing": true}')) $$,
  '42501', null, 'another store''s user reprices nothing here');
select pg_temp.act_as('a0000000-0000-4000-8000-000000000001');
reset role;
update public.terminals set revoked_at = now() where id = 'c0000000-0000-4000-8000-000000000001';
set local role authenticated;
select throws_ok($$ select pg_temp.history() $$, '42501', 'terminal revoked', 'a revoked terminal reads no history');

select * from finish();
rollback;
