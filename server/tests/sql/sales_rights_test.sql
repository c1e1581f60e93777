-- The rights a sale or a PDV operation needs of the operator who pushes it, read from the
-- operators' records as the terminals read them: a refusal (42501) lands nothing, so the push
-- stays pending on its terminal.
begin;
select plan(8);

\ir fixtures/pdv_store.sql
-- An operator of store A (its role's rights: sales.write and orders.manage, not sales.edit nor
-- sales.cancel) and a cashier whose record was deactivated.
insert into auth.users (id, email) values
  ('a0000000-0000-4000-8000-000000000003', 'caixa@loja.test'),
  ('a0000000-0000-4000-8000-000000000004', 'saiu@loja.test');
insert into public.user_roles (user_id, establishment_id, role) values
  ('a0000000-0000-4000-8000-000000000003', 'b0000000-0000-4000-8000-000000000001', 'operator'),
  ('a0000000-0000-4000-8000-000000000004', 'b0000000-0000-4000-8000-000000000001', 'operator');
update public.operational_records set document = document || '{"active": false}'
 where id = 'a0000000-0000-4000-8000-000000000004';

create function pg_temp.sale(_sale text) returns jsonb language sql as $$
  select public.sync_offline_sale_zip22('b0000000-0000-4000-8000-000000000001', jsonb_build_object(
    '_store', 'b0000000-0000-4000-8000-000000000001', '_operation', _sale, '_sale', _sale,
    '_terminal', 'c0000000-0000-4000-8000-000000000001', '_operator', 'op-1',
    '_captured_at', '2026-05-01T12:00:00.000Z', '_notes', '',
    '_items', jsonb_build_array(jsonb_build_object('id', 'l1', 'product_id', 'p1', 'quantity', '1.000',
      'unit_price_cents', 100, 'discount_cents', 0, 'catalog_version', 1, 'notes', '', 'unit', 'un')),
    '_payments', jsonb_build_array(jsonb_build_object('id', 'pa', 'method', 'pix', 'amount_cents', 100,
                                                      'tendered_cents', 0))))
$$;
-- An operation `_action` on entity `_entity` of `_kind`, made on revision `_expected`.
create function pg_temp.operation(_operation text, _action text, _kind text, _entity text, _expected integer)
returns jsonb language sql as $$
  select public.sync_pdv_operation_zip23('b0000000-0000-4000-8000-000000000001', jsonb_build_object(
    'operation', _operation, 'terminal', 'c0000000-0000-4000-8000-000000000001', 'operator', 'op-1',
    'kind', _kind, 'entity', _entity, 'expected_revision', _expected, 'action', _action,
    'before', jsonb_build_object('document', jsonb_build_object('status', 'completed', 'items', '[]'::jsonb)),
    'document', jsonb_build_object('status', 'completed', 'items', '[]'::jsonb),
    'captured_at', '2026-05-01T12:10:00.000Z', 'sale_payload', null, 'cash_context', null))
$$;

set local role authenticated;
select pg_temp.act_as('a0000000-0000-4000-8000-000000000003');
select is(pg_temp.sale('d0000000-0000-4000-8000-000000000001') ->> 'status', 'accepted',
  'an operator pushes a sale with sales.write');
select is(pg_temp.operation('f0000000-0000-4000-8000-000000000001', 'order', 'order',
                            'e0000000-0000-4000-8000-000000000001', 0) ->> 'status', 'accepted',
  'and an order with orders.manage');
select throws_ok($$ select pg_temp.operation('f0000000-0000-4000-8000-000000000002', 'edit', 'sale',
                                             'd0000000-0000-4000-8000-000000000001', 1) $$,
  '42501', 'permission denied: sales.edit', 'an edit needs sales.edit');
select throws_ok($$ select pg_temp.operation('f0000000-0000-4000-8000-000000000003', 'cancel', 'sale',
                                             'd0000000-0000-4000-8000-000000000001', 1) $$,
  '42501', 'permission denied: sales.cancel', 'a cancellation needs sales.cancel');

select pg_temp.act_as('a0000000-0000-4000-8000-000000000004');
select throws_ok($$ select pg_temp.sale('d0000000-0000-4000-8000-000000000002') $$,
  '42501', 'permission denied: sales.write', 'an operator whose record is inactive pushes no sale');
select is(pg_temp.sale('d0000000-0000-4000-8000-000000000001') ->> 'status', 'accepted',
  'a sale that landed gets its first answer whoever sends it again');

select pg_temp.act_as('a0000000-0000-4000-8000-000000000001');
select is(pg_temp.operation('f0000000-0000-4000-8000-000000000002', 'edit', 'sale',
                            'd0000000-0000-4000-8000-000000000001', 1) ->> 'status', 'accepted',
  'the refused edit, pushed by the administrator, is applied: the refusal kept nothing');

reset role;
select is((select array_agg(operation_id::text order by operation_id) from public.pdv_operations)
          || (select array_agg(id::text) from public.pdv_sales),
  array['f0000000-0000-4000-8000-000000000001', 'f0000000-0000-4000-8000-000000000002',
        'd0000000-0000-4000-8000-000000000001'],
  'refused sales and operations landed nothing');

select * from finish();
rollback;
