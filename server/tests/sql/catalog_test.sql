-- The catalogue that terminals pull: terminal standing, pages of the three kinds after their
-- cursors, stock operations counted once, another store's catalogue refused, the demo seed.
begin;
select plan(29);

insert into auth.users (id, email) values
  ('a0000000-0000-4000-8000-000000000001', 'dona@loja.test'),
  ('a0000000-0000-4000-8000-000000000002', 'outra@loja.test');
insert into public.establishments (id, name, owner_id) values
  ('b0000000-0000-4000-8000-000000000001', 'Loja A', 'a0000000-0000-4000-8000-000000000001'),
  ('b0000000-0000-4000-8000-000000000002', 'Loja B', 'a0000000-0000-4000-8000-000000000002');

create function pg_temp.act_as(_user text) returns void language sql as $$
  select set_config('request.jwt.claims', json_build_object('sub', _user, 'role', 'authenticated')::text, true);
$$;
-- A page of store A for terminal c…1, as the program asks for it.
create function pg_temp.page(_kind text, _after_time text, _after_id text, _limit integer default 200) returns jsonb
language sql as $$
  select public.catalog_page_v3('b0000000-0000-4000-8000-000000000001', 'c0000000-0000-4000-8000-000000000001',
                                _kind, _after_time::timestamptz, _after_id::uuid, _limit)
$$;

-- Store A: three categories, 450 products, two tombstones.
select vexul_private.catalog_put_category('b0000000-0000-4000-8000-000000000001', ('d0000000-0000-4000-8000-00000000000' || n)::uuid, 'Categoria ' || n)
  from generate_series(1, 3) n;
insert into public.products (establishment_id, id, category_id, internal_code, barcode, name, unit, price_cents, cost_cents, stock_milliunits)
select 'b0000000-0000-4000-8000-000000000001', ('e0000000-0000-4000-8000-' || lpad(n::text, 12, '0'))::uuid,
       case when n % 2 = 0 then 'd0000000-0000-4000-8000-000000000001'::uuid end,
       'COD-' || n, case when n % 3 = 0 then null else '789' || (1000000000 + n) end, 'Produto ' || n, 'un', 100 * n, 50 * n, 12500
  from generate_series(1, 450) n;
select vexul_private.catalog_remove_category('b0000000-0000-4000-8000-000000000001', 'd0000000-0000-4000-8000-000000000003');
-- Store B has a product of its own.
insert into public.products (establishment_id, id, internal_code, name, unit, price_cents)
values ('b0000000-0000-4000-8000-000000000002', 'e0000000-0000-4000-8000-999999999999', 'B-1', 'Alheio', 'un', 1);

set local role authenticated;
select pg_temp.act_as('a0000000-0000-4000-8000-000000000001');

select is(public.catalog_terminal_status('b0000000-0000-4000-8000-000000000001', 'c0000000-0000-4000-8000-000000000001'),
  'true'::jsonb, 'a new terminal may pull');

-- Products: pages of 200 by id, resumed after the last id; the time is not looked at.
select is(jsonb_array_length(pg_temp.page('products', '1970-01-01T00:00:00.000Z', '00000000-0000-0000-0000-000000000000')),
  200, 'a full first page of products');
select is(pg_temp.page('products', '1970-01-01T00:00:00.000Z', '00000000-0000-0000-0000-000000000000') -> 199 ->> 'id',
  'e0000000-0000-4000-8000-000000000200', 'ordered by id');
select is(pg_temp.page('products', '2999-01-01T00:00:00.000Z', 'e0000000-0000-4000-8000-000000000200') -> 0 ->> 'id',
  'e0000000-0000-4000-8000-000000000201', 'the next page starts after the cursor id, whatever the time');
select is(jsonb_array_length(pg_temp.page('products', '1970-01-01T00:00:00.000Z', 'e0000000-0000-4000-8000-000000000400')),
  50, 'the last page is short');
select is(pg_temp.page('products', '1970-01-01T00:00:00.000Z', 'e0000000-0000-4000-8000-000000000450'),
  '[]'::jsonb, 'after the last product the page is empty');
