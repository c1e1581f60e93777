-- The shared cash of a store as the central service coordinates it: each terminal's pinned device
-- key, the terminals taking part in a session, and the closing conference of a session (its
-- request, its fences numbered by epoch, the participants' acknowledgements, the terminals that
-- still owe a reconciliation). The sessions themselves are the rows of public.cash_sessions, the
-- same ones the cash pages list.
--
-- The front verifies each command's Ed25519 signature and its time; public.central_cash_closing_v1,
-- callable only by the service role, takes the verified payload and applies it in one
-- transaction, every command on a session behind the lock of that session's row.

create table public.central_device_keys (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  terminal_id uuid not null,
  public_key_hex text not null check (public_key_hex ~ '^[0-9a-f]{64}$'),
  pinned_by uuid,
  pinned_at timestamptz not null default now(),
  primary key (establishment_id, terminal_id)
);

-- A terminal takes part in a session from its opening or its first read while the session is
-- open, or from the first movement it recorded in it; `last_contact_at` is its presence.
create table public.cash_closing_members (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  session_id uuid not null,
  terminal_id uuid not null,
  joined_at timestamptz not null default now(),
  last_contact_at timestamptz,
  primary key (establishment_id, session_id, terminal_id)
);

-- The current closing request of a session (one row per session); its earlier states are fences.
create table public.cash_closing_requests (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  session_id uuid not null,
  request_id text not null,
  requester_terminal uuid not null,
  requester_actor text not null,
  state text not null check (state in ('frozen', 'aborted', 'closed')),
  revision bigint not null check (revision >= 1),
  epoch bigint not null check (epoch >= 1),
  decision jsonb,
  updated_at timestamptz not null default now(),
  primary key (establishment_id, session_id)
);

create table public.cash_closing_fences (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  session_id uuid not null,
  epoch bigint not null check (epoch >= 1),
  request_id text not null,
  revision bigint not null,
  state text not null check (state in ('frozen', 'aborted', 'closed')),
  recorded_at timestamptz not null default now(),
  primary key (establishment_id, session_id, epoch)
);

create table public.cash_closing_participants (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  session_id uuid not null,
  request_id text not null,
  terminal_id uuid not null,
  acknowledged_epoch bigint,
  acknowledged_revision bigint,
  operations_sha256 text,
  acknowledged_at timestamptz,
  pending_operations jsonb,
  conflict_operations jsonb,
  reconcile_due boolean not null default false,
  reconciled_at timestamptz,
  primary key (establishment_id, session_id, request_id, terminal_id)
);

alter table public.central_device_keys enable row level security;
alter table public.cash_closing_members enable row level security;
alter table public.cash_closing_requests enable row level security;
alter table public.cash_closing_fences enable row level security;
alter table public.cash_closing_participants enable row level security;

-- A cash session as the cash pages show it.
create function vexul_private.closing_session_row(_store uuid, _session uuid) returns jsonb
language sql stable security definer set search_path = public, pg_temp
as $$
  select s.document || jsonb_build_object('id', s.id, 'terminal_id', s.terminal_id, 'status', s.status,
                                          'revision', s.revision, 'review_reason', s.review_reason)
    from public.cash_sessions s where s.establishment_id = _store and s.id = _session
$$;

