-- One stock per product, the catalogue's: what sales, edits and cancellations move is what a
-- catalogue page shows, at or above the version of the receipt each push answered, with the
-- operation among the product's applied operations; a product the catalogue does not hold yet
-- starts with the stock sold before its creation arrived.
begin;
select plan(17);

\ir fixtures/pdv_store.sql
-- Store A: product ...01 at version 3 with 10.000 in stock. Store B: product ...0b.
select pg_temp.put_product('b0000000-0000-4000-8000-000000000001', '90000000-0000-4000-8000-000000000001', 3, 10000);
select pg_temp.put_product('b0000000-0000-4000-8000-000000000002', '90000000-0000-4000-8000-00000000000b', 3, 10000);
select pg_temp.put_product('b0000000-0000-4000-8000-000000000001', '90000000-0000-4000-8000-0000000000a1', 7, 5000);

create function pg_temp.sale(_sale text, _product text, _quantity text, _seen integer) returns jsonb
language sql as $$
  select jsonb_build_object(
    '_store', 'b0000000-0000-4000-8000-000000000001', '_operation', _sale, '_sale', _sale,
    '_terminal', 'c0000000-0000-4000-8000-000000000001', '_operator', 'op-1',
    '_captured_at', '2026-05-01T12:00:00.000Z', '_notes', '',
    '_items', jsonb_build_array(jsonb_build_object('id', 'l1', 'product_id', _product, 'quantity', _quantity,
      'unit_price_cents', 100, 'discount_cents', 0, 'catalog_version', _seen, 'notes', '', 'unit', 'un')),
    '_payments', jsonb_build_array(jsonb_build_object('id', 'pa', 'method', 'pix', 'amount_cents', 100,
                                                      'tendered_cents', 0)))
$$;
create function pg_temp.push_sale(_payload jsonb) returns jsonb language sql as $$
  select public.sync_offline_sale_zip22('b0000000-0000-4000-8000-000000000001', _payload)
$$;
-- A PDV operation on a sale: its lines before and after, each of one product.
create function pg_temp.sale_operation(_operation text, _action text, _sale text, _expected integer,
                                       _product text, _before bigint, _after bigint) returns jsonb
language sql as $$
  select public.sync_pdv_operation_zip23('b0000000-0000-4000-8000-000000000001', jsonb_build_object(
    'operation', _operation, 'terminal', 'c0000000-0000-4000-8000-000000000001', 'operator', 'op-1',
    'kind', 'sale', 'entity', _sale, 'expected_revision', _expected, 'action', _action,
    'before', jsonb_build_object('document', jsonb_build_object('status', 'completed', 'items', jsonb_build_array(
      jsonb_build_object('id', 'l1', 'product_id', _product, 'quantity_milliunits', _before)))),
    'document', jsonb_build_object('status', case when _action = 'cancel' then 'cancelled' else 'completed' end,
      'items', jsonb_build_array(jsonb_build_object('id', 'l1', 'product_id', _product,
                                                    'quantity_milliunits', _after))),
    'captured_at', '2026-05-01T12:10:00.000Z', 'sale_payload', null, 'cash_context', null))
$$;
-- The product's row on the catalogue page terminal 1 of store A pulls.
create function pg_temp.catalogue_row(_product text) returns jsonb language sql as $$
  select r from jsonb_array_elements(public.catalog_page_v3('b0000000-0000-4000-8000-000000000001',
    'c0000000-0000-4000-8000-000000000001', 'products')) r where r ->> 'id' = _product
$$;
-- Every receipt a push answered, kept to compare with what the catalogue shows.
create temp table receipts (operation text, product_id text, version bigint, delta_milliunits bigint);
create function pg_temp.keep(_answer jsonb, _member text default 'stock_receipts') returns jsonb language sql as $$
  insert into receipts select _answer ->> 'operation', r ->> 'product_id', (r ->> 'version')::bigint,
                              (r ->> 'delta_milliunits')::bigint
    from jsonb_array_elements(_answer -> _member) r;
  select _answer;
$$;
grant all on receipts to authenticated;

set local role authenticated;
select pg_temp.act_as('a0000000-0000-4000-8000-000000000001');

