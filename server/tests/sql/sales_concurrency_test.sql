-- Terminals pushing at the same time, on connections of their own: a sale pushed twice at once
-- lands once and both pushes get one answer; sales of different terminals get distinct numbers,
-- from 1 without gaps, and the catalogue stock of their common products moves once per sale, with
-- a stock adjustment of one of them pushed meanwhile. The terminals list the common products in
-- opposite orders. The fixture is committed so the other connections see it; the database is this
-- file's own.
create extension if not exists dblink;

insert into auth.users (id, email) values ('a0000000-0000-4000-8000-000000000001', 'dona@loja.test');
insert into public.establishments (id, name, owner_id)
  values ('b0000000-0000-4000-8000-000000000001', 'Loja A', 'a0000000-0000-4000-8000-000000000001');
-- Common products ...0a and ...0b, and one of each terminal's own (...01, ...03, ...04).
insert into public.products (establishment_id, id, internal_code, name, unit, price_cents)
select 'b0000000-0000-4000-8000-000000000001', ('90000000-0000-4000-8000-0000000000' || p)::uuid, 'P-' || p,
       'Produto ' || p, 'un', 100
  from unnest(array['0a', '0b', '01', '03', '04']) p;

create function public.test_sale(_sale uuid, _terminal int) returns jsonb language sql as $$
  select jsonb_build_object(
    '_store', 'b0000000-0000-4000-8000-000000000001', '_operation', _sale, '_sale', _sale,
    '_terminal', 'c0000000-0000-4000-8000-00000000000' || _terminal, '_operator', 'op-1',
    '_captured_at', '2026-05-01T12:00:00.000Z', '_notes', '',
    '_items', (select jsonb_agg(jsonb_build_object('id', 'l' || n, 'product_id', '90000000-0000-4000-8000-0000000000' || p,
                                 'quantity', q, 'unit_price_cents', 100, 'discount_cents', 0, 'catalog_version', 1,
                                 'notes', '', 'unit', 'un') order by n)
                 from unnest(case when _terminal = 4 then array['0b', '04', '0a'] else array['0a', '0' || _terminal, '0b'] end,
                             array['1.000', '2.000', '1.000']) with ordinality l(p, q, n)),
    '_payments', jsonb_build_array(
      jsonb_build_object('id', 'pa', 'method', 'pix', 'amount_cents', 300, 'tendered_cents', 0)))
$$;

-- An order of terminal 6 holding 1.000 of product ...0b, and its conversion into a sale of 1.000
-- of ...0a: the conversion gives back the order's stock and takes the sale's.
create function public.test_order(_order uuid, _operation uuid, _sale uuid default null) returns jsonb
language sql as $$
  select jsonb_build_object(
    'operation', _operation, 'terminal', 'c0000000-0000-4000-8000-000000000006', 'operator', 'op-1',
    'kind', 'order', 'entity', _order, 'expected_revision', case when _sale is null then 0 else 1 end,
    'action', case when _sale is null then 'order' else 'convert' end,
    'before', jsonb_build_object('document', case when _sale is not null then held.document end),
    'document', held.document || case when _sale is null then '{}'::jsonb
                                      else jsonb_build_object('status', 'converted', 'converted_sale_id', _sale) end,
    'captured_at', '2026-05-01T12:00:00.000Z', 'cash_context', null,
    'sale_payload', case when _sale is not null then jsonb_build_object(
      'sale', _sale, 'terminal', 'c0000000-0000-4000-8000-000000000006', 'operator', 'op-1',
      'captured_at', '2026-05-01T12:00:00.000Z', 'notes', '',
      'items', jsonb_build_array(jsonb_build_object('id', 'l1', 'product_id', '90000000-0000-4000-8000-00000000000a',
        'quantity', '1.000', 'unit_price_cents', 100, 'discount_cents', 0, 'catalog_version', 1, 'notes', '',
        'unit', 'un')),
      'payments', jsonb_build_array(jsonb_build_object('id', 'pa', 'method', 'pix', 'amount_cents', 100,
                                                       'tendered_cents', 0))) end)
    from (select jsonb_build_object('status', 'open', 'stock_commitment_version', 1, 'payments', '[]'::jsonb,
            'items', jsonb_build_array(jsonb_build_object('id', 'l1', 'product_id', '90000000-0000-4000-8000-00000000000b',
                                                          'quantity_milliunits', 1000))) as document) held
$$;

create table public.test_answers (round int, terminal int, sale uuid, answer jsonb);

