-- PDV operations: orders, quotes, edits, cancellations and conversions applied once against their
-- revision, with the stock they hold or give back, and the heads, numbers and audit read back.
begin;
select plan(26);

\ir fixtures/pdv_store.sql
-- Catalogue products p1 to p4 at versions 10, 20, 30 and 40, each with 10.000 in stock.
select pg_temp.put_product('b0000000-0000-4000-8000-000000000001', '90000000-0000-4000-8000-00000000000' || n, 10 * n, 10000)
  from generate_series(1, 4) n;
insert into auth.users (id, email) values ('a0000000-0000-4000-8000-000000000003', 'caixa@loja.test');
insert into public.user_roles (user_id, establishment_id, role) values
  ('a0000000-0000-4000-8000-000000000003', 'b0000000-0000-4000-8000-000000000001', 'operator');

create function pg_temp.line(_product text, _milliunits bigint, _free boolean default false) returns jsonb
language sql as $$
  select jsonb_build_object('id', 'l-' || _product, 'product_id', _product, 'quantity_milliunits', _milliunits,
                            'unit_price_cents', 100, 'discount_cents', 0)
         || case when _free then '{"no_stock_control": true}'::jsonb else '{}'::jsonb end
$$;

create function pg_temp.doc(_status text, _commits integer, variadic _lines jsonb[] default '{}') returns jsonb
language sql as $$
  select jsonb_build_object('status', _status, 'items', to_jsonb(_lines), 'payments', '[]'::jsonb)
         || case when _commits = 1 then '{"stock_commitment_version": 1}'::jsonb else '{}'::jsonb end
$$;

create function pg_temp.event(_operation text, _action text, _kind text, _entity text, _expected bigint,
                              _before jsonb, _document jsonb, _sale jsonb default null,
                              _terminal text default 'c0000000-0000-4000-8000-000000000001') returns jsonb
language sql as $$
  select jsonb_build_object('operation', _operation, 'terminal', _terminal, 'operator', 'op-1', 'kind', _kind,
                            'entity', _entity, 'expected_revision', _expected, 'action', _action,
                            'before', jsonb_build_object('document', _before, 'intent', '{}'::jsonb),
                            'document', _document, 'captured_at', '2026-05-01T12:00:00.000Z',
                            'sale_payload', _sale, 'cash_context', null)
$$;

-- The sale event a conversion carries, of product p3 (1.000).
create function pg_temp.sale_event(_sale text) returns jsonb language sql as $$
  select jsonb_build_object('store', 'b0000000-0000-4000-8000-000000000001', 'operation', _sale, 'sale', _sale,
    'terminal', 'c0000000-0000-4000-8000-000000000001', 'operator', 'op-1',
    'captured_at', '2026-05-01T12:30:00.000Z', 'notes', '',
    'items', jsonb_build_array(jsonb_build_object('id', 'l1', 'product_id', '90000000-0000-4000-8000-000000000003', 'quantity', '1.000',
      'unit_price_cents', 500, 'discount_cents', 0, 'catalog_version', 2, 'notes', '', 'unit', 'un')),
    'payments', jsonb_build_array(jsonb_build_object('id', 'pa', 'method', 'pix', 'amount_cents', 500,
                                                     'tendered_cents', 0)))
$$;

create function pg_temp.push(_event jsonb, _procedure text default 'sync_pdv_operation_zip23') returns jsonb
language plpgsql as $$
declare answer jsonb;
begin
  execute format('select public.%I($1, $2)', _procedure) into answer
    using 'b0000000-0000-4000-8000-000000000001'::uuid, _event;
  return answer;
end $$;

create function pg_temp.heads(_kind text, _after text default '00000000-0000-0000-0000-000000000000',
                              _limit integer default 200) returns jsonb language sql as $$
  select public.pdv_page_v3('b0000000-0000-4000-8000-000000000001', 'c0000000-0000-4000-8000-000000000001',
                            _kind, _after, _limit)
$$;

set local role authenticated;
select pg_temp.act_as('a0000000-0000-4000-8000-000000000001');

-- An order that holds stock: p1 3.000 and p2 1.000 (twice 0.500), a service line that holds none.
create temp table order_saved as select pg_temp.push(pg_temp.event(
  'f0000000-0000-4000-8000-000000000001', 'order', 'order', 'e0000000-0000-4000-8000-000000000001', 0, null,
  pg_temp.doc('open', 1, pg_temp.line('90000000-0000-4000-8000-000000000001', 3000), pg_temp.line('90000000-0000-4000-8000-000000000002', 500), pg_temp.line('90000000-0000-4000-8000-000000000002', 500),
              pg_temp.line('svc', 1000, true))), 'sync_pdv_order_stock_v1') as answer;
