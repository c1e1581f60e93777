-- Terminals pushing at the same time, on connections of their own: a sale pushed twice at once
-- lands once and both pushes get one answer; sales of different terminals get distinct numbers,
-- from 1 without gaps, and their common products' stock moves once per sale. The fixture is
-- committed so the other connections see it; the database is this file's own.
create extension if not exists dblink;

insert into auth.users (id, email) values ('a0000000-0000-4000-8000-000000000001', 'dona@loja.test');
insert into public.establishments (id, name, owner_id)
  values ('b0000000-0000-4000-8000-000000000001', 'Loja A', 'a0000000-0000-4000-8000-000000000001');

create function public.test_sale(_sale uuid, _terminal int) returns jsonb language sql as $$
  select jsonb_build_object(
    '_store', 'b0000000-0000-4000-8000-000000000001', '_operation', _sale, '_sale', _sale,
    '_terminal', 'c0000000-0000-4000-8000-00000000000' || _terminal, '_operator', 'op-1',
    '_captured_at', '2026-05-01T12:00:00.000Z', '_notes', '',
    '_items', jsonb_build_array(
      jsonb_build_object('id', 'l1', 'product_id', 'p-comum', 'quantity', '1.000', 'unit_price_cents', 100,
                         'discount_cents', 0, 'catalog_version', 1, 'notes', '', 'unit', 'un'),
      jsonb_build_object('id', 'l2', 'product_id', 'p-' || _terminal, 'quantity', '2.000', 'unit_price_cents', 100,
                         'discount_cents', 0, 'catalog_version', 1, 'notes', '', 'unit', 'un')),
    '_payments', jsonb_build_array(
      jsonb_build_object('id', 'pa', 'method', 'pix', 'amount_cents', 300, 'tendered_cents', 0)))
$$;

create table public.test_answers (round int, terminal int, sale uuid, answer jsonb);

-- Four connections; in each of 25 rounds connections 1 and 2 push the same sale of terminal 1 at
-- once, 3 and 4 each push a sale of their own terminal.
do $$
declare
  target text := format('dbname=%s host=%s port=%s user=postgres', current_database(),
                        split_part(current_setting('unix_socket_directories'), ',', 1), current_setting('port'));
  sales uuid[];
  c int;
  r int;
  got jsonb;
begin
  for c in 1..4 loop
    perform dblink_connect('t' || c, target);
    perform dblink_exec('t' || c, 'set role authenticated');
    perform dblink_exec('t' || c, format('set request.jwt.claims = %L',
      json_build_object('sub', 'a0000000-0000-4000-8000-000000000001', 'role', 'authenticated')::text));
  end loop;
  for r in 1..25 loop
    sales := array[gen_random_uuid(), null, gen_random_uuid(), gen_random_uuid()];
    sales[2] := sales[1];
    for c in 1..4 loop
      perform dblink_send_query('t' || c, format(
        'select public.sync_offline_sale_zip22(%L, public.test_sale(%L, %s))',
        'b0000000-0000-4000-8000-000000000001', sales[c], case when c <= 2 then 1 else c end));
    end loop;
    for c in 1..4 loop
      select a into got from dblink_get_result('t' || c) as t(a jsonb);
      perform * from dblink_get_result('t' || c) as t(a jsonb);
      insert into public.test_answers values (r, c, sales[c], got);
    end loop;
  end loop;
  for c in 1..4 loop
    perform dblink_disconnect('t' || c);
  end loop;
end
$$;

select plan(6);
select is((select count(*) from public.test_answers where answer ->> 'status' = 'accepted'), 100::bigint,
  'every push was accepted');
select is((select count(*) from public.test_answers a join public.test_answers b
             on a.round = b.round and a.terminal = 1 and b.terminal = 2 and a.answer = b.answer), 25::bigint,
  'a sale pushed twice at once got one answer, the same for both');
select is((select count(*) from public.pdv_sales), 75::bigint, 'and landed once');
select is((select array_agg(number order by number) from public.document_numbers where entity_kind = 'sale'),
  (select array_agg(g::bigint) from generate_series(1, 75) g), 'each landed sale has its own number, 1 to 75');
select is((select stock_milliunits from public.stock_levels where product_id = 'p-comum'), -75000::bigint,
  'the product every terminal sold moved once per sale');
select is((select count(distinct jsonb_path_query_first(answer,
                            '$.stock_receipts[*] ? (@.product_id == "p-comum").version'))
             from public.test_answers where terminal <> 2), 75::bigint,
  'each sale of it has its own stock version');
select * from finish();
