-- Order advances: the journal of the money taken on open orders (down payments, credit used,
-- reversals, refunds), each event once, in the order the store received them, and the
-- regularisations that bring a refused event into the journal afterwards.

create table public.order_advance_journal (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  operation_id uuid not null,
  order_id uuid not null,
  kind text not null,
  event jsonb not null,
  -- The event's place among the order's events, from 0.
  revision bigint not null check (revision >= 0),
  applied_at timestamptz not null default now(),
  primary key (establishment_id, operation_id),
  unique (establishment_id, order_id, revision)
);

create table public.order_advance_resolutions (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  operation_id uuid not null,
  source_operation uuid not null,
  event jsonb not null,
  applied_at timestamptz not null default now(),
  primary key (establishment_id, operation_id)
);

alter table public.order_advance_journal enable row level security;
alter table public.order_advance_resolutions enable row level security;

create function vexul_private.advance_event_well_formed(_event jsonb) returns boolean
language sql immutable
as $$
  select coalesce(jsonb_typeof(_event) = 'object'
     and vexul_private.pdv_is_uuid(_event -> 'operation')
     and vexul_private.pdv_is_uuid(_event -> 'order')
     and _event ->> 'action' = 'order_advance'
     and _event ->> 'kind' in ('receive', 'reverse', 'allocate', 'credit_use', 'refund_execute'), false)
$$;

-- Puts an advance event into its order's journal, once. Answers {"revision": n}, n the order's
-- count of events with this one (its place + 1), or {"code": ...}: "duplicate_operation" when the
-- operation is in the journal with another event, "advance_revision_conflict" when `_checked` and
-- the event was made against another count than the journal's.
create function vexul_private.advance_record(_store uuid, _event jsonb, _checked boolean) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  advance_order uuid := (_event ->> 'order')::uuid;
  kept public.order_advance_journal%rowtype;
  events bigint;
begin
  perform pg_advisory_xact_lock(hashtextextended(_store::text || '/advances/' || advance_order::text, 0));
  select * into kept from public.order_advance_journal j
   where j.establishment_id = _store and j.operation_id = (_event ->> 'operation')::uuid;
  if found then
    if kept.event = _event then
      return jsonb_build_object('revision', kept.revision + 1);
    end if;
    return jsonb_build_object('code', 'duplicate_operation');
  end if;
  select count(*) into events from public.order_advance_journal j
   where j.establishment_id = _store and j.order_id = advance_order;
  if _checked and vexul_private.pdv_integer(_event -> 'expected_revision') is distinct from events then
    return jsonb_build_object('code', 'advance_revision_conflict');
  end if;
  insert into public.order_advance_journal (establishment_id, operation_id, order_id, kind, event, revision)
  values (_store, (_event ->> 'operation')::uuid, advance_order, _event ->> 'kind', _event, events);
  return jsonb_build_object('revision', events + 1);
end
$$;

-- The receipt of an advance event (contract "order_advance_v1").
create function vexul_private.advance_receipt(_store uuid, _event jsonb, _revision bigint) returns jsonb
language sql immutable
as $$
  select jsonb_build_object('operation', _event ->> 'operation', 'status', 'accepted',
                            'receipt_contract', 'order_advance_v1', 'establishment_id', _store::text,
                            'event', _event, 'revision', _revision)
$$;

-- Applies a pushed advance event (`_resolution` false) or a regularisation carrying the original
-- event `_advance` (true), once: the replay, the terminal's standing and the journal, then the
-- answer of its contract. The caller has checked the event's form.
create function vexul_private.advance_push(_store uuid, _event jsonb, _advance jsonb, _resolution boolean)
returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  operation text := _event ->> 'operation';
  replay_key text := case when _resolution then 'order_advance_resolution' else 'order_advance' end;
  kept jsonb;
  recorded jsonb;
  answer jsonb;
