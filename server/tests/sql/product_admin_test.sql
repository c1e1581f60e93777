-- Product administration: the administrative pages, and the pushed edits applied once against
-- their revision, reaching the catalogue that terminals pull.
begin;
select plan(31);

insert into auth.users (id, email) values
  ('a0000000-0000-4000-8000-000000000001', 'dona@loja.test'),
  ('a0000000-0000-4000-8000-000000000002', 'caixa@loja.test'),
  ('a0000000-0000-4000-8000-000000000009', 'outra@loja.test');
insert into public.establishments (id, name, owner_id) values
  ('b0000000-0000-4000-8000-000000000001', 'Loja A', 'a0000000-0000-4000-8000-000000000001'),
  ('b0000000-0000-4000-8000-000000000009', 'Loja B', 'a0000000-0000-4000-8000-000000000009');
insert into public.user_roles (user_id, establishment_id, role) values
  ('a0000000-0000-4000-8000-000000000002', 'b0000000-0000-4000-8000-000000000001', 'operator');
select vexul_private.catalog_put_category('b0000000-0000-4000-8000-000000000001', 'd0000000-0000-4000-8000-000000000001', 'Bebidas');
insert into public.products (establishment_id, id, internal_code, name, unit, price_cents, cost_cents)
select 'b0000000-0000-4000-8000-000000000001', ('e0000000-0000-4000-8000-' || lpad(n::text, 12, '0'))::uuid, 'COD-' || n,
       'Produto ' || n, 'un', 1000, 500
  from generate_series(1, 250) n;

create function pg_temp.act_as(_user text) returns void language sql as $$
  select set_config('request.jwt.claims', json_build_object('sub', _user, 'role', 'authenticated')::text, true);
$$;
create function pg_temp.admin_page(_after text, _terminal text default 'c0000000-0000-4000-8000-000000000001') returns jsonb
language sql as $$
  select public.product_admin_page_v1('b0000000-0000-4000-8000-000000000001', _terminal::uuid, _after::uuid, 200)
$$;
-- The product's row on the catalogue page that starts after `_after`.
create function pg_temp.catalogue_row(_product text, _after text) returns jsonb language sql as $$
  select r from jsonb_array_elements(public.catalog_page_v3('b0000000-0000-4000-8000-000000000001',
    'c0000000-0000-4000-8000-000000000001', 'products', '1970-01-01T00:00:00.000Z', _after::uuid, 200)) r
   where r ->> 'id' = _product
$$;
-- An edit event as the terminal queues it: `_fields` over a whole product document when creating.
create function pg_temp.edit(_operation integer, _product text, _expected integer, _fields jsonb, _delta integer default 0,
                             _creating boolean default false) returns jsonb language sql as $$
  select jsonb_build_object(
    'operation', 'f0000000-0000-4000-8000-' || lpad(_operation::text, 12, '0'),
    'operator', 'a0000000-0000-4000-8000-000000000001', 'terminal', 'c0000000-0000-4000-8000-000000000001',
    'product', _product, 'expected_revision', _expected,
    'document', jsonb_build_object('fields', case when _creating then
                                     '{"name": "CAFÉ 500G", "barcode": "7891000100013", "storage_location": "", "notes": "",
                                       "price_cents": 1890, "cost_cents": 1400, "unit": "un", "status": "active",
                                       "minimum_quantity": 2, "category_id": null}'::jsonb || _fields
                                   else _fields end,
                                   'stock_delta_milliunits', _delta, 'stock_before_milliunits', 0,
                                   'stock_target_milliunits', _delta, 'stock_base_confirmed_milliunits', 0,
                                   'stock_base_version', 1, 'stock_pending', '[]'::jsonb)
                || case when _creating then '{"creating": true}'::jsonb else '{}'::jsonb end)
$$;
create function pg_temp.push(_event jsonb) returns jsonb language sql as $$
  select public.sync_product_admin_v1('b0000000-0000-4000-8000-000000000001', _event)
$$;

set local role authenticated;
select pg_temp.act_as('a0000000-0000-4000-8000-000000000001');

-- Pages of administrative records by id.
select is(jsonb_array_length(pg_temp.admin_page('00000000-0000-0000-0000-000000000000')), 200, 'a full first page');
select is(pg_temp.admin_page('e0000000-0000-4000-8000-000000000200') -> 0 ->> 'id', 'e0000000-0000-4000-8000-000000000201',
  'the next page starts after the cursor');
select is(jsonb_array_length(pg_temp.admin_page('e0000000-0000-4000-8000-000000000200')), 50, 'the last page is short');
select ok(pg_temp.admin_page('e0000000-0000-4000-8000-000000000249') -> 0
            ?& array['id', 'establishment_id', 'admin_revision', 'cost_cents', 'minimum_quantity', 'notes', 'photo_path',
                     'created_at', 'storage_location', 'version', 'stock_quantity', 'no_stock_control', 'name', 'barcode',
                     'unit', 'status', 'price_cents'],
  'a record carries every member the terminal requires');
