-- The shared cash through the central: a session opened, read, paused, confirmed by its
-- terminals and closed once; cancellation and a new request; reconciliation of the others;
-- refusals of stale commands, foreign keys, other stores and revoked terminals.
begin;
select plan(25);

\ir fixtures/pdv_store.sql
insert into public.terminals (establishment_id, id, name, created_at) values
  ('b0000000-0000-4000-8000-000000000001', 'c0000000-0000-4000-8000-000000000002', 'Balcão 2', '2026-01-02');

create sequence pg_temp.ops;
grant usage on sequence pg_temp.ops to authenticated, service_role;
-- A verified command payload of terminal `_terminal` (key `_key`), a new operation id each time.
create function pg_temp.payload(_command jsonb, _terminal text default 'c0000000-0000-4000-8000-000000000001',
                                _key text default repeat('a1', 32),
                                _store text default 'b0000000-0000-4000-8000-000000000001') returns jsonb
language sql as $$
  select jsonb_build_object('command', _command || '{"session_id": "e0000000-0000-4000-8000-000000000001"}',
    'establishment_id', _store, 'issued_at', 1700000000, 'expires_at', 1700000120,
    'operation_id', 'f0000000-0000-4000-8000-' || lpad(nextval('pg_temp.ops')::text, 12, '0'),
    'operator_id', 'a0000000-0000-4000-8000-000000000001', 'public_key_hex', _key, 'schema', 1,
    'terminal_id', _terminal, 'type', 'vexul-cash-closing-command')
$$;
create function pg_temp.run(_command jsonb, _terminal text default 'c0000000-0000-4000-8000-000000000001',
                            _key text default repeat('a1', 32)) returns jsonb
language sql as $$ select public.central_cash_closing_v1(pg_temp.payload(_command, _terminal, _key)) $$;
-- The refusal code of a payload, or 'ok'.
create function pg_temp.outcome(_payload jsonb) returns text language plpgsql as $$
begin
  perform public.central_cash_closing_v1(_payload);
  return 'ok';
exception when others then
  return sqlerrm;
end
$$;
create function pg_temp.request() returns jsonb language sql as $$
  select pg_temp.run('{"action": "read"}') -> 'request'
$$;
create function pg_temp.with_request(_action text, _extra jsonb default '{}') returns jsonb language sql as $$
  select jsonb_build_object('action', _action, 'request_id', r ->> 'request_id', 'revision', r -> 'revision',
                            'epoch', r -> 'epoch') || _extra
    from (select pg_temp.request() r) q
$$;
create function pg_temp.ack(_terminal text, _key text, _pending jsonb default '[]') returns jsonb language sql as $$
  select pg_temp.run(pg_temp.with_request('ack', jsonb_build_object('frozen', true, 'operations_sha256',
    repeat('0', 64), 'pending_operations', _pending, 'conflict_operations', '[]'::jsonb)), _terminal, _key)
$$;

select pg_temp.act_as('a0000000-0000-4000-8000-000000000001');
set local role authenticated;
select throws_ok($$ select public.central_cash_closing_v1(pg_temp.payload('{"action": "read"}')) $$, '42501', null,
  'a signed-in user cannot call it past the signature check');
-- The front calls it under the service role with the caller's claims.
set local role service_role;

-- Opening.
select is(pg_temp.run('{"action": "open", "opening_cents": 10000}') #- '{session,opened_at}',
  '{"status": "accepted", "expected": {"cash_cents": 10000, "sales_cents": 0}, "presence": [{"terminal_id":
    "c0000000-0000-4000-8000-000000000001", "state": "recent_contact"}], "presence_timeout_seconds": 45,
    "membership": {"establishment_id": "b0000000-0000-4000-8000-000000000001", "session_id":
    "e0000000-0000-4000-8000-000000000001", "terminal_id": "c0000000-0000-4000-8000-000000000001", "revision": 1},
    "session": {"id": "e0000000-0000-4000-8000-000000000001", "terminal_id": "c0000000-0000-4000-8000-000000000001",
    "status": "open", "revision": 1, "review_reason": "", "opened_by": "a0000000-0000-4000-8000-000000000001",
    "opening_cents": 10000, "configuration_revision": 0, "cash_membership_version": 2},
    "request": null, "participants": [], "blockers": [], "history": [], "deferred_terminals": []}'::jsonb
    || jsonb_build_object('expected_sha256', (pg_temp.run('{"action": "read"}') ->> 'expected_sha256')),
  'an opening answers the open session, this terminal''s membership and no request');
