-- Local sales pushed by a terminal: each lands once, moves its products' stock, takes its number
-- and, with a cash context, its movement; replays get the first answer.
begin;
select plan(21);

\ir fixtures/pdv_store.sql
-- Catalogue products p1 and p2 at versions 5 and 7, each with 10.000 in stock.
select pg_temp.put_product('b0000000-0000-4000-8000-000000000001', '90000000-0000-4000-8000-000000000001', 5, 10000);
select pg_temp.put_product('b0000000-0000-4000-8000-000000000001', '90000000-0000-4000-8000-000000000002', 7, 10000);

-- A sale of terminal 1 in store A: two lines of product p1 (1.500 + 0.500), one of p2 (2.000), one
-- of a service without stock control, paid with cash and PIX.
create function pg_temp.sale(_sale text) returns jsonb language sql as $$
  select jsonb_build_object(
    '_store', 'b0000000-0000-4000-8000-000000000001', '_operation', _sale, '_sale', _sale,
    '_terminal', 'c0000000-0000-4000-8000-000000000001', '_operator', 'op-1',
    '_captured_at', '2026-05-01T12:00:00.250Z', '_notes', '',
    '_items', jsonb_build_array(
      jsonb_build_object('id', 'l1', 'product_id', '90000000-0000-4000-8000-000000000001', 'quantity', '1.500', 'unit_price_cents', 1000,
                         'discount_cents', 0, 'catalog_version', 4, 'notes', '', 'unit', 'kg'),
      jsonb_build_object('id', 'l2', 'product_id', '90000000-0000-4000-8000-000000000002', 'quantity', '2.000', 'unit_price_cents', 250,
                         'discount_cents', 0, 'catalog_version', 7, 'notes', '', 'unit', 'un'),
      jsonb_build_object('id', 'l3', 'product_id', '90000000-0000-4000-8000-000000000001', 'quantity', '0.500', 'unit_price_cents', 1000,
                         'discount_cents', 0, 'catalog_version', 5, 'notes', '', 'unit', 'kg'),
      jsonb_build_object('id', 'l4', 'product_id', 'svc', 'quantity', '1.000', 'unit_price_cents', 300,
                         'discount_cents', 0, 'catalog_version', 1, 'notes', '', 'unit', 'un',
                         'no_stock_control', true)),
    '_payments', jsonb_build_array(
      jsonb_build_object('id', 'pa', 'method', 'cash', 'amount_cents', 2000, 'tendered_cents', 5000),
      jsonb_build_object('id', 'pb', 'method', 'pix', 'amount_cents', 800, 'tendered_cents', 0)))
$$;

create function pg_temp.push(_payload jsonb, _cash jsonb default null) returns jsonb language sql as $$
  select public.sync_offline_sale_zip22('b0000000-0000-4000-8000-000000000001', _payload, _cash)
$$;

set local role authenticated;
select pg_temp.act_as('a0000000-0000-4000-8000-000000000001');

create temp table first_answer as
  select pg_temp.push(pg_temp.sale('d0000000-0000-4000-8000-000000000001'),
                      '{"session_id": "e0000000-0000-4000-8000-000000000001", "session_revision": 1}') as answer;
select is((select answer - 'stock_receipts' - 'number' from first_answer),
  '{"operation": "d0000000-0000-4000-8000-000000000001", "sale_id": "d0000000-0000-4000-8000-000000000001",
    "status": "accepted"}'::jsonb,
  'a new sale is accepted under its own id');
select is((select answer -> 'stock_receipts' from first_answer),
  '[{"product_id": "90000000-0000-4000-8000-000000000001", "version": 6, "delta_milliunits": -2000},
    {"product_id": "90000000-0000-4000-8000-000000000002", "version": 8, "delta_milliunits": -2000}]'::jsonb,
  'one receipt per stock-controlled product, its lines summed, above the catalogue version sold at');
select is(pg_temp.push(pg_temp.sale('d0000000-0000-4000-8000-000000000001'),
                       '{"session_id": "e0000000-0000-4000-8000-000000000001", "session_revision": 1}'),
  (select answer from first_answer), 'a replay gets the first answer');

-- Another sale of the same products: the stock version goes on from the catalogue's.
select is(pg_temp.push(pg_temp.sale('d0000000-0000-4000-8000-000000000002')) -> 'stock_receipts',
  '[{"product_id": "90000000-0000-4000-8000-000000000001", "version": 7, "delta_milliunits": -2000},
    {"product_id": "90000000-0000-4000-8000-000000000002", "version": 9, "delta_milliunits": -2000}]'::jsonb,
  'a later sale of the same products gets later versions');

select is(pg_temp.push(pg_temp.sale('d0000000-0000-4000-8000-000000000002') || '{"_notes": "outra"}'),
  '{"operation": "d0000000-0000-4000-8000-000000000002", "status": "conflict", "code": "duplicate_operation"}'::jsonb,
  'the same sale id with other content is a conflict');

