-- Order advances: each event enters its order's journal once, in order, against the count it was
-- made on; a regularisation brings a refused one in; the journal is read back in pages.
begin;
select plan(10);

\ir fixtures/pdv_store.sql

create function pg_temp.advance(_operation text, _order text, _expected bigint, _cents bigint,
                                _terminal text default 'c0000000-0000-4000-8000-000000000001') returns jsonb
language sql as $$
  select jsonb_build_object('operation', _operation, 'order', _order, 'action', 'order_advance', 'kind', 'receive',
    'expected_revision', _expected, 'captured_at', '2026-05-01T10:00:00Z', 'customer_id', null,
    'document', jsonb_build_object('amount_cents', _cents, 'method', 'pix'), 'operator', 'op-1',
    'terminal', _terminal, 'session', 'e0000000-0000-4000-8000-000000000001')
$$;

create function pg_temp.push(_event jsonb) returns jsonb language sql as $$
  select public.sync_order_advance_v1('b0000000-0000-4000-8000-000000000001', _event)
$$;

set local role authenticated;
select pg_temp.act_as('a0000000-0000-4000-8000-000000000001');

select is(pg_temp.push(pg_temp.advance('f0000000-0000-4000-8000-000000000002',
                                       'e0000000-0000-4000-8000-000000000001', 0, 2000)),
  jsonb_build_object('operation', 'f0000000-0000-4000-8000-000000000002', 'status', 'accepted',
    'receipt_contract', 'order_advance_v1', 'establishment_id', 'b0000000-0000-4000-8000-000000000001',
    'revision', 1, 'event', pg_temp.advance('f0000000-0000-4000-8000-000000000002',
                                           'e0000000-0000-4000-8000-000000000001', 0, 2000)),
  'the first advance of an order is confirmed with revision 1 and the event as recorded');

select results_eq($$ select c.name, pg_temp.push(c.event) - 'event' - 'receipt_contract' - 'establishment_id'
    from (values
      ('the second, on count 1', pg_temp.advance('f0000000-0000-4000-8000-000000000001',
         'e0000000-0000-4000-8000-000000000001', 1, 500)),
      ('the first again', pg_temp.advance('f0000000-0000-4000-8000-000000000002',
         'e0000000-0000-4000-8000-000000000001', 0, 2000)),
      ('the first id with another amount', pg_temp.advance('f0000000-0000-4000-8000-000000000002',
         'e0000000-0000-4000-8000-000000000001', 0, 2001)),
      ('made on an old count', pg_temp.advance('f0000000-0000-4000-8000-000000000003',
         'e0000000-0000-4000-8000-000000000001', 1, 700)),
      ('another order, on count 0', pg_temp.advance('f0000000-0000-4000-8000-000000000004',
         'e0000000-0000-4000-8000-000000000002', 0, 100)),
      ('an unknown kind', pg_temp.advance('f0000000-0000-4000-8000-000000000005',
         'e0000000-0000-4000-8000-000000000002', 1, 100) || '{"kind": "gift"}'),
      ('from a revoked terminal', pg_temp.advance('f0000000-0000-4000-8000-000000000006',
         'e0000000-0000-4000-8000-000000000002', 1, 100, 'c0000000-0000-4000-8000-000000000009'))) c(name, event) $$,
  $$ values
    ('the second, on count 1', '{"operation": "f0000000-0000-4000-8000-000000000001", "status": "accepted",
       "revision": 2}'::jsonb),
    ('the first again', '{"operation": "f0000000-0000-4000-8000-000000000002", "status": "accepted",
       "revision": 1}'::jsonb),
    ('the first id with another amount', '{"operation": "f0000000-0000-4000-8000-000000000002",
       "status": "conflict", "code": "duplicate_operation"}'::jsonb),
    ('made on an old count', '{"operation": "f0000000-0000-4000-8000-000000000003", "status": "conflict",
       "code": "advance_revision_conflict"}'::jsonb),
    ('another order, on count 0', '{"operation": "f0000000-0000-4000-8000-000000000004", "status": "accepted",
       "revision": 1}'::jsonb),
    ('an unknown kind', '{"operation": "f0000000-0000-4000-8000-000000000005", "status": "error",
       "code": "invalid_payload"}'::jsonb),
    ('from a revoked terminal', '{"operation": "f0000000-0000-4000-8000-000000000006", "status": "conflict",
       "code": "terminal_revoked"}'::jsonb) $$,
  'advances: counted per order, replays answered the same, refusals with their codes');

