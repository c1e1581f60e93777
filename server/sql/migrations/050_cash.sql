-- The shared cash of a store: its configuration, the sessions of every terminal, the movements of
-- their journal and the cash operations the terminals pushed. Sessions are opened and closed by the
-- central service; the terminals push withdrawals, supplies and configuration changes here and read
-- everything back in pages.

create table public.cash_configuration (
  establishment_id uuid primary key references public.establishments (id) on delete cascade,
  terminal_id uuid not null,
  revision bigint not null check (revision > 0),
  document jsonb not null check (jsonb_typeof(document) = 'object'),
  updated_at timestamptz not null default now()
);

-- `document` holds the members the terminals read besides the columns (opened_by, opened_at,
-- opening_cents, configuration_revision, closed_at, expected, cash_membership_version); the page
-- lays the columns over it.
create table public.cash_sessions (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  id uuid not null,
  terminal_id uuid not null,
  status text not null check (status in ('open', 'closed', 'review')),
  revision bigint not null default 1,
  document jsonb not null default '{}' check (jsonb_typeof(document) = 'object'),
  review_reason text not null default '',
  updated_at timestamptz not null default now(),
  primary key (establishment_id, id)
);
create unique index cash_sessions_one_open on public.cash_sessions (establishment_id) where status = 'open';

-- One movement per operation (the movement's id is its operation id). A movement may name a
-- session this server has not seen yet: sessions come from the central service in their own time.
create table public.cash_movements (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  operation_id uuid not null,
  session_id uuid not null,
  terminal_id uuid not null,
  operator_id text not null,
  kind text not null,
  occurred_at text not null,
  description text not null,
  components jsonb not null check (jsonb_typeof(components) = 'object'),
  sale_id uuid,
  mixed boolean not null default false,
  recorded_at timestamptz not null default now(),
  primary key (establishment_id, operation_id)
);
create index cash_movements_session on public.cash_movements (establishment_id, session_id);

create table public.cash_operations (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  operation_id uuid not null,
  action text not null,
  session_id uuid,
  terminal_id uuid,
  operator_id text,
  event jsonb not null,
  applied_at timestamptz not null default now(),
  primary key (establishment_id, operation_id)
);

alter table public.cash_configuration enable row level security;
alter table public.cash_sessions enable row level security;
alter table public.cash_movements enable row level security;
alter table public.cash_operations enable row level security;

-- Shared by the document, sale and cash procedures.

-- A page's row count: at least 1, at most 200 (the terminals ask for 200 and read a shorter page
-- as the last one, so the cap never ends a pull early).
create function vexul_private.pdv_page_limit(_limit integer) returns integer
language plpgsql immutable
as $$
begin
  if _limit is null or _limit < 1 then
    raise exception using errcode = '22023', message = 'invalid limit';
  end if;
  return least(_limit, 200);
end
$$;

-- A page's cursor: the id after which the page starts, the all-zero id for the start (the empty
-- text or the all-zero id). Ids are compared as UUIDs, whose order is the byte order of their
-- lower-case text, so the pages use their keys' indexes.
create function vexul_private.pdv_after(_after text) returns uuid
language plpgsql immutable
as $$
begin
  if coalesce(_after, '') = '' then
    return '00000000-0000-0000-0000-000000000000';
  end if;
  if _after !~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' then
    raise exception using errcode = '22023', message = 'invalid cursor';
  end if;
  return _after::uuid;
end
$$;

