-- The cash journal: withdrawals, supplies and configuration changes applied once, and the pages of
-- the store's configuration, sessions and movements.
begin;
select plan(13);

\ir fixtures/pdv_store.sql
update public.terminals set name = 'Balcão' where id = 'c0000000-0000-4000-8000-000000000001';
insert into public.terminals (establishment_id, id, created_at) values
  ('b0000000-0000-4000-8000-000000000001', 'c0000000-0000-4000-8000-000000000002', '2026-01-02');
insert into public.cash_sessions (establishment_id, id, terminal_id, status, revision, document) values
  ('b0000000-0000-4000-8000-000000000001', 'e0000000-0000-4000-8000-000000000001',
   'c0000000-0000-4000-8000-000000000001', 'open', 3,
   '{"opened_by": "op-1", "opened_at": "2026-05-01T09:00:00Z", "opening_cents": 10000, "configuration_revision": 1}'),
  ('b0000000-0000-4000-8000-000000000001', 'e0000000-0000-4000-8000-000000000000',
   'c0000000-0000-4000-8000-000000000002', 'closed', 7, '{"closed_at": "2026-04-30T18:00:00Z"}'),
  ('b0000000-0000-4000-8000-000000000002', 'e0000000-0000-4000-8000-000000000002',
   'c0000000-0000-4000-8000-000000000001', 'open', 1, '{}');

create function pg_temp.cash_event(_operation text, _action text, _session text, _document jsonb,
                                   _terminal text default 'c0000000-0000-4000-8000-000000000001',
                                   _expected bigint default 3) returns jsonb language sql as $$
  select jsonb_build_object('operation', _operation, 'action', _action, 'session', _session,
    'expected_revision', _expected, 'document', _document, 'operator', 'op-1', 'terminal', _terminal,
    'captured_at', '2026-05-01T10:00:00Z', 'intent', '{}'::jsonb, 'dependencies', '[]'::jsonb)
$$;

create function pg_temp.push(_event jsonb) returns jsonb language sql as $$
  select public.sync_cash_operation_zip22('b0000000-0000-4000-8000-000000000001', _event)
$$;

create function pg_temp.page(_kind text, _after text default '', _limit integer default 200) returns jsonb
language sql as $$
  select public.cash_page_zip22('b0000000-0000-4000-8000-000000000001', _kind, _after, _limit)
$$;

set local role authenticated;
select pg_temp.act_as('a0000000-0000-4000-8000-000000000001');

select results_eq($$ select c.name, pg_temp.push(c.event) from (values
    ('a withdrawal', pg_temp.cash_event('f0000000-0000-4000-8000-000000000002', 'withdrawal',
       'e0000000-0000-4000-8000-000000000001', '{"amount_cents": 1500, "description": "Troco"}')),
    ('a supply', pg_temp.cash_event('f0000000-0000-4000-8000-000000000001', 'supply',
       'e0000000-0000-4000-8000-000000000001', '{"amount_cents": 5000, "description": "Fundo"}')),
    ('the withdrawal again', pg_temp.cash_event('f0000000-0000-4000-8000-000000000002', 'withdrawal',
       'e0000000-0000-4000-8000-000000000001', '{"amount_cents": 1500, "description": "Troco"}')),
    ('the withdrawal id with another amount', pg_temp.cash_event('f0000000-0000-4000-8000-000000000002',
       'withdrawal', 'e0000000-0000-4000-8000-000000000001', '{"amount_cents": 9999, "description": "Troco"}')),
    ('into a closed session', pg_temp.cash_event('f0000000-0000-4000-8000-000000000003', 'supply',
       'e0000000-0000-4000-8000-000000000000', '{"amount_cents": 100, "description": "x"}')),
    ('into another store''s session', pg_temp.cash_event('f0000000-0000-4000-8000-000000000004', 'supply',
       'e0000000-0000-4000-8000-000000000002', '{"amount_cents": 100, "description": "x"}')),
    ('no amount', pg_temp.cash_event('f0000000-0000-4000-8000-000000000005', 'supply',
       'e0000000-0000-4000-8000-000000000001', '{"description": "x"}')),
    ('an unknown action', pg_temp.cash_event('f0000000-0000-4000-8000-000000000006', 'open',
       'e0000000-0000-4000-8000-000000000001', '{}')),
    ('from a revoked terminal', pg_temp.cash_event('f0000000-0000-4000-8000-000000000007', 'supply',
       'e0000000-0000-4000-8000-000000000001', '{"amount_cents": 100, "description": "x"}',
       'c0000000-0000-4000-8000-000000000009'))) c(name, event) $$,
  $$ values
    ('a withdrawal', '{"operation": "f0000000-0000-4000-8000-000000000002", "status": "accepted"}'::jsonb),
    ('a supply', '{"operation": "f0000000-0000-4000-8000-000000000001", "status": "accepted"}'::jsonb),
    ('the withdrawal again', '{"operation": "f0000000-0000-4000-8000-000000000002", "status": "accepted"}'::jsonb),
    ('the withdrawal id with another amount', '{"operation": "f0000000-0000-4000-8000-000000000002",
       "status": "conflict", "code": "duplicate_operation"}'::jsonb),
    ('into a closed session', '{"operation": "f0000000-0000-4000-8000-000000000003", "status": "conflict",
       "code": "session_not_open"}'::jsonb),
    ('into another store''s session', '{"operation": "f0000000-0000-4000-8000-000000000004", "status": "conflict",
       "code": "session_not_open"}'::jsonb),
    ('no amount', '{"operation": "f0000000-0000-4000-8000-000000000005", "status": "error",
       "code": "invalid_payload"}'::jsonb),
    ('an unknown action', '{"operation": "f0000000-0000-4000-8000-000000000006", "status": "error",
       "code": "invalid_action"}'::jsonb),
    ('from a revoked terminal', '{"operation": "f0000000-0000-4000-8000-000000000007", "status": "conflict",
       "code": "terminal_revoked"}'::jsonb) $$,
  'cash operations: accepted once, replays answered the same, refusals with their codes');