select is(pg_temp.run('{"action": "open", "opening_cents": 10000}') #>> '{session,status}', 'open',
  'the same opening again is answered as it stands');
set local role authenticated;
select is(public.cash_page_zip22('b0000000-0000-4000-8000-000000000001', 'sessions', '', 10) #>> '{0,opening_cents}',
  '10000', 'the session is the one the cash pages list');
select is(public.cash_page_zip22('b0000000-0000-4000-8000-000000000001', 'movements', '', 10),
  jsonb_build_array('{"id": "e0000000-0000-4000-8000-000000000001", "operation_id":
     "e0000000-0000-4000-8000-000000000001", "session_id": "e0000000-0000-4000-8000-000000000001", "terminal_id":
     "c0000000-0000-4000-8000-000000000001", "operator_id": "a0000000-0000-4000-8000-000000000001", "kind": "open",
     "description": "Abertura", "components": {"cash": 10000}, "mixed": false}'::jsonb
    || jsonb_build_object('occurred_at', public.cash_page_zip22('b0000000-0000-4000-8000-000000000001', 'sessions',
                                                                '', 10) #> '{0,opened_at}')),
  'the opening float is the session''s open movement, once, at its opening time');
set local role service_role;

-- The second terminal joins by reading; movements change the expectation and its digest.
select is(pg_temp.run('{"action": "read"}', 'c0000000-0000-4000-8000-000000000002', repeat('b2', 32))
            #>> '{membership,terminal_id}', 'c0000000-0000-4000-8000-000000000002', 'a read joins the session');
create temp table digests as select pg_temp.run('{"action": "read"}') ->> 'expected_sha256' as before;
set local role authenticated;
select public.sync_cash_operation_zip22('b0000000-0000-4000-8000-000000000001', jsonb_build_object(
  'operation', 'f1000000-0000-4000-8000-000000000001', 'action', 'withdrawal',
  'session', 'e0000000-0000-4000-8000-000000000001', 'document', '{"amount_cents": 2500, "description": "Troco"}'::jsonb,
  'operator', 'op', 'terminal', 'c0000000-0000-4000-8000-000000000002', 'captured_at', '2026-05-01T10:00:00Z'));
set local role service_role;
select results_eq($$ select r -> 'expected', r ->> 'expected_sha256' <> (select before from digests)
                       from (select pg_temp.run('{"action": "read"}') r) q $$,
  $$ values ('{"cash_cents": 7500, "sales_cents": 0}'::jsonb, true) $$,
  'a withdrawal lowers the expected cash and changes its digest');

-- Start: both terminals must confirm their pause.
select results_eq($$ select r #>> '{request,state}', (r #>> '{request,epoch}')::integer, r -> 'blockers'
                       from (select pg_temp.run('{"action": "start", "request_id": "aa000000-0000-4000-8000-000000000001",
                                                  "revision": 1}') r) q $$,
  $$ values ('frozen', 1, '[{"code": "terminal_not_confirmed", "terminal_id": "c0000000-0000-4000-8000-000000000001",
               "terminal_name": "Terminal c0000000"}, {"code": "terminal_not_confirmed", "terminal_id":
               "c0000000-0000-4000-8000-000000000002", "terminal_name": "Balcão 2"}]'::jsonb) $$,
  'a start freezes the session at epoch 1 and waits for both terminals');
select is(pg_temp.run('{"action": "start", "request_id": "aa000000-0000-4000-8000-000000000001", "revision": 1}')
            #>> '{request,epoch}', '1', 'the same start again leaves the request as it is');
select is(pg_temp.ack('c0000000-0000-4000-8000-000000000001', repeat('a1', 32)) -> 'blockers',
  '[{"code": "terminal_not_confirmed", "terminal_id": "c0000000-0000-4000-8000-000000000002",
     "terminal_name": "Balcão 2"}]', 'one acknowledgement leaves the other terminal');
select is(pg_temp.ack('c0000000-0000-4000-8000-000000000002', repeat('b2', 32),
                      '["f9000000-0000-4000-8000-000000000001"]') -> 'blockers',
  '[{"code": "terminal_pending", "terminal_id": "c0000000-0000-4000-8000-000000000002", "terminal_name": "Balcão 2",
     "pending": 1}]', 'a terminal with pending operations blocks the closing');

select results_eq($$ select c.name, pg_temp.outcome(c.payload) from (values
    ('finalize while blocked', pg_temp.payload(pg_temp.with_request('finalize', jsonb_build_object(
       'counted_cents', 7500, 'notes', '', 'expected_sha256', pg_temp.run('{"action": "read"}') ->> 'expected_sha256')))),
    ('a second start', pg_temp.payload('{"action": "start", "request_id": "aa000000-0000-4000-8000-000000000002",
       "revision": 1}')),
    ('a cancel of another epoch', pg_temp.payload(pg_temp.with_request('cancel') || '{"epoch": 9}')),
    ('an ack without its request', pg_temp.payload('{"action": "ack", "epoch": 1}')),
    ('another key for the terminal', pg_temp.payload('{"action": "read"}', 'c0000000-0000-4000-8000-000000000001',
       repeat('cc', 32))),
    ('a revoked terminal', pg_temp.payload('{"action": "read"}', 'c0000000-0000-4000-8000-000000000009')),
    ('another store', pg_temp.payload('{"action": "read"}', 'c0000000-0000-4000-8000-000000000001', repeat('a1', 32),
       'b0000000-0000-4000-8000-000000000002')),
    ('an unknown session', pg_temp.payload('{"action": "read"}') || '{"command": {"action": "read",
       "session_id": "e0000000-0000-4000-8000-000000000099"}}'),
    ('an unknown action', pg_temp.payload('{"action": "close"}')),
    ('another operator', pg_temp.payload('{"action": "read"}') || '{"operator_id": "alguem"}'),
    ('a second open session', pg_temp.payload('{"action": "open", "opening_cents": 0}') || '{"command": {"action":
       "open", "opening_cents": 0, "session_id": "e0000000-0000-4000-8000-000000000002"}}')) c(name, payload) $$,
  $$ values ('finalize while blocked', 'cash_request_changed'), ('a second start', 'cash_request_changed'),
            ('a cancel of another epoch', 'cash_request_changed'), ('an ack without its request', 'cash_request_changed'),
            ('another key for the terminal', 'cash_terminal_not_authorized'),
            ('a revoked terminal', 'cash_terminal_not_authorized'), ('another store', 'cash_permission_denied'),
            ('an unknown session', 'cash_session_unknown'), ('an unknown action', 'cash_action_unknown'),
            ('another operator', 'cash_permission_denied'), ('a second open session', 'cash_request_changed') $$,
  'refusals');

-- Cancelled, then started again under a new request.
select results_eq($$ select r #>> '{request,state}', (r #>> '{request,epoch}')::integer, r -> 'history'
                       from (select pg_temp.run(pg_temp.with_request('cancel')) r) q $$,
  $$ values ('aborted', 2, '[{"establishment_id": "b0000000-0000-4000-8000-000000000001", "session_id":
    "e0000000-0000-4000-8000-000000000001", "epoch": 1, "request_id": "aa000000-0000-4000-8000-000000000001",
    "revision": 1, "state": "frozen"}]'::jsonb) $$,
  'a cancel aborts the request under a new epoch, the earlier one in its history');