-- Six connections; in each of 25 rounds connections 1 and 2 push the same sale of terminal 1 at
-- once, 3 and 4 each push a sale of their own terminal, 5 adds 1.000 of product ...0b and 6
-- converts an order it saved just before.
do $$
declare
  target text := format('dbname=%s host=%s port=%s user=postgres', current_database(),
                        split_part(current_setting('unix_socket_directories'), ',', 1), current_setting('port'));
  sales uuid[];
  held_order uuid;
  c int;
  r int;
  got jsonb;
begin
  for c in 1..6 loop
    perform dblink_connect('t' || c, target);
    perform dblink_exec('t' || c, 'set role authenticated');
    perform dblink_exec('t' || c, format('set request.jwt.claims = %L',
      json_build_object('sub', 'a0000000-0000-4000-8000-000000000001', 'role', 'authenticated')::text));
  end loop;
  for r in 1..25 loop
    sales := array[gen_random_uuid(), null, gen_random_uuid(), gen_random_uuid(), null, gen_random_uuid()];
    sales[2] := sales[1];
    held_order := gen_random_uuid();
    perform * from dblink('t6', format('select public.sync_pdv_order_stock_v1(%L, public.test_order(%L, %L))',
      'b0000000-0000-4000-8000-000000000001', held_order, gen_random_uuid())) as t(a jsonb);
    for c in 1..4 loop
      perform dblink_send_query('t' || c, format(
        'select public.sync_offline_sale_zip22(%L, public.test_sale(%L, %s))',
        'b0000000-0000-4000-8000-000000000001', sales[c], case when c <= 2 then 1 else c end));
    end loop;
    perform dblink_send_query('t5', format('select public.sync_product_admin_v1(%L, %L)',
      'b0000000-0000-4000-8000-000000000001', jsonb_build_object(
        'operation', gen_random_uuid(), 'operator', 'a0000000-0000-4000-8000-000000000001',
        'terminal', 'c0000000-0000-4000-8000-000000000005', 'product', '90000000-0000-4000-8000-00000000000b',
        'expected_revision', r, 'document', jsonb_build_object('fields', '{}'::jsonb, 'stock_delta_milliunits', 1000))));
    perform dblink_send_query('t6', format('select public.sync_pdv_order_stock_v1(%L, public.test_order(%L, %L, %L))',
      'b0000000-0000-4000-8000-000000000001', held_order, gen_random_uuid(), sales[6]));
    for c in 1..6 loop
      select a into got from dblink_get_result('t' || c) as t(a jsonb);
      perform * from dblink_get_result('t' || c) as t(a jsonb);
      insert into public.test_answers values (r, c, sales[c], got);
    end loop;
  end loop;
  for c in 1..6 loop
    perform dblink_disconnect('t' || c);
  end loop;
end
$$;

select plan(8);
select is((select count(*) from public.test_answers where answer ->> 'status' = 'accepted'), 150::bigint,
  'every push was accepted');
select is((select count(*) from public.test_answers a join public.test_answers b
             on a.round = b.round and a.terminal = 1 and b.terminal = 2 and a.answer = b.answer), 25::bigint,
  'a sale pushed twice at once got one answer, the same for both');
select is((select count(*) from public.pdv_sales), 100::bigint, 'and landed once');
select is((select array_agg(number order by number) from public.document_numbers where entity_kind = 'sale'),
  (select array_agg(g::bigint) from generate_series(1, 100) g), 'each landed sale has its own number, 1 to 100');
select is((select jsonb_object_agg(right(id::text, 2), stock_milliunits) from public.products),
  '{"0a": -100000, "0b": -50000, "01": -50000, "03": -50000, "04": -50000}'::jsonb,
  'the catalogue stock moved once per sale, adjustment, order and conversion');
select is((select count(*) from public.catalog_stock_operations where product_id = '90000000-0000-4000-8000-00000000000a'),
  100::bigint, 'each sale of a common product is one counted operation');
select is((select count(distinct v) from public.test_answers, jsonb_path_query(answer,
             '$.*[*] ? (@.product_id == "90000000-0000-4000-8000-00000000000a").version') v
            where terminal <> 2), 100::bigint,
  'each sale of it has its own stock version');
select is((select jsonb_agg(jsonb_build_array(p.version, (select max(o.version) from public.catalog_stock_operations o
                                                           where o.product_id = p.id)) order by p.id)
             from public.products p where p.id::text like '%0a'),
  '[[101, 101]]'::jsonb, 'the product''s version is its last counted operation''s');
select * from finish();