select is((select answer from order_saved),
  '{"operation": "f0000000-0000-4000-8000-000000000001", "status": "accepted", "revision": 1,
    "stock_receipts": [{"product_id": "90000000-0000-4000-8000-000000000001", "version": 11, "delta_milliunits": -3000},
                       {"product_id": "90000000-0000-4000-8000-000000000002", "version": 21, "delta_milliunits": -1000}]}'::jsonb,
  'a new order takes the stock of its lines, one receipt per product');
select is(pg_temp.push(pg_temp.event(
  'f0000000-0000-4000-8000-000000000001', 'order', 'order', 'e0000000-0000-4000-8000-000000000001', 0, null,
  pg_temp.doc('open', 1, pg_temp.line('90000000-0000-4000-8000-000000000001', 3000), pg_temp.line('90000000-0000-4000-8000-000000000002', 500), pg_temp.line('90000000-0000-4000-8000-000000000002', 500),
              pg_temp.line('svc', 1000, true))), 'sync_pdv_order_advances_v1'),
  (select answer from order_saved), 'sent again, by another of the three procedures, it gets its first answer');

select results_eq($$ select c.name, pg_temp.push(c.event) - 'operation' from (values
    ('made on an older revision', pg_temp.event('f0000000-0000-4000-8000-000000000002', 'order', 'order',
       'e0000000-0000-4000-8000-000000000001', 0, null, pg_temp.doc('open', 1, pg_temp.line('90000000-0000-4000-8000-000000000001', 1)))),
    ('made on a revision not reached', pg_temp.event('f0000000-0000-4000-8000-000000000003', 'order', 'order',
       'e0000000-0000-4000-8000-000000000001', 5, null, pg_temp.doc('open', 1, pg_temp.line('90000000-0000-4000-8000-000000000001', 1)))),
    ('an action of another kind', pg_temp.event('f0000000-0000-4000-8000-000000000004', 'order', 'quote',
       'e0000000-0000-4000-8000-000000000001', 1, null, pg_temp.doc('open', 1))),
    ('an unknown action', pg_temp.event('f0000000-0000-4000-8000-000000000005', 'delete', 'order',
       'e0000000-0000-4000-8000-000000000001', 1, null, pg_temp.doc('open', 1))),
    ('no document', pg_temp.event('f0000000-0000-4000-8000-000000000006', 'order', 'order',
       'e0000000-0000-4000-8000-000000000001', 1, null, null)),
    ('a line without quantity', pg_temp.event('f0000000-0000-4000-8000-000000000009', 'order', 'order',
       'e0000000-0000-4000-8000-000000000001', 1, null,
       pg_temp.doc('open', 1, pg_temp.line('90000000-0000-4000-8000-000000000001', 1000) - 'quantity_milliunits'))),
    ('a conversion without its sale', pg_temp.event('f0000000-0000-4000-8000-000000000007', 'convert', 'order',
       'e0000000-0000-4000-8000-000000000001', 1, null,
       pg_temp.doc('converted', 1) || '{"converted_sale_id": "d0000000-0000-4000-8000-000000000001"}')),
    ('a revoked terminal', pg_temp.event('f0000000-0000-4000-8000-000000000008', 'order', 'order',
       'e0000000-0000-4000-8000-000000000001', 1, null, pg_temp.doc('open', 1), null,
       'c0000000-0000-4000-8000-000000000009'))) c(name, event) $$,
  $$ values ('made on an older revision', '{"status": "conflict", "code": "revision_conflict"}'::jsonb),
            ('made on a revision not reached', '{"status": "conflict", "code": "revision_conflict"}'::jsonb),
            ('an action of another kind', '{"status": "error", "code": "invalid_action"}'::jsonb),
            ('an unknown action', '{"status": "error", "code": "invalid_action"}'::jsonb),
            ('no document', '{"status": "error", "code": "invalid_payload"}'::jsonb),
            ('a line without quantity', '{"status": "error", "code": "invalid_payload"}'::jsonb),
            ('a conversion without its sale', '{"status": "error", "code": "invalid_payload"}'::jsonb),
            ('a revoked terminal', '{"status": "conflict", "code": "terminal_revoked"}'::jsonb) $$,
  'refusals, with the codes the terminal keeps');