create temp table sold as select pg_temp.keep(pg_temp.push_sale(pg_temp.sale(
  'd0000000-0000-4000-8000-000000000001', '90000000-0000-4000-8000-000000000001', '2.000', 3))) as answer;
select is((select answer -> 'stock_receipts' from sold),
  '[{"product_id": "90000000-0000-4000-8000-000000000001", "version": 4, "delta_milliunits": -2000}]'::jsonb,
  'a sale''s receipt is the next version of the catalogue''s product');
select is(pg_temp.catalogue_row('90000000-0000-4000-8000-000000000001') - 'updated_at' - 'name' - 'internal_code',
  '{"id": "90000000-0000-4000-8000-000000000001", "category_id": null, "barcode": null, "unit": "un",
    "price_cents": 100, "cost_cents": 0, "stock_quantity": "8.000", "status": "active", "version": 4,
    "supplier_code": "", "storage_location": "", "no_stock_control": false,
    "applied_operations": [{"operation": "d0000000-0000-4000-8000-000000000001", "version": 4,
                            "delta_milliunits": -2000}]}'::jsonb,
  'the catalogue page shows the stock lowered, at the receipt''s version, with the sale among its operations');

select is(pg_temp.push_sale(pg_temp.sale(
  'd0000000-0000-4000-8000-000000000001', '90000000-0000-4000-8000-000000000001', '2.000', 3)),
  (select answer from sold), 'a replayed sale gets its first answer');
select is(pg_temp.catalogue_row('90000000-0000-4000-8000-000000000001') -> 'stock_quantity', '"8.000"'::jsonb,
  'and moves nothing again');

-- The sale edited (2.000 becomes 3.000), then cancelled: each moves the difference.
select is(pg_temp.keep(pg_temp.sale_operation('f0000000-0000-4000-8000-000000000001', 'edit',
    'd0000000-0000-4000-8000-000000000001', 1, '90000000-0000-4000-8000-000000000001', 2000, 3000))
    -> 'stock_receipts',
  '[{"product_id": "90000000-0000-4000-8000-000000000001", "version": 5, "delta_milliunits": -1000}]'::jsonb,
  'an edit takes the quantity it adds');
select is(pg_temp.catalogue_row('90000000-0000-4000-8000-000000000001') -> 'stock_quantity', '"7.000"'::jsonb,
  'the catalogue shows the edit''s difference');
select is(pg_temp.keep(pg_temp.sale_operation('f0000000-0000-4000-8000-000000000002', 'cancel',
    'd0000000-0000-4000-8000-000000000001', 2, '90000000-0000-4000-8000-000000000001', 3000, 3000))
    -> 'stock_receipts',
  '[{"product_id": "90000000-0000-4000-8000-000000000001", "version": 6, "delta_milliunits": 3000}]'::jsonb,
  'a cancellation gives back what the sale holds');
select is(pg_temp.catalogue_row('90000000-0000-4000-8000-000000000001') -> 'stock_quantity', '"10.000"'::jsonb,
  'the stock is back where it was');

-- A product created on the terminal, sold before its creation is pushed, then created.
select is(pg_temp.keep(pg_temp.push_sale(pg_temp.sale(
    'd0000000-0000-4000-8000-000000000002', '90000000-0000-4000-8000-000000000002', '1.500', 1))) -> 'stock_receipts',
  '[{"product_id": "90000000-0000-4000-8000-000000000002", "version": 2, "delta_milliunits": -1500}]'::jsonb,
  'a product the catalogue does not hold yet gets a version above the one its terminal created it at');
select is(public.sync_product_admin_v1('b0000000-0000-4000-8000-000000000001', jsonb_build_object(
    'operation', 'f0000000-0000-4000-8000-000000000003', 'operator', 'a0000000-0000-4000-8000-000000000001',
    'terminal', 'c0000000-0000-4000-8000-000000000001', 'product', '90000000-0000-4000-8000-000000000002',
    'expected_revision', 0, 'document', jsonb_build_object('creating', true, 'stock_delta_milliunits', 0,
      'fields', '{"name": "PÃO DE QUEIJO", "unit": "un", "status": "active", "price_cents": 500, "cost_cents": 200}'::jsonb)))
    ->> 'status', 'accepted', 'its creation arrives');