select is(jsonb_array_length(pg_temp.page('products', '1970-01-01T00:00:00.000Z', '00000000-0000-0000-0000-000000000000', 5000)),
  200, 'a page never holds more than 200 rows');
select is((pg_temp.page('products', '1970-01-01T00:00:00.000Z', 'e0000000-0000-4000-8000-000000000005') -> 0) - 'updated_at',
  '{"id": "e0000000-0000-4000-8000-000000000006", "category_id": "d0000000-0000-4000-8000-000000000001",
    "internal_code": "COD-6", "barcode": null, "name": "Produto 6", "unit": "un", "price_cents": 600, "cost_cents": 300,
    "stock_quantity": "12.500", "status": "active", "version": 1, "supplier_code": "", "storage_location": "",
    "no_stock_control": false, "applied_operations": []}'::jsonb,
  'a products row carries every member the terminal reads');
select matches(pg_temp.page('products', '1970-01-01T00:00:00.000Z', '00000000-0000-0000-0000-000000000000') -> 0 ->> 'updated_at',
  '^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$', 'times are UTC with milliseconds and a Z');

-- Categories and tombstones: by (updated_at, id) after the cursor.
select is((select jsonb_agg(c ->> 'name') from jsonb_array_elements(pg_temp.page('categories', '1970-01-01T00:00:00+00:00', '00000000-0000-0000-0000-000000000000')) c),
  '["Categoria 1", "Categoria 2"]'::jsonb, 'the first categories page from the binding''s cursor');
select is(pg_temp.page('categories', pg_temp.page('categories', '1970-01-01T00:00:00+00:00', '00000000-0000-0000-0000-000000000000') -> 0 ->> 'updated_at',
                       pg_temp.page('categories', '1970-01-01T00:00:00+00:00', '00000000-0000-0000-0000-000000000000') -> 0 ->> 'id', 1) -> 0 ->> 'name',
  'Categoria 2', 'a categories page resumes after its last row');
select is((pg_temp.page('deletions', '1970-01-01T00:00:00+00:00', '00000000-0000-0000-0000-000000000000') -> 0) - 'id' - 'updated_at',
  '{"entity_type": "categories", "entity_id": "d0000000-0000-4000-8000-000000000003"}'::jsonb,
  'a removed category leaves a tombstone');

-- Stream stamps rise strictly, even within one millisecond, so rows written one after the other
-- never share a cursor position.
reset role;
select ok((select bool_and(s.stamp > s.previous)
             from (select stamp, lag(stamp) over (order by n) as previous
                     from (select n, vexul_private.catalog_stamp('b0000000-0000-4000-8000-000000000001') as stamp
                             from generate_series(1, 50) n) t) s
            where s.previous is not null), 'each stream stamp is later than the one before');
set local role authenticated;

-- A stock operation is counted once and listed with the version it counts from.
reset role;
select is(vexul_private.catalog_apply_stock('b0000000-0000-4000-8000-000000000001', 'e0000000-0000-4000-8000-000000000001',
  'f0000000-0000-4000-8000-000000000001', -2000), 2::bigint, 'a stock change gives the product a new version');
select is(vexul_private.catalog_apply_stock('b0000000-0000-4000-8000-000000000001', 'e0000000-0000-4000-8000-000000000001',
  'f0000000-0000-4000-8000-000000000001', -2000), 2::bigint, 'the same operation again answers the first version');
set local role authenticated;
select is((pg_temp.page('products', '1970-01-01T00:00:00.000Z', '00000000-0000-0000-0000-000000000000', 1) -> 0)
          - array['category_id', 'internal_code', 'barcode', 'name', 'unit', 'price_cents', 'cost_cents', 'status',
                  'updated_at', 'supplier_code', 'storage_location', 'no_stock_control', 'id'],
  '{"stock_quantity": "10.500", "version": 2, "applied_operations":
    [{"operation": "f0000000-0000-4000-8000-000000000001", "version": 2, "delta_milliunits": -2000}]}'::jsonb,
  'and the products row shows the stock with the operation counted in it');