select results_eq($$ select c.name, pg_temp.push(c.payload) ->> 'status', pg_temp.push(c.payload) ->> 'code'
    from (values
      ('no lines', pg_temp.sale('d0000000-0000-4000-8000-000000000010') || '{"_items": []}'),
      ('operation other than the sale', pg_temp.sale('d0000000-0000-4000-8000-000000000011')
         || '{"_operation": "d0000000-0000-4000-8000-000000000099"}'),
      ('quantity as a number', jsonb_set(pg_temp.sale('d0000000-0000-4000-8000-000000000012'),
         '{_items,0,quantity}', '1.5')),
      ('quantity without milliunits', jsonb_set(pg_temp.sale('d0000000-0000-4000-8000-000000000013'),
         '{_items,0,quantity}', '"1.5"')),
      ('unknown payment method', jsonb_set(pg_temp.sale('d0000000-0000-4000-8000-000000000014'),
         '{_payments,0,method}', '"cheque"')),
      ('fractional cents', jsonb_set(pg_temp.sale('d0000000-0000-4000-8000-000000000015'),
         '{_payments,0,amount_cents}', '20.5')),
      ('sale id not a uuid', pg_temp.sale('venda-1')),
      ('zero total discount sent', pg_temp.sale('d0000000-0000-4000-8000-000000000016') || '{"_total_discount": 0}'),
      ('another store in the payload', pg_temp.sale('d0000000-0000-4000-8000-000000000017')
         || '{"_store": "b0000000-0000-4000-8000-000000000002"}'),
      ('revoked terminal', pg_temp.sale('d0000000-0000-4000-8000-000000000018')
         || '{"_terminal": "c0000000-0000-4000-8000-000000000009"}')) c(name, payload) $$,
  $$ values ('no lines', 'error', 'invalid_payload'),
            ('operation other than the sale', 'error', 'invalid_payload'),
            ('quantity as a number', 'error', 'invalid_payload'),
            ('quantity without milliunits', 'error', 'invalid_payload'),
            ('unknown payment method', 'error', 'invalid_payload'),
            ('fractional cents', 'error', 'invalid_payload'),
            ('sale id not a uuid', 'error', 'invalid_payload'),
            ('zero total discount sent', 'error', 'invalid_payload'),
            ('another store in the payload', 'error', 'access_denied'),
            ('revoked terminal', 'conflict', 'terminal_revoked') $$,
  'refusals carry the codes the terminal records, each answered the same when sent again');

select is(pg_temp.push(pg_temp.sale('d0000000-0000-4000-8000-000000000019')
                       || '{"_total_discount": 150}') ->> 'status', 'accepted',
  'a total discount above zero is accepted');

reset role;
select is((select count(*) from public.pdv_sales), 3::bigint, 'refused sales land nothing; each accepted one once');
select is((select jsonb_object_agg(id, jsonb_build_array(stock_milliunits, version)) from public.products),
  '{"90000000-0000-4000-8000-000000000001": [4000, 8], "90000000-0000-4000-8000-000000000002": [4000, 10]}'::jsonb,
  'the catalogue''s stock moved once per landed sale, a version each');
select is((select count(*) from vexul_private.applied_operations), 3::bigint, 'only accepted sales are remembered');
set local role authenticated;
select pg_temp.act_as('a0000000-0000-4000-8000-000000000001');

select is(public.vexul_document_numbers_page_v1('b0000000-0000-4000-8000-000000000001', 'sale',
                                                 '00000000-0000-0000-0000-000000000000', 200),
  '[{"id": "d0000000-0000-4000-8000-000000000001", "number": 1},
    {"id": "d0000000-0000-4000-8000-000000000002", "number": 2},
    {"id": "d0000000-0000-4000-8000-000000000019", "number": 3}]'::jsonb,
  'each landed sale has its own number, from 1, listed by id');
select is((select answer ->> 'number' from first_answer), '1', 'the acceptance tells the number');

select results_eq($$ select c.after, jsonb_path_query_array(
      public.vexul_document_numbers_page_v1('b0000000-0000-4000-8000-000000000001', c.kind, c.after, c.lim),
      '$[*].number') from (values
        ('sale', '00000000-0000-0000-0000-000000000000', 2),
        ('sale', 'd0000000-0000-4000-8000-000000000002', 2),
        ('sale', 'd0000000-0000-4000-8000-000000000019', 2),
        ('order', '00000000-0000-0000-0000-000000000000', 200)) c(kind, after, lim) $$,
  $$ values ('00000000-0000-0000-0000-000000000000', '[1, 2]'::jsonb),
            ('d0000000-0000-4000-8000-000000000002', '[3]'::jsonb),
            ('d0000000-0000-4000-8000-000000000019', '[]'::jsonb),
            ('00000000-0000-0000-0000-000000000000', '[]'::jsonb) $$,
  'number pages resume after their cursor and end empty');

