-- A session's opening float as its "open" movement. The terminals reckon a session's expected cash
-- from the movements the cash pages bring them, the opening being the cash of the session's open
-- movement: without it every terminal showed the drawer short of the float, while the central's
-- expectation (and the closing's difference) counted it.

-- Written with the session, in the same transaction, by whatever opens it; its id is the
-- session's, as the opening's operation id is.
create function vexul_private.cash_opening_movement() returns trigger
language plpgsql security definer set search_path = public, pg_temp
as $$
begin
  perform vexul_private.cash_record_movement(
    new.establishment_id, new.id, new.id, new.terminal_id, new.document ->> 'opened_by', 'open',
    new.document ->> 'opened_at', 'Abertura',
    jsonb_build_object('cash', vexul_private.pdv_integer(new.document -> 'opening_cents')), null);
  return null;
end
$$;
revoke execute on function vexul_private.cash_opening_movement() from public;

create trigger cash_sessions_opening_movement after insert on public.cash_sessions
  for each row when (new.document ? 'opening_cents' and new.document ? 'opened_by' and new.document ? 'opened_at')
  execute function vexul_private.cash_opening_movement();

-- The sessions opened before this migration get theirs.
insert into public.cash_movements (establishment_id, operation_id, session_id, terminal_id, operator_id, kind,
                                   occurred_at, description, components)
select s.establishment_id, s.id, s.id, s.terminal_id, s.document ->> 'opened_by', 'open', s.document ->> 'opened_at',
       'Abertura', jsonb_build_object('cash', vexul_private.pdv_integer(s.document -> 'opening_cents'))
  from public.cash_sessions s
 where s.document ? 'opening_cents' and s.document ? 'opened_by' and s.document ? 'opened_at'
on conflict (establishment_id, operation_id) do nothing;

-- What the drawer should hold: the opening once (the session's own figure) and the cash of every
-- other movement; the sales are the sale movements' components summed. Its digest also covers
-- which movements and which revision it was taken from, so a movement or a change landing after
-- a read changes it.
create or replace function vexul_private.closing_expected(_store uuid, _session uuid) returns jsonb
language sql stable security definer set search_path = public, pg_temp
as $$
  with moved as (
    select m.operation_id, m.kind, m.components from public.cash_movements m
     where m.establishment_id = _store and m.session_id = _session
  ), expected as (
    select jsonb_build_object(
      'cash_cents', coalesce((select (s.document ->> 'opening_cents')::bigint from public.cash_sessions s
                               where s.establishment_id = _store and s.id = _session), 0)
                    + coalesce((select sum(vexul_private.pdv_integer(m.components -> 'cash')) from moved m
                                 where m.kind <> 'open'), 0),
      'sales_cents', coalesce((select sum(vexul_private.pdv_integer(c.value)) from moved m, jsonb_each(m.components) c
                                where m.kind = 'sale'), 0)) as value
  )
  select jsonb_build_object('expected', e.value, 'expected_sha256', encode(sha256(convert_to(jsonb_build_object(
           'session_id', _session,
           'revision', (select s.revision from public.cash_sessions s where s.establishment_id = _store and s.id = _session),
           'expected', e.value,
           'movements', coalesce((select jsonb_agg(jsonb_build_array(m.operation_id, m.components) order by m.operation_id)
                                    from moved m), '[]'::jsonb))::text, 'UTF8')), 'hex'))
    from expected e
$$;