-- What the drawer should hold: the opening and every cash component of the session's movements;
-- the sales are the sale movements' components summed. Its digest also covers which movements and
-- which revision it was taken from, so a movement or a change landing after a read changes it.
create function vexul_private.closing_expected(_store uuid, _session uuid) returns jsonb
language sql stable security definer set search_path = public, pg_temp
as $$
  with moved as (
    select m.operation_id, m.kind, m.components from public.cash_movements m
     where m.establishment_id = _store and m.session_id = _session
  ), expected as (
    select jsonb_build_object(
      'cash_cents', coalesce((select (s.document ->> 'opening_cents')::bigint from public.cash_sessions s
                               where s.establishment_id = _store and s.id = _session), 0)
                    + coalesce((select sum(vexul_private.pdv_integer(m.components -> 'cash')) from moved m), 0),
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

-- The terminals' display names: the name the store gave, else "Terminal " and the id's start.
create function vexul_private.closing_terminal_name(_store uuid, _terminal uuid) returns text
language sql stable security definer set search_path = public, pg_temp
as $$
  select coalesce((select t.name from public.terminals t where t.establishment_id = _store and t.id = _terminal),
                  'Terminal ' || left(_terminal::text, 8))
$$;

-- The answer every command gets: the session, this terminal's membership, the request with its
-- history, participants, blockers, presence, deferred terminals and the expectation.
create function vexul_private.closing_status(_store uuid, _session uuid, _terminal uuid, _presence_seconds integer)
returns jsonb
language plpgsql stable security definer set search_path = public, pg_temp
as $$
declare
  session_row jsonb := vexul_private.closing_session_row(_store, _session);
  request public.cash_closing_requests;
  answer jsonb;
  expectation jsonb := vexul_private.closing_expected(_store, _session);
  blockers jsonb := '[]'::jsonb;
begin
  answer := jsonb_build_object('status', 'accepted', 'session', session_row,
                               'expected', expectation -> 'expected',
                               'expected_sha256', expectation -> 'expected_sha256',
                               'presence_timeout_seconds', _presence_seconds);
  if exists (select 1 from public.cash_closing_members m
              where m.establishment_id = _store and m.session_id = _session and m.terminal_id = _terminal) then
    answer := answer || jsonb_build_object('membership', jsonb_build_object(
      'establishment_id', _store, 'session_id', _session, 'terminal_id', _terminal,
      'revision', session_row -> 'revision'));
  end if;
  answer := answer || jsonb_build_object('presence', coalesce((
    select jsonb_agg(jsonb_build_object('terminal_id', m.terminal_id,
             'state', case when m.last_contact_at >= now() - make_interval(secs => _presence_seconds)
                           then 'recent_contact' else 'no_recent_contact' end) order by m.terminal_id)
      from public.cash_closing_members m where m.establishment_id = _store and m.session_id = _session), '[]'::jsonb));

  select * into request from public.cash_closing_requests r where r.establishment_id = _store and r.session_id = _session;
  if request.request_id is null then
    return answer || jsonb_build_object('request', null, 'participants', '[]'::jsonb, 'blockers', '[]'::jsonb,
                                        'history', '[]'::jsonb, 'deferred_terminals', '[]'::jsonb);
  end if;
  if request.state = 'frozen' then
    select coalesce(jsonb_agg(b.blocker order by b.terminal_id), '[]'::jsonb) into blockers
      from (select p.terminal_id,
                   case when p.acknowledged_epoch is distinct from request.epoch then
                          jsonb_build_object('code', 'terminal_not_confirmed', 'terminal_id', p.terminal_id,
                                             'terminal_name', vexul_private.closing_terminal_name(_store, p.terminal_id))
                        when jsonb_array_length(p.pending_operations) > 0 then
                          jsonb_build_object('code', 'terminal_pending', 'terminal_id', p.terminal_id,
                                             'terminal_name', vexul_private.closing_terminal_name(_store, p.terminal_id),
                                             'pending', jsonb_array_length(p.pending_operations))
                        when jsonb_array_length(p.conflict_operations) > 0 then
                          jsonb_build_object('code', 'terminal_conflicts', 'terminal_id', p.terminal_id,
                                             'terminal_name', vexul_private.closing_terminal_name(_store, p.terminal_id),
                                             'conflicts', jsonb_array_length(p.conflict_operations))
                   end as blocker
              from public.cash_closing_participants p
             where p.establishment_id = _store and p.session_id = _session and p.request_id = request.request_id
               -- A revoked terminal can confirm nothing more: its pause is not waited for.
               and not exists (select 1 from public.terminals t where t.establishment_id = _store
                                  and t.id = p.terminal_id and t.revoked_at is not null)) b
     where b.blocker is not null;
  elsif request.state = 'aborted' then
    blockers := jsonb_build_array(jsonb_build_object('code', 'request_aborted'));
  else
    blockers := jsonb_build_array(jsonb_build_object('code', 'request_closed'));
  end if;
  return answer || jsonb_build_object(
    'request', jsonb_strip_nulls(jsonb_build_object(
      'establishment_id', _store, 'session_id', _session, 'request_id', request.request_id,
      'requester_terminal', request.requester_terminal, 'requester_actor', request.requester_actor,
      'state', request.state, 'revision', request.revision, 'epoch', request.epoch, 'decision', request.decision)),
    -- The latest 256 earlier fences: the answer stays far below the 256 KiB the terminals read.
    'history', coalesce((select jsonb_agg(jsonb_build_object(
                 'establishment_id', _store, 'session_id', _session, 'epoch', f.epoch, 'request_id', f.request_id,
                 'revision', f.revision, 'state', f.state) order by f.epoch)
               from (select * from public.cash_closing_fences f
                      where f.establishment_id = _store and f.session_id = _session and f.epoch < request.epoch
                      order by f.epoch desc limit 256) f), '[]'::jsonb),
    'participants', coalesce((select jsonb_agg(jsonb_build_object(
                      'terminal_id', p.terminal_id,
                      'terminal_name', vexul_private.closing_terminal_name(_store, p.terminal_id),
                      'acknowledged_epoch', p.acknowledged_epoch, 'acknowledged_revision', p.acknowledged_revision,
                      'operations_sha256', p.operations_sha256,
                      'acknowledged_at', case when p.acknowledged_at is not null
                                              then vexul_private.iso(p.acknowledged_at) end,
                      'pending_operations', p.pending_operations, 'conflict_operations', p.conflict_operations)
                      order by p.terminal_id)
                 from public.cash_closing_participants p
                where p.establishment_id = _store and p.session_id = _session
                  and p.request_id = request.request_id), '[]'::jsonb),
    'blockers', blockers,
    'deferred_terminals', coalesce((select jsonb_agg(jsonb_build_object(
                            'terminal_id', p.terminal_id,
                            'reconciled_at', case when p.reconciled_at is not null
                                                  then vexul_private.iso(p.reconciled_at) end)
                            order by p.terminal_id)
                       from public.cash_closing_participants p
                      where p.establishment_id = _store and p.session_id = _session
                        and p.request_id = request.request_id and p.reconcile_due), '[]'::jsonb));
end
$$;

-- The request moves to `_state` under a new epoch, and the fence of that epoch is kept.
create function vexul_private.closing_new_epoch(_store uuid, _session uuid, _state text) returns void
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  request public.cash_closing_requests;
begin
  update public.cash_closing_requests r
     set state = _state, epoch = r.epoch + 1, updated_at = now()
   where r.establishment_id = _store and r.session_id = _session
  returning * into request;
  insert into public.cash_closing_fences (establishment_id, session_id, epoch, request_id, revision, state)
  values (_store, _session, request.epoch, request.request_id, request.revision, _state);
end
$$;

-- A sorted list of distinct operation-id texts, or null when it is not one.
create function vexul_private.closing_id_list(_value jsonb) returns jsonb
language sql immutable
as $$
  select case when jsonb_typeof(_value) = 'array' and jsonb_array_length(_value) <= 200
                   and not exists (select 1 from jsonb_array_elements(_value) e where jsonb_typeof(e) <> 'string')
              then coalesce((select jsonb_agg(distinct e.value order by e.value)
                               from jsonb_array_elements(_value) e), '[]'::jsonb) end
$$;

-- One signed command of a terminal, its signature and time already verified by the front.
-- Refusals are P0001 with the code as the message: `cash_command_invalid`, `cash_action_unknown`,
-- `cash_permission_denied` (not a member of the store, another operator than the caller, no
-- cash permission), `cash_terminal_not_authorized` (a revoked terminal, a key other than the one
-- pinned for it), `cash_session_unknown`, `cash_request_changed` (the command was made on another
-- state than the session's).
create or replace function public.central_cash_closing_v1(_payload jsonb, _presence_seconds integer default 45)
returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  store uuid;
  terminal uuid;
  actor text := _payload ->> 'operator_id';
  command jsonb := _payload -> 'command';
  action text := _payload #>> '{command,action}';
  session uuid;
  op text;
  pinned text;
  allowed boolean;
  kept jsonb;
  sess public.cash_sessions;
  request public.cash_closing_requests;
  amount bigint;
  reply jsonb;
  same_request boolean;
begin
  if jsonb_typeof(_payload) is distinct from 'object' or jsonb_typeof(command) is distinct from 'object'
     or not vexul_private.pdv_is_uuid(_payload -> 'establishment_id')
     or not vexul_private.pdv_is_uuid(_payload -> 'terminal_id')
     or not vexul_private.pdv_is_uuid(_payload -> 'operation_id')
     or not vexul_private.pdv_is_uuid(command -> 'session_id')
     or jsonb_typeof(_payload -> 'operator_id') is distinct from 'string'
     or coalesce(_payload ->> 'public_key_hex', '') !~ '^[0-9a-f]{64}$' then
    perform vexul_private.central_refuse('cash_command_invalid');
  end if;
  store := (_payload ->> 'establishment_id')::uuid;
  terminal := (_payload ->> 'terminal_id')::uuid;
  session := (command ->> 'session_id')::uuid;
  op := lower(_payload ->> 'operation_id');

  if auth.uid() is null or not vexul_private.is_member(store) or actor is distinct from auth.uid()::text then
    perform vexul_private.central_refuse('cash_permission_denied');
  end if;
  -- Where the store keeps operational records, the operator's record must grant cash.manage.
  if to_regprocedure('vexul_private.operator_has_permission(uuid, text)') is not null then
    execute 'select vexul_private.operator_has_permission($1, $2)' into allowed using store, 'cash.manage';
    if not allowed then
      perform vexul_private.central_refuse('cash_permission_denied');
    end if;
  end if;
  if not vexul_private.terminal_stands(store, terminal) then
    perform vexul_private.central_refuse('cash_terminal_not_authorized');
  end if;
  -- The first key a terminal signs with is its key for good.
  insert into public.central_device_keys (establishment_id, terminal_id, public_key_hex, pinned_by)
  values (store, terminal, _payload ->> 'public_key_hex', auth.uid())
  on conflict (establishment_id, terminal_id) do nothing;
  select k.public_key_hex into pinned from public.central_device_keys k
   where k.establishment_id = store and k.terminal_id = terminal;
  if pinned <> _payload ->> 'public_key_hex' then
    perform vexul_private.central_refuse('cash_terminal_not_authorized');
  end if;

  if action is null or action not in ('open', 'read', 'start', 'ack', 'cancel', 'finalize', 'reconcile') then
    perform vexul_private.central_refuse('cash_action_unknown');
  end if;
  -- A command that changes something is applied once: the same signed payload again gets the
  -- first answer, another payload under its operation id is refused.
  if action <> 'read' then
    kept := vexul_private.replayed_answer(store, 'central_cash_closing', op, _payload, 'cash_request_changed');
    if kept is not null then
      return kept;
    end if;
  end if;

  -- Every command on a session waits for the one before it: the session's row is the lock.
  select * into sess from public.cash_sessions s where s.establishment_id = store and s.id = session for update;

  if action = 'open' then
    amount := vexul_private.pdv_integer(command -> 'opening_cents');
    if amount is null or amount < 0 then
      perform vexul_private.central_refuse('cash_command_invalid');
    end if;
    if sess.id is not null then
      -- The same opening sent again under a new operation id is answered as it stands.
      if sess.status <> 'open' or sess.terminal_id <> terminal
         or (sess.document -> 'opening_cents') is distinct from to_jsonb(amount) then
        perform vexul_private.central_refuse('cash_request_changed');
      end if;
    else
      -- One open session per store; the unique index settles two openings racing.
      perform pg_advisory_xact_lock(hashtextextended('cash-open/' || store::text, 0));
      if exists (select 1 from public.cash_sessions s where s.establishment_id = store and s.status = 'open') then
        perform vexul_private.central_refuse('cash_request_changed');
      end if;
      insert into public.cash_sessions (establishment_id, id, terminal_id, status, revision, document)
      values (store, session, terminal, 'open', 1, jsonb_build_object(
        'opened_by', actor, 'opened_at', vexul_private.iso(now()), 'opening_cents', amount,
        'configuration_revision', coalesce((select c.revision from public.cash_configuration c
                                             where c.establishment_id = store), 0),
        'cash_membership_version', 2));
    end if;
  elsif sess.id is null then
    perform vexul_private.central_refuse('cash_session_unknown');
  end if;

  if action in ('open', 'read') and coalesce(sess.status, 'open') = 'open' then
    insert into public.cash_closing_members (establishment_id, session_id, terminal_id)
    values (store, session, terminal) on conflict do nothing;
  end if;
  update public.cash_closing_members m set last_contact_at = now()
   where m.establishment_id = store and m.session_id = session and m.terminal_id = terminal;

  select * into request from public.cash_closing_requests r
   where r.establishment_id = store and r.session_id = session;
  same_request := coalesce(request.request_id is not null
                           and command -> 'request_id' = to_jsonb(request.request_id)
                           and command -> 'revision' = to_jsonb(request.revision), false);

  if action = 'start' then
    if not vexul_private.pdv_is_uuid(command -> 'request_id') or vexul_private.pdv_integer(command -> 'revision') is null then
      perform vexul_private.central_refuse('cash_command_invalid');
    end if;
    if same_request and request.state = 'frozen' then
      null;  -- the same start again: the request stands as it is
    elsif sess.status <> 'open' or vexul_private.pdv_integer(command -> 'revision') <> sess.revision
          or request.state = 'frozen'
          or exists (select 1 from public.cash_closing_fences f where f.establishment_id = store
                        and f.session_id = session and f.request_id = command ->> 'request_id') then
      perform vexul_private.central_refuse('cash_request_changed');
    else
      insert into public.cash_closing_requests (establishment_id, session_id, request_id, requester_terminal,
                                                requester_actor, state, revision, epoch)
      values (store, session, command ->> 'request_id', terminal, actor, 'frozen', sess.revision,
              coalesce(request.epoch, 0) + 1)
      on conflict (establishment_id, session_id) do update
        set request_id = excluded.request_id, requester_terminal = excluded.requester_terminal,
            requester_actor = excluded.requester_actor, state = 'frozen', revision = excluded.revision,
            epoch = excluded.epoch, decision = null, updated_at = now()
      returning * into request;
      insert into public.cash_closing_fences (establishment_id, session_id, epoch, request_id, revision, state)
      values (store, session, request.epoch, request.request_id, request.revision, 'frozen');
      -- Every terminal that took part, or left a movement in the session, must confirm its pause.
      insert into public.cash_closing_members (establishment_id, session_id, terminal_id)
      select distinct store, session, m.terminal_id from public.cash_movements m
       where m.establishment_id = store and m.session_id = session
      on conflict do nothing;
      insert into public.cash_closing_participants (establishment_id, session_id, request_id, terminal_id)
      select store, session, request.request_id, m.terminal_id from public.cash_closing_members m
       where m.establishment_id = store and m.session_id = session;
    end if;
  elsif action in ('ack', 'cancel', 'finalize', 'reconcile') then
    if not same_request or vexul_private.pdv_integer(command -> 'epoch') is distinct from request.epoch then
      perform vexul_private.central_refuse('cash_request_changed');
    end if;
    if action = 'ack' then
      if request.state <> 'frozen' or coalesce(command ->> 'operations_sha256', '') !~ '^[0-9a-f]{64}$'
         or vexul_private.closing_id_list(command -> 'pending_operations') is null
         or vexul_private.closing_id_list(command -> 'conflict_operations') is null then
        perform vexul_private.central_refuse(case when request.state <> 'frozen' then 'cash_request_changed'
                                                  else 'cash_command_invalid' end);
      end if;
      -- A terminal that joined the session after the start confirms its pause like the others.
      insert into public.cash_closing_participants (establishment_id, session_id, request_id, terminal_id,
                                                    acknowledged_epoch, acknowledged_revision, operations_sha256,
                                                    acknowledged_at, pending_operations, conflict_operations)
      select store, session, request.request_id, terminal, request.epoch, request.revision,
             command ->> 'operations_sha256', now(), vexul_private.closing_id_list(command -> 'pending_operations'),
             vexul_private.closing_id_list(command -> 'conflict_operations')
        from public.cash_closing_members m
       where m.establishment_id = store and m.session_id = session and m.terminal_id = terminal
      on conflict (establishment_id, session_id, request_id, terminal_id) do update
        set acknowledged_epoch = excluded.acknowledged_epoch, acknowledged_revision = excluded.acknowledged_revision,
            operations_sha256 = excluded.operations_sha256, acknowledged_at = excluded.acknowledged_at,
            pending_operations = excluded.pending_operations, conflict_operations = excluded.conflict_operations;
      if not found then
        perform vexul_private.central_refuse('cash_request_changed');
      end if;
    elsif action = 'cancel' then
      if request.state <> 'frozen' then
        perform vexul_private.central_refuse('cash_request_changed');
      end if;
      perform vexul_private.closing_new_epoch(store, session, 'aborted');
    elsif action = 'finalize' then
      amount := vexul_private.pdv_integer(command -> 'counted_cents');
      if amount is null or amount < 0 or jsonb_typeof(command -> 'notes') is distinct from 'string' then
        perform vexul_private.central_refuse('cash_command_invalid');
      end if;
      reply := vexul_private.closing_status(store, session, terminal, _presence_seconds);
      if request.state <> 'frozen' or reply -> 'blockers' <> '[]'::jsonb
         or command -> 'expected_sha256' is distinct from reply -> 'expected_sha256' then
        perform vexul_private.central_refuse('cash_request_changed');
      end if;
      update public.cash_sessions s
         set status = 'closed', revision = s.revision + 1, updated_at = now(),
             document = s.document || jsonb_build_object(
               'closed_by', actor, 'closed_at', vexul_private.iso(now()), 'expected', reply -> 'expected',
               'counted_cents', amount, 'difference_cents', amount - (reply #>> '{expected,cash_cents}')::bigint,
               'notes', command -> 'notes', 'closing_request_id', request.request_id)
       where s.establishment_id = store and s.id = session;
      update public.cash_closing_participants p set reconcile_due = (p.terminal_id <> terminal)
       where p.establishment_id = store and p.session_id = session and p.request_id = request.request_id;
      perform vexul_private.closing_new_epoch(store, session, 'closed');
      update public.cash_closing_requests r
         set decision = jsonb_build_object(
               'status', 'accepted', 'request_id', r.request_id,
               'session', vexul_private.closing_session_row(store, session),
               'intent', jsonb_build_object('action', 'finalize', 'session_id', session, 'request_id', r.request_id))
       where r.establishment_id = store and r.session_id = session;
    else
      if request.state <> 'closed' then
        perform vexul_private.central_refuse('cash_request_changed');
      end if;
      update public.cash_closing_participants p set reconciled_at = coalesce(p.reconciled_at, now())
       where p.establishment_id = store and p.session_id = session and p.request_id = request.request_id
         and p.terminal_id = terminal and p.reconcile_due;
    end if;
  end if;

  reply := vexul_private.closing_status(store, session, terminal, _presence_seconds);
  if action = 'read' then
    return reply;
  end if;
  return vexul_private.remember_answer(store, 'central_cash_closing', op, _payload, reply);
end
$$;

-- Only the front calls it, once it has verified the signature: under the service role, with the
-- caller's claims. A signed-in user calling it through the API would skip the signature.
revoke execute on function public.central_cash_closing_v1(jsonb, integer) from public, anon, authenticated;
grant execute on function public.central_cash_closing_v1(jsonb, integer) to service_role;
revoke execute on function vexul_private.closing_session_row(uuid, uuid),
  vexul_private.closing_expected(uuid, uuid), vexul_private.closing_terminal_name(uuid, uuid),
  vexul_private.closing_status(uuid, uuid, uuid, integer), vexul_private.closing_new_epoch(uuid, uuid, text),
  vexul_private.closing_id_list(jsonb) from public;