select is(pg_temp.outcome(pg_temp.payload('{"action": "start", "request_id": "aa000000-0000-4000-8000-000000000001",
    "revision": 1}')), 'cash_request_changed', 'an aborted request id is not started again');
select is(pg_temp.run('{"action": "start", "request_id": "aa000000-0000-4000-8000-000000000003", "revision": 1}')
            #>> '{request,epoch}', '3', 'a new request takes the next epoch');
select pg_temp.ack('c0000000-0000-4000-8000-000000000001', repeat('a1', 32));
reset role;
update public.terminals set revoked_at = now() where id = 'c0000000-0000-4000-8000-000000000002';
set local role service_role;
select is(pg_temp.run('{"action": "read"}') -> 'blockers', '[]', 'a revoked terminal''s pause is not waited for');
reset role;
update public.terminals set revoked_at = null where id = 'c0000000-0000-4000-8000-000000000002';
set local role service_role;
select is(pg_temp.ack('c0000000-0000-4000-8000-000000000002', repeat('b2', 32)) -> 'blockers', '[]',
  'both terminals confirmed: nothing blocks');

select is(pg_temp.outcome(pg_temp.payload(pg_temp.with_request('finalize', '{"counted_cents": 7500, "notes": "",
    "expected_sha256": "0000000000000000000000000000000000000000000000000000000000000000"}'))),
  'cash_request_changed', 'a finalize on another expectation is refused');
create temp table final as select pg_temp.payload(pg_temp.with_request('finalize', jsonb_build_object(
  'counted_cents', 7400, 'notes', 'Faltou 1 real', 'expected_sha256',
  pg_temp.run('{"action": "read"}') ->> 'expected_sha256'))) as payload;
select results_eq($$ select r #>> '{request,state}', r #>> '{session,status}', (r #>> '{session,revision}')::integer,
                            (r #>> '{session,difference_cents}')::integer, r #>> '{request,decision,intent,action}',
                            r #>> '{membership,revision}', r -> 'deferred_terminals'
                       from (select public.central_cash_closing_v1(payload) r from final) q $$,
  $$ values ('closed', 'closed', 2, -100, 'finalize', '2', '[{"terminal_id": "c0000000-0000-4000-8000-000000000002",
               "reconciled_at": null}]'::jsonb) $$,
  'a finalize closes the session once, the other terminal owing its reconciliation');
select is((select public.central_cash_closing_v1(payload) #>> '{request,epoch}' from final), '4',
  'the same finalize again gets its first answer');
select is(pg_temp.outcome(pg_temp.payload(pg_temp.with_request('finalize', '{"counted_cents": 7400, "notes": "",
    "expected_sha256": "0000000000000000000000000000000000000000000000000000000000000000"}'))),
  'cash_request_changed', 'a closed request is not finalized again');
select is(pg_temp.outcome(pg_temp.payload(pg_temp.with_request('ack', '{"operations_sha256":
    "0000000000000000000000000000000000000000000000000000000000000000", "pending_operations": [],
    "conflict_operations": []}'))), 'cash_request_changed', 'nor acknowledged');
select ok((pg_temp.run(pg_temp.with_request('reconcile', '{"frozen": true}'), 'c0000000-0000-4000-8000-000000000002',
           repeat('b2', 32)) #>> '{deferred_terminals,0,reconciled_at}') is not null,
  'the other terminal''s reconciliation is kept');
set local role authenticated;
select is(public.cash_page_zip22('b0000000-0000-4000-8000-000000000001', 'sessions', '', 10) #>> '{0,status}',
  'closed', 'the cash pages list the session closed');

-- A session of many conferences lists only the latest 256 earlier fences, so its answer stays
-- within what the terminals read.
reset role;
insert into public.cash_closing_fences (establishment_id, session_id, epoch, request_id, revision, state)
select 'b0000000-0000-4000-8000-000000000001', 'e0000000-0000-4000-8000-000000000001', e,
       'aa000000-0000-4000-8000-000000000001', 1, 'aborted' from generate_series(5, 2100) e;
update public.cash_closing_requests set epoch = 2101;
set local role service_role;
select results_eq($$ select jsonb_array_length(r -> 'history'), (r #>> '{history,0,epoch}')::integer,
                            (r #>> '{history,255,epoch}')::integer, length(r::text) < 100000
                       from (select pg_temp.run('{"action": "read"}') r) q $$,
  $$ values (256, 1845, 2100, true) $$, 'the history holds the latest 256 earlier fences');

select * from finish();
rollback;