-- Another store's catalogue is refused; a malformed request too.
select throws_ok($$ select public.catalog_page_v3('b0000000-0000-4000-8000-000000000002', 'c0000000-0000-4000-8000-000000000001',
  'products', '1970-01-01T00:00:00.000Z', '00000000-0000-0000-0000-000000000000', 200) $$,
  '42501', null, 'another store''s products are refused');
select throws_ok($$ select public.catalog_terminal_status('b0000000-0000-4000-8000-000000000002', 'c0000000-0000-4000-8000-000000000001') $$,
  '42501', null, 'and so is its terminal status');
select throws_ok($$ select vexul_private.catalog_apply_stock('b0000000-0000-4000-8000-000000000002', 'e0000000-0000-4000-8000-999999999999',
  'f0000000-0000-4000-8000-000000000009', 1000) $$, '42501', null, 'a signed-in user cannot call the catalogue''s writers directly');
select throws_ok($$ select pg_temp.page('brands', '1970-01-01T00:00:00.000Z', '00000000-0000-0000-0000-000000000000') $$,
  '22023', 'unknown catalogue kind', 'an unknown kind is refused');

-- A revoked terminal: told so by the status, refused a page.
reset role;
update public.terminals set revoked_at = now() where id = 'c0000000-0000-4000-8000-000000000001';
set local role authenticated;
select is(public.catalog_terminal_status('b0000000-0000-4000-8000-000000000001', 'c0000000-0000-4000-8000-000000000001'),
  'false'::jsonb, 'a revoked terminal is told it may not pull');
select throws_ok($$ select pg_temp.page('products', '1970-01-01T00:00:00.000Z', '00000000-0000-0000-0000-000000000000') $$,
  '42501', 'terminal revoked', 'and its pages are refused');

-- The demonstration catalogue: twenty products with valid EAN-13 codes, seeded once.
reset role;
select is(vexul_private.catalog_ean13('400638133393'), '4006381333931', 'the check digit of an EAN-13 code');
select vexul_private.seed_demo_catalog('b0000000-0000-4000-8000-000000000002');
select vexul_private.seed_demo_catalog('b0000000-0000-4000-8000-000000000002');
select is((select count(*) from public.products where establishment_id = 'b0000000-0000-4000-8000-000000000002' and internal_code <> 'B-1'),
  20::bigint, 'the demo store gets twenty products, once');
select is((select count(distinct category_id) from public.products where establishment_id = 'b0000000-0000-4000-8000-000000000002' and internal_code <> 'B-1'),
  5::bigint, 'in five categories');
select is_empty($$ select barcode from public.products
  where establishment_id = 'b0000000-0000-4000-8000-000000000002' and internal_code <> 'B-1'
    and (barcode !~ '^\d{13}$' or vexul_private.catalog_ean13(left(barcode, 12)) <> barcode) $$,
  'every demo barcode is an EAN-13 code with its check digit');
select is_empty($$ select 1 from public.products
  where establishment_id = 'b0000000-0000-4000-8000-000000000002' and internal_code <> 'B-1'
    and (price_cents <= cost_cents or stock_milliunits <= 0) $$,
  'every demo product sells above its cost and has stock');
select pg_temp.act_as('a0000000-0000-4000-8000-000000000002');
set local role authenticated;
select is(jsonb_array_length(public.catalog_page_v3('b0000000-0000-4000-8000-000000000002', 'c0000000-0000-4000-8000-000000000002',
  'categories', '1970-01-01T00:00:00+00:00', '00000000-0000-0000-0000-000000000000', 200)),
  5, 'the demo categories are published');
select is(jsonb_array_length(public.catalog_page_v3('b0000000-0000-4000-8000-000000000002', 'c0000000-0000-4000-8000-000000000002',
  'products', '1970-01-01T00:00:00.000Z', '00000000-0000-0000-0000-000000000000', 200)),
  21, 'and so are the demo products, beside the store''s own');

select * from finish();
rollback;