create function vexul_private.pdv_is_uuid(_value jsonb) returns boolean
language sql immutable
as $$
  select coalesce(jsonb_typeof(_value) = 'string'
     and (_value #>> '{}') ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$', false)
$$;

-- A JSON integer in the signed 64-bit range (2.0 is none), or null.
create function vexul_private.pdv_integer(_value jsonb) returns bigint
language plpgsql immutable
as $$
declare
  text_form text;
begin
  if jsonb_typeof(_value) is distinct from 'number' then
    return null;
  end if;
  text_form := _value #>> '{}';
  if text_form !~ '^-?[0-9]{1,19}$' then
    return null;
  end if;
  return text_form::bigint;
exception when numeric_value_out_of_range then
  return null;
end
$$;

create function vexul_private.pdv_answer(_operation text, _status text, _code text default null) returns jsonb
language sql immutable
as $$
  select jsonb_strip_nulls(jsonb_build_object('operation', _operation, 'status', _status, 'code', _code))
$$;

-- The first answer of an operation, or null when it is new; the same id with other content is
-- answered as a conflict ("duplicate_operation") instead of failing the call, since the terminals
-- record that code against the operation.
create function vexul_private.pdv_replay(_store uuid, _procedure text, _operation text, _request jsonb)
returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
begin
  return vexul_private.replayed_answer(_store, _procedure, _operation, _request, 'duplicate_operation');
exception when raise_exception then
  return vexul_private.pdv_answer(_operation, 'conflict', 'duplicate_operation');
end
$$;

-- A cash movement, once per operation; answers whether it was recorded now.
create function vexul_private.cash_record_movement(_store uuid, _operation uuid, _session uuid, _terminal uuid,
                                                   _operator text, _kind text, _occurred_at text,
                                                   _description text, _components jsonb, _sale uuid)
returns boolean
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  positive integer;
begin
  select count(*) into positive from jsonb_each(_components) c
   where vexul_private.pdv_integer(c.value) > 0;
  insert into public.cash_movements (establishment_id, operation_id, session_id, terminal_id, operator_id, kind,
                                     occurred_at, description, components, sale_id, mixed)
  values (_store, _operation, _session, _terminal, _operator, _kind, _occurred_at, _description, _components,
          _sale, positive >= 2)
  on conflict (establishment_id, operation_id) do nothing;
  return found;
end
$$;

-- A withdrawal, supply or configuration change of a terminal's cash command. Answers
-- {operation, status, code}: accepted once; refused without a trace, so that the same event is
-- judged again if it comes back.
create function public.sync_cash_operation_zip22(_store uuid, _event jsonb) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  operation text;
  action text;
  kept jsonb;
  session_status text;
  amount bigint;
  current_revision bigint;
  answer jsonb;
begin
  perform vexul_private.require_member(_store);
  if jsonb_typeof(_event) is distinct from 'object' or not vexul_private.pdv_is_uuid(_event -> 'operation') then
    return vexul_private.pdv_answer(_event ->> 'operation', 'error', 'invalid_payload');
  end if;
  operation := lower(_event ->> 'operation');
  action := _event ->> 'action';
  if not vexul_private.pdv_is_uuid(_event -> 'terminal') then
    return vexul_private.pdv_answer(operation, 'error', 'invalid_payload');
  end if;
  kept := vexul_private.pdv_replay(_store, 'sync_cash_operation_zip22', operation, _event);
  if kept is not null then
    return kept;
  end if;
  if not vexul_private.terminal_stands(_store, (_event ->> 'terminal')::uuid) then
    return vexul_private.pdv_answer(operation, 'conflict', 'terminal_revoked');
  end if;

  if action in ('withdrawal', 'supply') then
    amount := vexul_private.pdv_integer(_event #> '{document,amount_cents}');
    if not vexul_private.pdv_is_uuid(_event -> 'session') or amount is null or amount <= 0
       or jsonb_typeof(_event #> '{document,description}') is distinct from 'string'
       or jsonb_typeof(_event -> 'captured_at') is distinct from 'string' then
      return vexul_private.pdv_answer(operation, 'error', 'invalid_payload');
    end if;
    -- Shares the session row with a closing that would end it meanwhile.
    select s.status into session_status from public.cash_sessions s
     where s.establishment_id = _store and s.id = (_event ->> 'session')::uuid for share;
    if session_status is distinct from 'open' then
      return vexul_private.pdv_answer(operation, 'conflict', 'session_not_open');
    end if;
    perform vexul_private.cash_record_movement(
      _store, operation::uuid, (_event ->> 'session')::uuid, (_event ->> 'terminal')::uuid, _event ->> 'operator',
      action, _event ->> 'captured_at', _event #>> '{document,description}',
      jsonb_build_object('cash', case when action = 'supply' then amount else -amount end), null);
  elsif action = 'configure' then
    if jsonb_typeof(_event -> 'document') is distinct from 'object'
       or not vexul_private.pdv_is_uuid(_event #> '{document,terminal_id}')
       or vexul_private.pdv_integer(_event -> 'expected_revision') is null then
      return vexul_private.pdv_answer(operation, 'error', 'invalid_payload');
    end if;
    select c.revision into current_revision from public.cash_configuration c
     where c.establishment_id = _store for update;
    if coalesce(current_revision, 0) <> vexul_private.pdv_integer(_event -> 'expected_revision') then
      return vexul_private.pdv_answer(operation, 'conflict', 'revision_conflict');
    end if;
    insert into public.cash_configuration (establishment_id, terminal_id, revision, document)
    values (_store, (_event #>> '{document,terminal_id}')::uuid, coalesce(current_revision, 0) + 1,
            (_event -> 'document') || jsonb_build_object('revision', coalesce(current_revision, 0) + 1))
    on conflict (establishment_id) do update
      set terminal_id = excluded.terminal_id, revision = excluded.revision, document = excluded.document,
          updated_at = now();
  else
    return vexul_private.pdv_answer(operation, 'error', 'invalid_action');
  end if;

  insert into public.cash_operations (establishment_id, operation_id, action, session_id, terminal_id, operator_id,
                                      event)
  values (_store, operation::uuid, action,
          case when vexul_private.pdv_is_uuid(_event -> 'session') then (_event ->> 'session')::uuid end,
          (_event ->> 'terminal')::uuid, _event ->> 'operator', _event);
  answer := vexul_private.pdv_answer(operation, 'accepted');
  return vexul_private.remember_answer(_store, 'sync_cash_operation_zip22', operation, _event, answer);
end
$$;

-- One page of the store's cash: "configuration" (one row: the terminals and the configuration),
-- "sessions" and "movements" (by id, byte order, after `_after`).
create function public.cash_page_zip22(_store uuid, _kind text, _after text, _limit integer) returns jsonb
language plpgsql stable security definer set search_path = public, pg_temp
as $$
declare
  page_size integer := vexul_private.pdv_page_limit(_limit);
  cursor_id uuid := vexul_private.pdv_after(_after);
begin
  perform vexul_private.require_member(_store);
  if _kind = 'configuration' then
    return jsonb_build_array(jsonb_strip_nulls(jsonb_build_object(
      'terminals', coalesce((select jsonb_agg(jsonb_strip_nulls(jsonb_build_object(
                                'id', t.id, 'channel', 'desktop', 'name', t.name)) order by t.created_at, t.id)
                               from public.terminals t
                              where t.establishment_id = _store and t.revoked_at is null), '[]'::jsonb),
      'configuration', (select c.document || jsonb_build_object('terminal_id', c.terminal_id, 'revision', c.revision)
                          from public.cash_configuration c where c.establishment_id = _store))));
  elsif _kind = 'sessions' then
    return coalesce((select jsonb_agg(p.row order by p.id)
      from (select s.id as id,
                   s.document || jsonb_build_object('id', s.id, 'terminal_id', s.terminal_id, 'status', s.status,
                                                    'revision', s.revision, 'review_reason', s.review_reason) as row
              from public.cash_sessions s
             where s.establishment_id = _store and s.id > cursor_id
             order by s.id limit page_size) p), '[]'::jsonb);
  elsif _kind = 'movements' then
    return coalesce((select jsonb_agg(p.row order by p.id)
      from (select m.operation_id as id,
                   jsonb_strip_nulls(jsonb_build_object(
                     'id', m.operation_id, 'operation_id', m.operation_id, 'session_id', m.session_id,
                     'terminal_id', m.terminal_id, 'operator_id', m.operator_id, 'kind', m.kind,
                     'occurred_at', m.occurred_at, 'description', m.description, 'components', m.components,
                     'sale_id', m.sale_id)) || jsonb_build_object('mixed', m.mixed) as row
              from public.cash_movements m
             where m.establishment_id = _store and m.operation_id > cursor_id
             order by m.operation_id limit page_size) p), '[]'::jsonb);
  end if;
  raise exception using errcode = '22023', message = 'invalid kind';
end
$$;

revoke execute on function public.sync_cash_operation_zip22(uuid, jsonb) from public, anon;
revoke execute on function public.cash_page_zip22(uuid, text, text, integer) from public, anon;
grant execute on function public.sync_cash_operation_zip22(uuid, jsonb) to authenticated;
grant execute on function public.cash_page_zip22(uuid, text, text, integer) to authenticated;

-- The writing helpers check nobody: only the procedures call them.
revoke execute on function vexul_private.pdv_replay(uuid, text, text, jsonb) from public;
revoke execute on function vexul_private.cash_record_movement(uuid, uuid, uuid, uuid, text, text, text, text, jsonb,
                                                              uuid) from public;
