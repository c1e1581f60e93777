-- The support desk: tickets submitted once and answered with their receipt, messages
-- acknowledged once, the operator's tickets of one terminal paged by operation, refusals.
begin;
select plan(12);

\ir fixtures/pdv_store.sql
insert into public.user_roles (user_id, establishment_id, role) values
  ('a0000000-0000-4000-8000-000000000002', 'b0000000-0000-4000-8000-000000000001', 'operator');

create function pg_temp.req(_action text, _extra jsonb default '{}',
                            _operator text default 'a0000000-0000-4000-8000-000000000001',
                            _terminal text default 'c0000000-0000-4000-8000-000000000001') returns jsonb
language sql as $$
  select jsonb_build_object('action', _action, 'store', 'b0000000-0000-4000-8000-000000000001',
                            'operator', _operator, 'terminal', _terminal) || _extra
$$;
create function pg_temp.ticket(_operation text, _subject text default 'Impressora parada') returns jsonb
language sql as $$
  select pg_temp.req('submit', jsonb_build_object('operation', _operation, 'document', jsonb_build_object(
    'subject', _subject, 'description', 'Não imprime', 'kind', 'problem', 'priority', 'high', 'page', 'pdv',
    'attachments', '[]'::jsonb, 'state', 'pending', 'status', 'local_pending', 'protocol', 'LOCAL-1')))
$$;
-- The SQLSTATE and message of a call, or 'ok'.
create function pg_temp.outcome(_request jsonb) returns text language plpgsql as $$
begin
  perform public.central_support_v1(_request);
  return 'ok';
exception when others then
  return sqlstate || ' ' || sqlerrm;
end
$$;

set local role authenticated;
select pg_temp.act_as('a0000000-0000-4000-8000-000000000001');

select is(public.central_support_v1(pg_temp.req('read')), '{"tickets": []}', 'a new store reads an empty list');
select is(public.central_support_v1(pg_temp.req('capabilities')), '{"conversation": true}',
  'conversations are offered');

select is(public.central_support_v1(pg_temp.ticket('d0000000-0000-4000-8000-000000000002')) - 'created_at',
  '{"operation": "d0000000-0000-4000-8000-000000000002", "store": "b0000000-0000-4000-8000-000000000001",
    "operator": "a0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001",
    "protocol": "VEXUL-d0000000-0000-4000-8000-000000000002", "status": "open", "responses": [],
    "source_document": {"subject": "Impressora parada", "description": "Não imprime", "kind": "problem",
                        "priority": "high", "page": "pdv", "attachments": []}}',
  'a submission is answered with its receipt');
select is(public.central_support_v1(pg_temp.ticket('d0000000-0000-4000-8000-000000000002')) ->> 'protocol',
  'VEXUL-d0000000-0000-4000-8000-000000000002', 'the same submission again gets the same ticket');
reset role;
select is((select count(*) from public.support_tickets)::integer, 1, 'and is kept once');
set local role authenticated;

select is(public.central_support_v1(pg_temp.req('message', '{"operation": "d1000000-0000-4000-8000-000000000001",
    "ticket": "d0000000-0000-4000-8000-000000000002", "text": "Já reiniciei"}')),
  pg_temp.req('message', '{"operation": "d1000000-0000-4000-8000-000000000001",
    "ticket": "d0000000-0000-4000-8000-000000000002", "text": "Já reiniciei", "state": "confirmed"}'),
  'a message is acknowledged as it was sent, confirmed');

-- A resolved ticket reopened by its operator stands open again.
reset role;
update public.support_tickets set status = 'resolved',
  responses = '[{"text": "Troque o cabo", "date": "2026-05-02T10:00:00Z"}]';
set local role authenticated;
select is(public.central_support_v1(pg_temp.req('reopen', '{"operation": "d1000000-0000-4000-8000-000000000002",
    "ticket": "d0000000-0000-4000-8000-000000000002", "text": "Voltou"}')) ->> 'state', 'confirmed',
  'a reopening is acknowledged');

-- 101 tickets: a full page, then the rest after the cursor.
select public.central_support_v1(pg_temp.ticket('d0000000-0000-4000-8000-' || lpad(n::text, 12, '0')))
  from generate_series(3, 102) n;
select results_eq($$ select jsonb_array_length(p -> 'tickets'), p #>> '{tickets,0,operation}',
                            p #>> '{tickets,0,status}', p #> '{tickets,0,responses,0,text}'
                       from (select public.central_support_v1(pg_temp.req('read')) p) q $$,
  $$ values (100, 'd0000000-0000-4000-8000-000000000002', 'open', '"Troque o cabo"'::jsonb) $$,
  'the first page holds 100 tickets in operation order, with their status and answers');
select is(public.central_support_v1(pg_temp.req('read', '{"after": "d0000000-0000-4000-8000-000000000101"}'))
            #>> '{tickets,0,operation}', 'd0000000-0000-4000-8000-000000000102', 'the next page starts after the cursor');

select results_eq($$ select c.name, pg_temp.outcome(c.request) from (values
    ('another ticket under a used id', pg_temp.ticket('d0000000-0000-4000-8000-000000000002', 'Outro assunto')),
    ('a message id with other text', pg_temp.req('message', '{"operation": "d1000000-0000-4000-8000-000000000001",
       "ticket": "d0000000-0000-4000-8000-000000000002", "text": "Outro texto"}')),
    ('a message on an unknown ticket', pg_temp.req('message', '{"operation": "d1000000-0000-4000-8000-000000000009",
       "ticket": "d0000000-0000-4000-8000-000000000999", "text": "Oi"}')),
    ('an operation that is no id', pg_temp.req('submit', '{"operation": "x", "document": {"subject": "a"}}')),
    ('an unknown action', pg_temp.req('delete', '{"operation": "d0000000-0000-4000-8000-000000000002"}')),
    ('as another operator', pg_temp.req('read', '{}', 'a0000000-0000-4000-8000-000000000002')),
    ('from a revoked terminal', pg_temp.req('read', '{}', 'a0000000-0000-4000-8000-000000000001',
       'c0000000-0000-4000-8000-000000000009'))) c(name, request) $$,
  $$ values ('another ticket under a used id', 'P0001 operation_conflict'),
            ('a message id with other text', 'P0001 operation_conflict'),
            ('a message on an unknown ticket', 'P0001 ticket_unknown'),
            ('an operation that is no id', 'P0001 invalid_request'),
            ('an unknown action', 'P0001 invalid_request'),
            ('as another operator', '42501 permission denied: another operator'),
            ('from a revoked terminal', '42501 terminal revoked') $$,
  'refusals');

-- Another operator of the store sees none of the first one's tickets, nor another terminal's.
select pg_temp.act_as('a0000000-0000-4000-8000-000000000002');
select is(public.central_support_v1(pg_temp.req('read', '{}', 'a0000000-0000-4000-8000-000000000002')),
  '{"tickets": []}', 'another operator reads none of them');
select is(pg_temp.outcome(pg_temp.req('message', '{"operation": "d1000000-0000-4000-8000-000000000005",
    "ticket": "d0000000-0000-4000-8000-000000000002", "text": "Oi"}', 'a0000000-0000-4000-8000-000000000002')),
  'P0001 ticket_unknown', 'nor writes on them');

select * from finish();
rollback;