select is(pg_temp.push(pg_temp.event(
  'f0000000-0000-4000-8000-000000000010', 'order', 'order', 'e0000000-0000-4000-8000-000000000001', 1,
  pg_temp.doc('open', 1, pg_temp.line('90000000-0000-4000-8000-000000000001', 3000), pg_temp.line('90000000-0000-4000-8000-000000000002', 500), pg_temp.line('90000000-0000-4000-8000-000000000002', 500)),
  pg_temp.doc('open', 1, pg_temp.line('90000000-0000-4000-8000-000000000001', 1000), pg_temp.line('90000000-0000-4000-8000-000000000002', 1000), pg_temp.line('90000000-0000-4000-8000-000000000004', 250))),
  'sync_pdv_order_stock_v1') -> 'stock_receipts',
  '[{"product_id": "90000000-0000-4000-8000-000000000001", "version": 12, "delta_milliunits": 2000},
    {"product_id": "90000000-0000-4000-8000-000000000004", "version": 41, "delta_milliunits": -250}]'::jsonb,
  'an edited order gives back what it no longer holds and takes what it adds; an unchanged product moves nothing');
select is(pg_temp.push(pg_temp.event(
  'f0000000-0000-4000-8000-000000000002', 'order', 'order', 'e0000000-0000-4000-8000-000000000001', 0, null,
  pg_temp.doc('open', 1, pg_temp.line('90000000-0000-4000-8000-000000000001', 1)))) ->> 'code', 'revision_conflict',
  'a refused operation sent again is judged again, and still refused');

select is(pg_temp.push(pg_temp.event(
  'f0000000-0000-4000-8000-000000000011', 'cancel_order', 'order', 'e0000000-0000-4000-8000-000000000001', 2,
  pg_temp.doc('open', 1, pg_temp.line('90000000-0000-4000-8000-000000000001', 1000), pg_temp.line('90000000-0000-4000-8000-000000000002', 1000), pg_temp.line('90000000-0000-4000-8000-000000000004', 250)),
  pg_temp.doc('cancelled', 1, pg_temp.line('90000000-0000-4000-8000-000000000001', 1000), pg_temp.line('90000000-0000-4000-8000-000000000002', 1000), pg_temp.line('90000000-0000-4000-8000-000000000004', 250))),
  'sync_pdv_order_stock_v1') -> 'stock_receipts',
  '[{"product_id": "90000000-0000-4000-8000-000000000001", "version": 13, "delta_milliunits": 1000},
    {"product_id": "90000000-0000-4000-8000-000000000002", "version": 22, "delta_milliunits": 1000},
    {"product_id": "90000000-0000-4000-8000-000000000004", "version": 42, "delta_milliunits": 250}]'::jsonb,
  'a cancelled order gives back everything it held');

reset role;
select is((select jsonb_object_agg(id, stock_milliunits) from public.products where id::text like '9%'),
  '{"90000000-0000-4000-8000-000000000001": 10000, "90000000-0000-4000-8000-000000000002": 10000,
    "90000000-0000-4000-8000-000000000003": 10000, "90000000-0000-4000-8000-000000000004": 10000}'::jsonb,
  'the catalogue''s stock is back where it was, each movement applied once');
set local role authenticated;
select pg_temp.act_as('a0000000-0000-4000-8000-000000000001');

-- An order never saved before, converted at once: the sale it makes lands with it.
create temp table converted as select pg_temp.push(pg_temp.event(
  'f0000000-0000-4000-8000-000000000020', 'convert', 'order', 'e0000000-0000-4000-8000-000000000002', 0, null,
  pg_temp.doc('converted', 0, pg_temp.line('90000000-0000-4000-8000-000000000003', 1000)) || '{"converted_sale_id": "d0000000-0000-4000-8000-000000000001"}',
  pg_temp.sale_event('d0000000-0000-4000-8000-000000000001'))) as answer;
select is((select answer from converted),
  '{"operation": "f0000000-0000-4000-8000-000000000020", "status": "accepted", "revision": 1, "stock_receipts": [],
    "sale_id": "d0000000-0000-4000-8000-000000000001",
    "sale_stock_receipts": [{"product_id": "90000000-0000-4000-8000-000000000003", "version": 31, "delta_milliunits": -1000}]}'::jsonb,
  'a conversion answers the sale it made with its receipts; an order that held nothing gives nothing back');