select is(pg_temp.page('movements'),
  '[{"id": "e0000000-0000-4000-8000-000000000001", "operation_id": "e0000000-0000-4000-8000-000000000001",
     "session_id": "e0000000-0000-4000-8000-000000000001", "terminal_id": "c0000000-0000-4000-8000-000000000001",
     "operator_id": "op-1", "kind": "open", "occurred_at": "2026-05-01T09:00:00Z", "description": "Abertura",
     "components": {"cash": 10000}, "mixed": false},
    {"id": "f0000000-0000-4000-8000-000000000001", "operation_id": "f0000000-0000-4000-8000-000000000001",
     "session_id": "e0000000-0000-4000-8000-000000000001", "terminal_id": "c0000000-0000-4000-8000-000000000001",
     "operator_id": "op-1", "kind": "supply", "occurred_at": "2026-05-01T10:00:00Z", "description": "Fundo",
     "components": {"cash": 5000}, "mixed": false},
    {"id": "f0000000-0000-4000-8000-000000000002", "operation_id": "f0000000-0000-4000-8000-000000000002",
     "session_id": "e0000000-0000-4000-8000-000000000001", "terminal_id": "c0000000-0000-4000-8000-000000000001",
     "operator_id": "op-1", "kind": "withdrawal", "occurred_at": "2026-05-01T10:00:00Z", "description": "Troco",
     "components": {"cash": -1500}, "mixed": false}]'::jsonb,
  'the opening float as the session''s open movement, and each accepted movement once, by id, as written');
select is(jsonb_array_length(pg_temp.page('movements', 'f0000000-0000-4000-8000-000000000001')), 1,
  'movements resume after their cursor');

select is(pg_temp.page('sessions'),
  '[{"id": "e0000000-0000-4000-8000-000000000000", "terminal_id": "c0000000-0000-4000-8000-000000000002",
     "status": "closed", "revision": 7, "review_reason": "", "closed_at": "2026-04-30T18:00:00Z"},
    {"id": "e0000000-0000-4000-8000-000000000001", "terminal_id": "c0000000-0000-4000-8000-000000000001",
     "status": "open", "revision": 3, "review_reason": "", "opened_by": "op-1", "opened_at": "2026-05-01T09:00:00Z",
     "opening_cents": 10000, "configuration_revision": 1}]'::jsonb,
  'sessions of the store only, by id, their documents under the columns');
select results_eq($$ select c.after, jsonb_path_query_array(pg_temp.page('sessions', c.after, c.lim), '$[*].revision')
    from (values ('', 1), ('e0000000-0000-4000-8000-000000000000', 1), ('e0000000-0000-4000-8000-000000000001', 200))
    c(after, lim) $$,
  $$ values ('', '[7]'::jsonb), ('e0000000-0000-4000-8000-000000000000', '[3]'::jsonb),
            ('e0000000-0000-4000-8000-000000000001', '[]'::jsonb) $$,
  'session pages keep to their limit and resume after their cursor');

select is(pg_temp.page('configuration'),
  '[{"terminals": [{"id": "c0000000-0000-4000-8000-000000000001", "channel": "desktop", "name": "Balcão"},
                   {"id": "c0000000-0000-4000-8000-000000000002", "channel": "desktop"}]}]'::jsonb,
  'before any configuration the page lists the standing terminals only');
select results_eq($$ select c.name, pg_temp.push(c.event) ->> 'status', pg_temp.push(c.event) ->> 'code' from (values
    ('on revision 0', pg_temp.cash_event('f0000000-0000-4000-8000-000000000010', 'configure', null,
       '{"terminal_id": "c0000000-0000-4000-8000-000000000002", "revision": 1, "model": "single"}',
       'c0000000-0000-4000-8000-000000000001', 0)),
    ('on revision 0 again, another operation', pg_temp.cash_event('f0000000-0000-4000-8000-000000000011',
       'configure', null, '{"terminal_id": "c0000000-0000-4000-8000-000000000001", "revision": 1, "model": "single"}',
       'c0000000-0000-4000-8000-000000000001', 0))) c(name, event) $$,
  $$ values ('on revision 0', 'accepted', null), ('on revision 0 again, another operation', 'conflict',
             'revision_conflict') $$,
  'a configuration change applies on the revision it was made on');
select is(pg_temp.page('configuration') -> 0 -> 'configuration',
  '{"terminal_id": "c0000000-0000-4000-8000-000000000002", "revision": 1, "model": "single"}'::jsonb,
  'and the page gives it back');

select throws_ok($$ select pg_temp.page('other') $$, '22023', null, 'an unknown kind is refused');
select throws_ok($$ select pg_temp.page('sessions', '', 0) $$, '22023', null, 'so is a limit below 1');
select throws_ok($$ select pg_temp.page('sessions', 'sessao-9') $$, '22023', null, 'and a cursor that is no id');

select pg_temp.act_as('a0000000-0000-4000-8000-000000000002');
select throws_ok($$ select pg_temp.page('sessions') $$, '42501', null, 'another store''s user reads no session');
select throws_ok($$ select pg_temp.push(pg_temp.cash_event('f0000000-0000-4000-8000-000000000020', 'supply',
    'e0000000-0000-4000-8000-000000000001', '{"amount_cents": 100, "description": "x"}')) $$, '42501', null,
  'nor pushes into the store');

select * from finish();
rollback;