select is((pg_temp.admin_page('e0000000-0000-4000-8000-000000000249') -> 0) - 'created_at' - 'updated_at',
  '{"id": "e0000000-0000-4000-8000-000000000250", "establishment_id": "b0000000-0000-4000-8000-000000000001",
    "admin_revision": 1, "internal_code": "COD-250", "name": "Produto 250", "barcode": "", "unit": "un",
    "status": "active", "price_cents": 1000, "cost_cents": 500, "category_id": null, "supplier_code": "",
    "storage_location": "", "no_stock_control": false, "deleted": false, "version": 1, "stock_quantity": 0.000,
    "minimum_quantity": 0, "notes": "", "photo_path": null}'::jsonb,
  'with the catalogue''s values');

-- Pushed edits, in order.
create temp table edit_cases (n serial, label text, event jsonb, answer jsonb);
insert into edit_cases (label, event, answer) values
  ('a creation with stock is accepted with its receipt',
   pg_temp.edit(1, 'e1000000-0000-4000-8000-000000000001', 0, '{}', 5000, true),
   '{"status": "accepted", "product": "e1000000-0000-4000-8000-000000000001", "revision": 1,
     "stock_receipt": {"product_id": "e1000000-0000-4000-8000-000000000001", "delta_milliunits": 5000, "version": 3}}'),
  ('its replay gets the first answer',
   pg_temp.edit(1, 'e1000000-0000-4000-8000-000000000001', 0, '{}', 5000, true),
   '{"status": "accepted", "product": "e1000000-0000-4000-8000-000000000001", "revision": 1,
     "stock_receipt": {"product_id": "e1000000-0000-4000-8000-000000000001", "delta_milliunits": 5000, "version": 3}}'),
  ('creating it again is a conflict',
   pg_temp.edit(2, 'e1000000-0000-4000-8000-000000000001', 0, '{}', 0, true),
   '{"status": "conflict", "code": "product_exists"}'),
  ('an edit against an old revision is a conflict',
   pg_temp.edit(3, 'e1000000-0000-4000-8000-000000000001', 0, '{"price_cents": 1990}'),
   '{"status": "conflict", "code": "revision_conflict"}'),
  ('an edit against the current revision is accepted',
   pg_temp.edit(4, 'e1000000-0000-4000-8000-000000000001', 1,
                '{"price_cents": 1990, "name": "CAFÉ TORRADO 500G", "category_id": "d0000000-0000-4000-8000-000000000001", "notes": "Promoção"}', -1500),
   '{"status": "accepted", "product": "e1000000-0000-4000-8000-000000000001", "revision": 2,
     "stock_receipt": {"product_id": "e1000000-0000-4000-8000-000000000001", "delta_milliunits": -1500, "version": 5}}'),
  ('an edit naming an unknown category is an error',
   pg_temp.edit(5, 'e1000000-0000-4000-8000-000000000001', 2, '{"category_id": "d0000000-0000-4000-8000-000000000099"}'),
   '{"status": "error", "code": "category_not_found"}'),
  ('an edit of an unknown product is an error',
   pg_temp.edit(6, 'e1000000-0000-4000-8000-000000000099', 1, '{"price_cents": 1}'),
   '{"status": "error", "code": "product_not_found"}'),
  ('an edit with a unit the catalogue does not know is an error',
   pg_temp.edit(7, 'e1000000-0000-4000-8000-000000000001', 2, '{"unit": "UN"}'),
   '{"status": "error", "code": "invalid_document"}'),
  ('a creation without a price is an error',
   pg_temp.edit(8, 'e1000000-0000-4000-8000-000000000002', 0, '{"price_cents": null}', 0, true) #- '{document,fields,price_cents}',
   '{"status": "error", "code": "invalid_document"}'),
  ('an event without an integer stock change is an error',
   pg_temp.edit(9, 'e1000000-0000-4000-8000-000000000001', 2, '{}') #- '{document,stock_delta_milliunits}',
   '{"status": "error", "code": "invalid_event"}'),
  ('deleting a product is accepted',
   pg_temp.edit(10, 'e0000000-0000-4000-8000-000000000001', 1, '{"deleted": true}'),
   '{"status": "accepted", "product": "e0000000-0000-4000-8000-000000000001", "revision": 2}');

create function pg_temp.run_edit_cases() returns setof text language plpgsql as $$
declare
  c record;
begin
  for c in select * from edit_cases order by n loop
    return next is(pg_temp.push(c.event) - 'operation', c.answer, c.label);
  end loop;
end
$$;
select * from pg_temp.run_edit_cases();

select throws_ok($$ select pg_temp.push(pg_temp.edit(1, 'e1000000-0000-4000-8000-000000000001', 0, '{"name": "OUTRO"}', 5000, true)) $$,
  'P0001', 'operation_reused', 'the same operation with other content is refused');