select is(pg_temp.keep(pg_temp.push_sale(pg_temp.sale(
    'd0000000-0000-4000-8000-000000000003', '90000000-0000-4000-8000-000000000002', '1.000', 3))) -> 'stock_receipts',
  '[{"product_id": "90000000-0000-4000-8000-000000000002", "version": 4, "delta_milliunits": -1000}]'::jsonb,
  'a later sale of it moves the catalogue''s stock');
select is(pg_temp.catalogue_row('90000000-0000-4000-8000-000000000002') -> 'stock_quantity', '"-2.500"'::jsonb,
  'the created product''s stock includes the sale made before its creation arrived');

-- A sale naming another store's product.
select is(pg_temp.keep(pg_temp.push_sale(pg_temp.sale(
    'd0000000-0000-4000-8000-000000000004', '90000000-0000-4000-8000-00000000000b', '1.000', 3))) ->> 'status',
  'accepted', 'a sale naming a product of another store lands');

-- Every receipt given is an operation its product's catalogue row shows, at that version, and the
-- row's version is at or above it.
select is((select array_agg(r.product_id) from receipts r
            where not exists (select 1 from jsonb_array_elements(pg_temp.catalogue_row(r.product_id) -> 'applied_operations') a
                               where a ->> 'operation' = r.operation and (a ->> 'version')::bigint = r.version
                                 and (a ->> 'delta_milliunits')::bigint = r.delta_milliunits
                                 and (pg_temp.catalogue_row(r.product_id) ->> 'version')::bigint >= r.version)),
  array['90000000-0000-4000-8000-00000000000b'],
  'the catalogue shows every receipt given but the one of the product it does not hold');

-- A sale of several lines: two of one product (summed), another held product, one the catalogue
-- does not hold and one outside stock control. One receipt per moved product, in byte order of
-- the ids, each at its own product's next version.
select is(pg_temp.keep(pg_temp.push_sale(jsonb_set(pg_temp.sale(
    'd0000000-0000-4000-8000-000000000005', '90000000-0000-4000-8000-0000000000a1', '1.000', 7), '{_items}',
    (select jsonb_agg(jsonb_build_object('id', l.id, 'product_id', l.product, 'quantity', l.quantity,
       'unit_price_cents', 100, 'discount_cents', 0, 'catalog_version', 1, 'notes', '', 'unit', 'un',
       'no_stock_control', l.free))
       from (values ('l1', '90000000-0000-4000-8000-0000000000a1', '1.000', false),
                    ('l2', '90000000-0000-4000-8000-000000000003', '0.250', false),
                    ('l3', '90000000-0000-4000-8000-000000000001', '2.000', false),
                    ('l4', '90000000-0000-4000-8000-0000000000a1', '0.500', false),
                    ('l5', '90000000-0000-4000-8000-000000000002', '9.000', true)) l(id, product, quantity, free)))))
    -> 'stock_receipts',
  '[{"product_id": "90000000-0000-4000-8000-000000000001", "version": 7, "delta_milliunits": -2000},
    {"product_id": "90000000-0000-4000-8000-000000000003", "version": 2, "delta_milliunits": -250},
    {"product_id": "90000000-0000-4000-8000-0000000000a1", "version": 8, "delta_milliunits": -1500}]'::jsonb,
  'a sale of several lines answers one receipt per moved product, in the order of their ids');
select is(array[pg_temp.catalogue_row('90000000-0000-4000-8000-000000000001') ->> 'stock_quantity',
                pg_temp.catalogue_row('90000000-0000-4000-8000-0000000000a1') ->> 'stock_quantity',
                pg_temp.catalogue_row('90000000-0000-4000-8000-000000000002') ->> 'stock_quantity'],
  array['8.000', '3.500', '-2.500'], 'each held product moved by its lines, the one outside stock control not');
reset role;
select is((select stock_milliunits || '@' || version from public.products
            where establishment_id = 'b0000000-0000-4000-8000-000000000002'),
  '10000@3', 'the other store''s product is untouched');

select * from finish();
rollback;