select is(pg_temp.push(pg_temp.event(
  'f0000000-0000-4000-8000-000000000021', 'convert', 'order', 'e0000000-0000-4000-8000-000000000003', 0, null,
  pg_temp.doc('converted', 0, pg_temp.line('90000000-0000-4000-8000-000000000003', 1000)) || '{"converted_sale_id": "d0000000-0000-4000-8000-000000000001"}',
  pg_temp.sale_event('d0000000-0000-4000-8000-000000000001'))) ->> 'code', 'duplicate_operation',
  'another conversion carrying a sale that landed is refused');
select is(public.sync_offline_sale_zip22('b0000000-0000-4000-8000-000000000001', jsonb_build_object(
    '_store', 'b0000000-0000-4000-8000-000000000001', '_operation', 'd0000000-0000-4000-8000-000000000001',
    '_sale', 'd0000000-0000-4000-8000-000000000001', '_terminal', 'c0000000-0000-4000-8000-000000000001',
    '_operator', 'op-1', '_captured_at', '2026-05-01T12:30:00.000Z', '_notes', '',
    '_items', pg_temp.sale_event('d0000000-0000-4000-8000-000000000001') -> 'items',
    '_payments', pg_temp.sale_event('d0000000-0000-4000-8000-000000000001') -> 'payments')) ->> 'code',
  'duplicate_operation', 'and so is the same sale pushed as a local sale');

-- The sale the conversion made, edited: 1.000 of p3 becomes 3.000.
select is(pg_temp.push(pg_temp.event(
  'f0000000-0000-4000-8000-000000000022', 'edit', 'sale', 'd0000000-0000-4000-8000-000000000001', 1,
  pg_temp.doc('completed', 0, pg_temp.line('90000000-0000-4000-8000-000000000003', 1000)), pg_temp.doc('completed', 0, pg_temp.line('90000000-0000-4000-8000-000000000003', 3000))))
  - 'operation',
  '{"status": "accepted", "revision": 2,
    "stock_receipts": [{"product_id": "90000000-0000-4000-8000-000000000003", "version": 32, "delta_milliunits": -2000}]}'::jsonb,
  'an edit of a sale moves the difference');

-- A quote turned into an order: the order is new at revision 1 and holds the stock.
select is(pg_temp.push(pg_temp.event(
  'f0000000-0000-4000-8000-000000000030', 'quote', 'quote', 'e0000000-0000-4000-8000-000000000030', 0, null,
  pg_temp.doc('pending', 0, pg_temp.line('90000000-0000-4000-8000-000000000001', 2000)))) ->> 'status', 'accepted', 'a quote is saved');
select is(pg_temp.push(pg_temp.event(
  'f0000000-0000-4000-8000-000000000031', 'quote_order', 'quote', 'e0000000-0000-4000-8000-000000000030', 1,
  pg_temp.doc('pending', 0, pg_temp.line('90000000-0000-4000-8000-000000000001', 2000)),
  pg_temp.doc('converted_order', 1, pg_temp.line('90000000-0000-4000-8000-000000000001', 2500))
    || '{"converted_order_id": "e0000000-0000-4000-8000-000000000031"}'), 'sync_pdv_order_stock_v1')
  -> 'stock_receipts',
  '[{"product_id": "90000000-0000-4000-8000-000000000001", "version": 14, "delta_milliunits": -2500}]'::jsonb,
  'turned into an order it takes the stock of the order''s lines');

select is(jsonb_path_query_array(pg_temp.heads('order'), '$[*] ? (@.entity_id == "e0000000-0000-4000-8000-000000000031")'),
  jsonb_build_array(jsonb_build_object('entity_kind', 'order', 'entity_id', 'e0000000-0000-4000-8000-000000000031',
    'revision', 1, 'commercial_number', 3, 'sync_status', 'synced',
    'document', pg_temp.doc('open', 1, pg_temp.line('90000000-0000-4000-8000-000000000001', 2500))
      || '{"original_quote_id": "e0000000-0000-4000-8000-000000000030", "occurred_at": "2026-05-01T12:00:00.000Z"}')),
  'the order made from the quote stands at revision 1, numbered');
select is(pg_temp.heads('quote') #> '{0,document}',
  pg_temp.doc('converted_order', 0, pg_temp.line('90000000-0000-4000-8000-000000000001', 2000))
    || '{"converted_order_id": "e0000000-0000-4000-8000-000000000031"}',
  'the quote keeps its own lines and records its outcome');