select is(public.cash_page_zip22('b0000000-0000-4000-8000-000000000001', 'movements', '', 200),
  '[{"id": "d0000000-0000-4000-8000-000000000001", "operation_id": "d0000000-0000-4000-8000-000000000001",
     "session_id": "e0000000-0000-4000-8000-000000000001", "terminal_id": "c0000000-0000-4000-8000-000000000001",
     "operator_id": "op-1", "kind": "sale", "occurred_at": "2026-05-01T12:00:00Z", "description": "Venda #d0000000",
     "components": {"cash": 2000, "pix": 800}, "sale_id": "d0000000-0000-4000-8000-000000000001",
     "mixed": true}]'::jsonb,
  'a sale with a cash context leaves its movement in the session, once; one without leaves none');

select throws_ok($$ select vexul_private.catalog_move_stock('b0000000-0000-4000-8000-000000000001',
    'd0000000-0000-4000-8000-000000000001', 'p9', 1000) $$, '42501', null,
  'the writing helpers are not callable by a signed-in user');

-- A terminal's first push: a catalogue product under two spellings of its id and a product the
-- catalogue does not hold. The terminal is registered by it; the product moves once, by its first
-- spelling in byte order, and both spellings get that receipt; the other product's stock waits
-- above the version sold at.
reset role;
select pg_temp.put_product('b0000000-0000-4000-8000-000000000001', '9a000000-0000-4000-8000-0000000000ab', 4, 10000);
set local role authenticated;
select pg_temp.act_as('a0000000-0000-4000-8000-000000000001');
select is(pg_temp.push(pg_temp.sale('D0000000-0000-4000-8000-0000000000AA')
    || '{"_terminal": "c0000000-0000-4000-8000-000000000005", "_payments": []}'
    || jsonb_build_object('_items', jsonb_build_array(
         jsonb_build_object('id', 'l1', 'product_id', '9a000000-0000-4000-8000-0000000000ab', 'quantity', '1.000',
                            'unit_price_cents', 100, 'discount_cents', 0, 'catalog_version', 4, 'notes', '', 'unit', 'un'),
         jsonb_build_object('id', 'l2', 'product_id', 'produto-novo', 'quantity', '2.000',
                            'unit_price_cents', 100, 'discount_cents', 0, 'catalog_version', 3, 'notes', '', 'unit', 'un'),
         jsonb_build_object('id', 'l3', 'product_id', '9A000000-0000-4000-8000-0000000000AB', 'quantity', '3.000',
                            'unit_price_cents', 100, 'discount_cents', 0, 'catalog_version', 4, 'notes', '', 'unit', 'un'))))
    - 'number',
  '{"operation": "D0000000-0000-4000-8000-0000000000AA", "sale_id": "D0000000-0000-4000-8000-0000000000AA",
    "status": "accepted", "stock_receipts": [
      {"product_id": "9A000000-0000-4000-8000-0000000000AB", "version": 5, "delta_milliunits": -3000},
      {"product_id": "9a000000-0000-4000-8000-0000000000ab", "version": 5, "delta_milliunits": -3000},
      {"product_id": "produto-novo", "version": 4, "delta_milliunits": -2000}]}'::jsonb,
  'a sale of two spellings of one product and of an unknown one answers a receipt per spelling');
reset role;
select is((select jsonb_build_array(t.first_user_id, t.revoked_at) from public.terminals t
            where t.id = 'c0000000-0000-4000-8000-000000000005'),
  '["a0000000-0000-4000-8000-000000000001", null]'::jsonb, 'its terminal is known from that push');
select is((select jsonb_build_array(p.stock_milliunits, p.version,
                                    (select jsonb_agg(jsonb_build_array(a.product_id, a.version, a.delta_milliunits))
                                       from public.catalog_stock_awaiting a))
             from public.products p where p.id = '9a000000-0000-4000-8000-0000000000ab'),
  '[7000, 5, [["produto-novo", 4, -2000]]]'::jsonb,
  'the catalogue product moved once; the unknown one waits');
set local role authenticated;

select pg_temp.act_as('a0000000-0000-4000-8000-000000000002');
select throws_ok($$ select pg_temp.push(pg_temp.sale('d0000000-0000-4000-8000-000000000020')) $$,
  '42501', null, 'a user of another store is refused');
select throws_ok($$ select public.vexul_document_numbers_page_v1('b0000000-0000-4000-8000-000000000001', 'sale',
                                                                  '', 200) $$,
  '42501', null, 'and sees none of its numbers');
select is(public.vexul_document_numbers_page_v1('b0000000-0000-4000-8000-000000000002', 'sale', '', 200),
  '[]'::jsonb, 'its own store has none of the first store''s numbers');

select * from finish();
rollback;