begin
  kept := vexul_private.pdv_replay(_store, replay_key, lower(operation), _event);
  if kept is not null then
    return kept;
  end if;
  if _event ? 'terminal' and not vexul_private.terminal_stands(_store, (_event ->> 'terminal')::uuid) then
    return vexul_private.pdv_answer(operation, 'conflict', 'terminal_revoked');
  end if;
  -- A regularisation brings in an event the journal refused for its count: it goes after the rest.
  recorded := vexul_private.advance_record(_store, _advance, not _resolution);
  if recorded ? 'code' then
    return vexul_private.pdv_answer(operation, 'conflict', recorded ->> 'code');
  end if;
  answer := vexul_private.advance_receipt(_store, _advance, (recorded ->> 'revision')::bigint);
  if _resolution then
    insert into public.order_advance_resolutions (establishment_id, operation_id, source_operation, event)
    values (_store, operation::uuid, (_event ->> 'source_operation')::uuid, _event);
    answer := jsonb_build_object('operation', operation, 'status', 'accepted',
                                 'receipt_contract', 'order_advance_resolution_v1',
                                 'establishment_id', _store::text, 'event', _event, 'source_receipt', answer);
  end if;
  return vexul_private.remember_answer(_store, replay_key, lower(operation), _event, answer);
end
$$;

-- One advance event pushed by a terminal (a cash operation of action "order_advance").
create function public.sync_order_advance_v1(_store uuid, _event jsonb) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
begin
  perform vexul_private.require_member(_store);
  if not vexul_private.advance_event_well_formed(_event)
     or (_event ? 'terminal' and not vexul_private.pdv_is_uuid(_event -> 'terminal')) then
    return vexul_private.pdv_answer(_event ->> 'operation', 'error', 'invalid_payload');
  end if;
  return vexul_private.advance_push(_store, _event, _event, false);
end
$$;

-- The regularisation of a refused advance event: the original event enters the journal after
-- everything the order already holds. Answers the contract "order_advance_resolution_v1" with the
-- receipt of the event it regularises.
create function public.sync_order_advance_resolution_v1(_store uuid, _event jsonb) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  original jsonb := _event -> 'original_event';
begin
  perform vexul_private.require_member(_store);
  if jsonb_typeof(_event) is distinct from 'object' or not vexul_private.pdv_is_uuid(_event -> 'operation')
     or not vexul_private.pdv_is_uuid(_event -> 'source_operation')
     or not vexul_private.advance_event_well_formed(original)
     or lower(original ->> 'operation') <> lower(_event ->> 'source_operation')
     or (_event ? 'terminal' and not vexul_private.pdv_is_uuid(_event -> 'terminal')) then
    return vexul_private.pdv_answer(_event ->> 'operation', 'error', 'invalid_payload');
  end if;
  return vexul_private.advance_push(_store, _event, original, true);
end
$$;

-- One page of the store's advance journal, by event operation id in byte order:
-- {establishment_id, event, revision} with the event's place among its order's events.
create function public.order_advances_page_v1(_store uuid, _after text, _limit integer) returns jsonb
language plpgsql stable security definer set search_path = public, pg_temp
as $$
declare
  page_size integer := vexul_private.pdv_page_limit(_limit);
begin
  perform vexul_private.require_member(_store);
  return coalesce((select jsonb_agg(jsonb_build_object('establishment_id', _store::text, 'event', p.event,
                                                       'revision', p.revision) order by p.id)
    from (select j.operation_id as id, j.event, j.revision
            from public.order_advance_journal j
           where j.establishment_id = _store and j.operation_id > vexul_private.pdv_after(_after)
           order by j.operation_id limit page_size) p), '[]'::jsonb);
end
$$;

revoke execute on function public.sync_order_advance_v1(uuid, jsonb) from public, anon;
revoke execute on function public.sync_order_advance_resolution_v1(uuid, jsonb) from public, anon;
revoke execute on function public.order_advances_page_v1(uuid, text, integer) from public, anon;
grant execute on function public.sync_order_advance_v1(uuid, jsonb) to authenticated;
grant execute on function public.sync_order_advance_resolution_v1(uuid, jsonb) to authenticated;
grant execute on function public.order_advances_page_v1(uuid, text, integer) to authenticated;

-- The writing helpers check nobody: only the procedures call them.
revoke execute on function vexul_private.advance_record(uuid, jsonb, boolean) from public;
revoke execute on function vexul_private.advance_push(uuid, jsonb, jsonb, boolean) from public;