-- The advance refused for its old count, regularised.
create temp table resolution as select jsonb_build_object(
  'operation', 'f0000000-0000-4000-8000-000000000090', 'action', 'order_advance_resolution',
  'source_operation', 'f0000000-0000-4000-8000-000000000003', 'session', 'e0000000-0000-4000-8000-000000000001',
  'original_event', pg_temp.advance('f0000000-0000-4000-8000-000000000003',
                                    'e0000000-0000-4000-8000-000000000001', 1, 700),
  'terminal', 'c0000000-0000-4000-8000-000000000001', 'operator', 'op-1') as event;
create temp table resolved as
  select public.sync_order_advance_resolution_v1('b0000000-0000-4000-8000-000000000001', event) as answer
    from resolution;
select is((select answer from resolved),
  jsonb_build_object('operation', 'f0000000-0000-4000-8000-000000000090', 'status', 'accepted',
    'receipt_contract', 'order_advance_resolution_v1', 'establishment_id', 'b0000000-0000-4000-8000-000000000001',
    'event', (select event from resolution),
    'source_receipt', jsonb_build_object('operation', 'f0000000-0000-4000-8000-000000000003', 'status', 'accepted',
      'receipt_contract', 'order_advance_v1', 'establishment_id', 'b0000000-0000-4000-8000-000000000001',
      'event', (select event -> 'original_event' from resolution), 'revision', 3)),
  'a regularisation puts the refused event after the order''s others and answers its receipt');
select is(public.sync_order_advance_resolution_v1('b0000000-0000-4000-8000-000000000001',
    (select event from resolution)), (select answer from resolved), 'sent again it gets its first answer');
select is(public.sync_order_advance_resolution_v1('b0000000-0000-4000-8000-000000000001',
    (select event from resolution) || '{"operation": "f0000000-0000-4000-8000-000000000091",
                                        "source_operation": "f0000000-0000-4000-8000-000000000002"}') ->> 'code',
  'invalid_payload', 'a regularisation whose original event is another operation is refused');
select is(pg_temp.push((select event -> 'original_event' from resolution)) ->> 'revision', '3',
  'the regularised event pushed again is answered with its place in the journal');

select is(jsonb_path_query_array(public.order_advances_page_v1('b0000000-0000-4000-8000-000000000001', '', 200),
                                 '$[*] ? (@.establishment_id == "b0000000-0000-4000-8000-000000000001")'
                                 ' .event.operation'),
  '["f0000000-0000-4000-8000-000000000001", "f0000000-0000-4000-8000-000000000002",
    "f0000000-0000-4000-8000-000000000003", "f0000000-0000-4000-8000-000000000004"]'::jsonb,
  'the journal holds each accepted event once, by operation id');
select results_eq($$ select c.after, jsonb_path_query_array(public.order_advances_page_v1(
      'b0000000-0000-4000-8000-000000000001', c.after, c.lim), '$[*].revision') from (values
      ('', 2), ('f0000000-0000-4000-8000-000000000002', 2), ('f0000000-0000-4000-8000-000000000004', 200)) c(after, lim) $$,
  $$ values ('', '[1, 0]'::jsonb), ('f0000000-0000-4000-8000-000000000002', '[2, 0]'::jsonb),
            ('f0000000-0000-4000-8000-000000000004', '[]'::jsonb) $$,
  'pages keep to their limit, resume after their cursor and carry each event''s place in its order');

select pg_temp.act_as('a0000000-0000-4000-8000-000000000002');
select throws_ok($$ select public.order_advances_page_v1('b0000000-0000-4000-8000-000000000001', '', 200) $$,
  '42501', null, 'another store''s user reads no advance');
select is(public.order_advances_page_v1('b0000000-0000-4000-8000-000000000002', '', 200), '[]'::jsonb,
  'and its own store has none of them');

select * from finish();
rollback;
