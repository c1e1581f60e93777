-- Two terminals delivering at once: the second waits for the first and is then answered against
-- what the first committed, never applying the same write twice. Each terminal is its own
-- session (dblink), so this file commits its fixture; its database is thrown away afterwards.
select plan(7);
create extension if not exists dblink;
\ir fixtures/two_stores.sql

select format('dbname=%s host=%s user=postgres', current_database(),
              split_part(current_setting('unix_socket_directories'), ',', 1)) as conninfo \gset
-- A terminal's session (a sent query's result is read twice: its rows, then its end): its own connection, a transaction open as the store's owner.
create function pg_temp.terminal(_name text, _conninfo text) returns void language plpgsql as $$
begin
  perform dblink_connect(_name, _conninfo);
  perform dblink_exec(_name, 'begin');
  perform dblink_exec(_name, 'set local role authenticated');
  perform * from dblink(_name, $q$select set_config('request.jwt.claims',
    '{"sub": "a0000000-0000-4000-8000-000000000001", "role": "authenticated"}', true)$q$) as t(x text);
end
$$;
-- Returns once the session's backend waits for a lock another holds: the second delivery is
-- then under way and must wait for the first. Gives up after a minute.
create function pg_temp.wait_until_blocked(_pid int) returns boolean language plpgsql as $$
declare
  give_up timestamptz := clock_timestamp() + interval '1 minute';
begin
  loop
    perform pg_stat_clear_snapshot();
    if exists (select 1 from pg_stat_activity where pid = _pid and wait_event_type = 'Lock') then
      return true;
    end if;
    if clock_timestamp() > give_up then
      return false;
    end if;
  end loop;
end
$$;
create function pg_temp.finance_call(_operation text) returns text language sql as $$
  select format($q$select public.vexul_finance_sync_v1('b0000000-0000-4000-8000-00000000000a',
    'c0000000-0000-4000-8000-000000000001', %L::jsonb)::text$q$, jsonb_build_object(
    'before', null, 'captured_at', '2026-12-29T10:00:00Z', 'operation', _operation,
    'protocol', 'finance_local_patch29', 'store', 'b0000000-0000-4000-8000-00000000000a',
    'intent', jsonb_build_object('operator', 'f0000000-0000-4000-8000-000000000001',
      'terminal', 'c0000000-0000-4000-8000-000000000001',
      'command', jsonb_build_object('action', 'save', 'kind', 'account', 'id', 'd3000000-0000-4000-8000-000000000001',
        'expected', 0, 'operation', _operation, 'document', '{"name": "CAIXA", "active": true}'::jsonb))))
$$;
create function pg_temp.customer_call(_operation text) returns text language sql as $$
  select format($q$select public.sync_ux_operation_zip23('b0000000-0000-4000-8000-00000000000a', %L::jsonb)::text$q$,
    jsonb_build_object('operation', _operation, 'operator', 'f0000000-0000-4000-8000-000000000001',
      'key', 'customer:d0000000-0000-4000-8000-000000000001', 'expected_revision', 0,
      'document', jsonb_build_object('name', 'CLIENTE ' || right(_operation, 1))))
$$;

-- The same finance operation from two sessions at once.
select pg_temp.terminal('first', :'conninfo'), pg_temp.terminal('second', :'conninfo');
select pid as second_pid from dblink('second', 'select pg_backend_pid()') as t(pid int) \gset
select a::jsonb as first_answer from dblink('first', pg_temp.finance_call('e0000000-0000-4000-8000-000000000001')) as t(a text) \gset
select dblink_send_query('second', pg_temp.finance_call('e0000000-0000-4000-8000-000000000001'));
select pg_temp.wait_until_blocked(:second_pid) as finance_blocked \gset
select dblink_exec('first', 'commit');
select a::jsonb as second_answer from dblink_get_result('second') as t(a text) \gset
select count(*) from dblink_get_result('second') as t(a text);
select dblink_exec('second', 'commit');
select ok(:'finance_blocked'::boolean, 'the second delivery of a finance operation waits for the first');
select is((:'first_answer'::jsonb) ->> 'status', 'accepted', 'the first delivery of a finance operation is accepted');
select is(:'second_answer'::jsonb, (:'first_answer'::jsonb) || '{"duplicate": true}',
  'the one delivered at the same time gets its receipt as a replay');
select is((select count(*)::int from public.finance_receipts), 1, 'and the book keeps the operation once');

-- Two changes of one customer made against the same revision, from two sessions at once.
select dblink_exec('first', 'begin'), dblink_exec('second', 'begin');
select dblink_exec(c, 'set local role authenticated') from unnest(array['first', 'second']) as c;
select * from unnest(array['first', 'second']) as c, dblink(c, $q$select set_config('request.jwt.claims',
    '{"sub": "a0000000-0000-4000-8000-000000000001", "role": "authenticated"}', true)$q$) as t(x text);
select a::jsonb - 'operation' as first_change from dblink('first', pg_temp.customer_call('e0000000-0000-4000-8000-00000000000a')) as t(a text) \gset
select dblink_send_query('second', pg_temp.customer_call('e0000000-0000-4000-8000-00000000000b'));
select pg_temp.wait_until_blocked(:second_pid) as customer_blocked \gset
select dblink_exec('first', 'commit');
select a::jsonb - 'operation' as second_change from dblink_get_result('second') as t(a text) \gset
select count(*) from dblink_get_result('second') as t(a text);
select dblink_exec('second', 'commit');
select ok(:'customer_blocked'::boolean, 'the second change of a key waits for the first');
select is(array[:'first_change'::jsonb, :'second_change'::jsonb],
  array['{"status": "accepted", "key": "customer:d0000000-0000-4000-8000-000000000001", "revision": 1}'::jsonb,
        '{"status": "conflict", "code": "revision_conflict", "key": "customer:d0000000-0000-4000-8000-000000000001", "remote_revision": 1}'::jsonb],
  'of two changes of one key on the same revision, the second is told the first''s revision');
select is((select document ->> 'name' from public.ux_preferences where pref_key = 'customer:d0000000-0000-4000-8000-000000000001'),
  'CLIENTE a', 'and the cloud keeps the first');

select dblink_disconnect('first'), dblink_disconnect('second');
select * from finish();