-- What the accepted edits did to the catalogue and the administrative records.
select is(pg_temp.catalogue_row('e1000000-0000-4000-8000-000000000001', 'e0000000-0000-4000-8000-000000000250')
          - array['id', 'updated_at', 'barcode', 'unit', 'status', 'supplier_code', 'storage_location', 'no_stock_control', 'applied_operations'],
  '{"category_id": "d0000000-0000-4000-8000-000000000001", "internal_code": "P-e1000000000040008000000000000001",
    "name": "CAFÉ TORRADO 500G", "price_cents": 1990, "cost_cents": 1400, "stock_quantity": "3.500", "version": 5}'::jsonb,
  'the catalogue publishes the created and edited product with its stock');
select is(pg_temp.catalogue_row('e1000000-0000-4000-8000-000000000001', 'e0000000-0000-4000-8000-000000000250') -> 'applied_operations',
  '[{"operation": "f0000000-0000-4000-8000-000000000001", "version": 3, "delta_milliunits": 5000},
    {"operation": "f0000000-0000-4000-8000-000000000004", "version": 5, "delta_milliunits": -1500}]'::jsonb,
  'with the stock operations counted in it');
select is((select r - 'created_at' - 'updated_at' - 'id' - 'establishment_id' - 'internal_code' - 'barcode' - 'status'
                   - 'unit' - 'storage_location' - 'supplier_code' - 'no_stock_control' - 'category_id' - 'deleted'
             from jsonb_array_elements(pg_temp.admin_page('e0000000-0000-4000-8000-000000000250')) r
            where r ->> 'id' = 'e1000000-0000-4000-8000-000000000001'),
  '{"admin_revision": 2, "name": "CAFÉ TORRADO 500G", "price_cents": 1990, "cost_cents": 1400, "version": 5,
    "stock_quantity": 3.500, "minimum_quantity": 2, "notes": "Promoção", "photo_path": null}'::jsonb,
  'the administrative record keeps the members the catalogue does not publish');
select is(pg_temp.catalogue_row('e0000000-0000-4000-8000-000000000001', '00000000-0000-0000-0000-000000000000'), null, 'a deleted product leaves the catalogue');
select is((select jsonb_agg(d - 'id' - 'updated_at') from jsonb_array_elements(public.catalog_page_v3('b0000000-0000-4000-8000-000000000001',
            'c0000000-0000-4000-8000-000000000001', 'deletions', '1970-01-01T00:00:00+00:00', '00000000-0000-0000-0000-000000000000', 200)) d),
  '[{"entity_type": "products", "entity_id": "e0000000-0000-4000-8000-000000000001"}]'::jsonb, 'with a tombstone');
select is(pg_temp.admin_page('00000000-0000-0000-0000-000000000000') -> 0 -> 'deleted', 'true'::jsonb,
  'and stays in the administrative pages marked deleted');

-- Refused callers.
select pg_temp.act_as('a0000000-0000-4000-8000-000000000002');
select throws_ok($$ select pg_temp.admin_page('00000000-0000-0000-0000-000000000000') $$, '42501', null,
  'a cashier without products.manage gets no administrative page');
select throws_ok($$ select pg_temp.push(pg_temp.edit(20, 'e0000000-0000-4000-8000-000000000002', 1, '{"price_cents": 1}')) $$,
  '42501', null, 'and pushes no edit');
reset role;
update public.operational_records set document = jsonb_set(document, '{permissions,products.manage}', 'true')
 where kind = 'user' and id = 'a0000000-0000-4000-8000-000000000002';
set local role authenticated;
select throws_ok($$ select pg_temp.push(pg_temp.edit(23, 'e0000000-0000-4000-8000-000000000002', 1, '{"price_cents": 1}', 1000)) $$,
  '42501', null, 'one who manages products but may not adjust stock pushes no stock change');
select is(pg_temp.push(pg_temp.edit(24, 'e0000000-0000-4000-8000-000000000002', 1, '{"price_cents": 1}')) ->> 'status',
  'accepted', 'but pushes a price change');
select pg_temp.act_as('a0000000-0000-4000-8000-000000000009');
select throws_ok($$ select pg_temp.admin_page('00000000-0000-0000-0000-000000000000') $$, '42501', null,
  'another store''s user gets no administrative page');
select throws_ok($$ select pg_temp.push(pg_temp.edit(21, 'e0000000-0000-4000-8000-000000000002', 1, '{"price_cents": 1}')) $$,
  '42501', null, 'and pushes no edit');
select pg_temp.act_as('a0000000-0000-4000-8000-000000000001');
reset role;
update public.terminals set revoked_at = now() where id = 'c0000000-0000-4000-8000-000000000001';
set local role authenticated;
select throws_ok($$ select pg_temp.admin_page('00000000-0000-0000-0000-000000000000') $$, '42501', 'terminal revoked',
  'a revoked terminal gets no administrative page');
select throws_ok($$ select pg_temp.push(pg_temp.edit(22, 'e0000000-0000-4000-8000-000000000002', 1, '{"price_cents": 1}')) $$,
  '42501', 'terminal revoked', 'and pushes no edit');

select * from finish();
rollback;