select results_eq($$ select c.kind, jsonb_path_query_array(pg_temp.heads(c.kind, c.after, c.lim),
                                                           '$[*].revision') from (values
      ('order', '00000000-0000-0000-0000-000000000000', 200),
      ('order', '00000000-0000-0000-0000-000000000000', 2),
      ('order', 'e0000000-0000-4000-8000-000000000002', 2),
      ('sale', '00000000-0000-0000-0000-000000000000', 200),
      ('quote', 'e0000000-0000-4000-8000-000000000030', 200)) c(kind, after, lim) $$,
  $$ values ('order', '[3, 1, 1]'::jsonb), ('order', '[3, 1]'::jsonb), ('order', '[1]'::jsonb),
            ('sale', '[2]'::jsonb), ('quote', '[]'::jsonb) $$,
  'heads come by kind and id, resumed after their cursor, at most the limit');
select is(public.vexul_document_numbers_page_v1('b0000000-0000-4000-8000-000000000001', 'order',
                                                 '00000000-0000-0000-0000-000000000000', 200),
  '[{"id": "e0000000-0000-4000-8000-000000000001", "number": 1},
    {"id": "e0000000-0000-4000-8000-000000000002", "number": 2},
    {"id": "e0000000-0000-4000-8000-000000000031", "number": 3}]'::jsonb,
  'every order has one number, given once');

select is(jsonb_path_query_array(public.pdv_audit_page_v3('b0000000-0000-4000-8000-000000000001',
    'c0000000-0000-4000-8000-000000000001', '00000000-0000-0000-0000-000000000000', 3), '$[*].action'),
  '["order", "order", "cancel_order"]'::jsonb, 'the audit lists applied operations by id, up to the limit');
select is(public.pdv_audit_page_v3('b0000000-0000-4000-8000-000000000001', 'c0000000-0000-4000-8000-000000000001',
    'f0000000-0000-4000-8000-000000000030', 200) -> 0,
  jsonb_build_object('operation', 'f0000000-0000-4000-8000-000000000031', 'entity',
    'e0000000-0000-4000-8000-000000000030', 'kind', 'quote', 'operator', 'op-1',
    'terminal', 'c0000000-0000-4000-8000-000000000001', 'at', '2026-05-01T12:00:00.000Z', 'action', 'quote_order',
    'before', jsonb_build_object('document', pg_temp.doc('pending', 0, pg_temp.line('90000000-0000-4000-8000-000000000001', 2000)), 'intent', '{}'::jsonb),
    'after', pg_temp.doc('converted_order', 1, pg_temp.line('90000000-0000-4000-8000-000000000001', 2500))
      || '{"converted_order_id": "e0000000-0000-4000-8000-000000000031"}'),
  'an audit row carries the operation''s documents before and after');

select is(vexul_private.pdv_quote_retry_probe('b0000000-0000-4000-8000-000000000001',
    'e0000000-0000-4000-8000-000000000030', 'f0000000-0000-4000-8000-000000000039', 2),
  '{"operation": "f0000000-0000-4000-8000-000000000039", "retry": true}'::jsonb,
  'a refused quote operation made on the quote''s current revision may be sent again');
select is(vexul_private.pdv_quote_retry_probe('b0000000-0000-4000-8000-000000000001',
    'e0000000-0000-4000-8000-000000000030', 'f0000000-0000-4000-8000-000000000031', 1) -> 'retry',
  'false'::jsonb, 'an applied one may not');

select pg_temp.act_as('a0000000-0000-4000-8000-000000000003');
select is(jsonb_array_length(public.pdv_audit_page_v3('b0000000-0000-4000-8000-000000000001',
    'c0000000-0000-4000-8000-000000000001', '', 200)), 7, 'an operator of the store reads the same audit');
select throws_ok($$ select public.pdv_page_v3('b0000000-0000-4000-8000-000000000001',
    'c0000000-0000-4000-8000-000000000009', 'order', '', 200) $$, '42501', 'terminal revoked',
  'a revoked terminal reads no heads');
select pg_temp.act_as('a0000000-0000-4000-8000-000000000002');
select throws_ok($$ select pg_temp.heads('order') $$, '42501', null, 'a user of another store reads none');
select throws_ok($$ select public.pdv_audit_page_v3('b0000000-0000-4000-8000-000000000001',
    'c0000000-0000-4000-8000-000000000001', '', 200) $$, '42501', null, 'nor its audit');
select throws_ok($$ select pg_temp.push(pg_temp.event('f0000000-0000-4000-8000-000000000040', 'quote', 'quote',
    'e0000000-0000-4000-8000-000000000040', 0, null, pg_temp.doc('pending', 0))) $$, '42501', null,
  'nor writes any');

select * from finish();
rollback;
