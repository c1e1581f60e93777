-- The account: establishments (stores), the users' roles in them, the terminals that sync with
-- them, and the private helpers every remote procedure uses to check its caller and to answer a
-- replayed operation with its first answer.

create schema if not exists vexul_private;
revoke all on schema vexul_private from public;
grant usage on schema vexul_private to authenticated, service_role;

create table public.establishments (
  id uuid primary key,
  name text not null check (length(btrim(name)) between 1 and 120),
  owner_id uuid not null references auth.users (id),
  created_at timestamptz not null default now()
);
create index establishments_owner on public.establishments (owner_id);

create table public.user_roles (
  user_id uuid not null references auth.users (id),
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  role text not null check (role in ('admin', 'manager', 'operator')),
  created_at timestamptz not null default now(),
  primary key (user_id, establishment_id)
);
create index user_roles_establishment on public.user_roles (establishment_id);

-- A terminal is the installation id of one store file on one computer; it is known to the store
-- from its first call, and an administrator may revoke it.
create table public.terminals (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  id uuid not null,
  name text,
  first_user_id uuid references auth.users (id),
  created_at timestamptz not null default now(),
  last_seen_at timestamptz not null default now(),
  revoked_at timestamptz,
  primary key (establishment_id, id)
);

-- The owner of a new establishment becomes its administrator in the same transaction.
create function vexul_private.establishment_owner_role() returns trigger
language plpgsql security definer set search_path = public, pg_temp
as $$
begin
  insert into public.user_roles (user_id, establishment_id, role)
  values (new.owner_id, new.id, 'admin')
  on conflict (user_id, establishment_id) do update set role = 'admin';
  return new;
end
$$;
create trigger establishments_owner_role after insert on public.establishments
  for each row execute function vexul_private.establishment_owner_role();

-- Row security: a user sees the stores they belong to and their own roles; a signed-in user may
-- register a store they own. Everything else goes through the remote procedures.
alter table public.establishments enable row level security;
alter table public.user_roles enable row level security;
alter table public.terminals enable row level security;

create function vexul_private.is_member(_store uuid) returns boolean
language sql stable security definer set search_path = public, pg_temp
as $$
  select exists (select 1 from public.user_roles r where r.establishment_id = _store and r.user_id = auth.uid())
$$;

create policy establishments_member_read on public.establishments for select to authenticated
  using (owner_id = auth.uid() or vexul_private.is_member(id));
create policy establishments_owner_insert on public.establishments for insert to authenticated
  with check (owner_id = auth.uid());
create policy user_roles_own_read on public.user_roles for select to authenticated
  using (user_id = auth.uid());

grant select, insert on public.establishments to authenticated;
grant select on public.user_roles to authenticated;

-- The caller's role in the store, or a refusal as the API answers a denied table:
-- 42501 (HTTP 403).
create function vexul_private.require_member(_store uuid) returns text
language plpgsql stable security definer set search_path = public, pg_temp
as $$
declare
  found_role text;
begin
  if auth.uid() is null then
    raise exception using errcode = '42501', message = 'permission denied: sign-in required';
  end if;
  select r.role into found_role from public.user_roles r
   where r.establishment_id = _store and r.user_id = auth.uid();
  if found_role is null then
    raise exception using errcode = '42501', message = 'permission denied for establishment';
  end if;
  return found_role;
end
$$;

-- The same, and the caller's role must be one of `_roles`.
create function vexul_private.require_role(_store uuid, _roles text[]) returns text
language plpgsql stable security definer set search_path = public, pg_temp
as $$
declare
  found_role text := vexul_private.require_member(_store);
begin
  if not (found_role = any (_roles)) then
    raise exception using errcode = '42501', message = 'permission denied for role';
  end if;
  return found_role;
end
$$;

-- Registers the terminal on its first call and refuses a revoked one (42501). Answers whether
-- the terminal stands.
create function vexul_private.terminal_stands(_store uuid, _terminal uuid) returns boolean
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  revoked timestamptz;
  known boolean;
begin
  perform vexul_private.require_member(_store);
  if _terminal is null then
    raise exception using errcode = '22023', message = 'terminal required';
  end if;
  select true, t.revoked_at into known, revoked from public.terminals t
   where t.establishment_id = _store and t.id = _terminal for update;
  if known is null then
    insert into public.terminals (establishment_id, id, first_user_id) values (_store, _terminal, auth.uid());
    return true;
  end if;
  if revoked is not null then
    return false;
  end if;
  update public.terminals set last_seen_at = now() where establishment_id = _store and id = _terminal;
  return true;
end
$$;

create function vexul_private.require_terminal(_store uuid, _terminal uuid) returns void
language plpgsql security definer set search_path = public, pg_temp
as $$
begin
  if not vexul_private.terminal_stands(_store, _terminal) then
    raise exception using errcode = '42501', message = 'terminal revoked';
  end if;
end
$$;

-- Applied operations: every write procedure keyed by an operation id records its request and
-- its answer here, so that a replay gets the first answer and another request under the same
-- id is told apart. One table for all procedures; no row is ever deleted.
create table vexul_private.applied_operations (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  procedure text not null,
  operation_id text not null,
  request jsonb not null,
  answer jsonb not null,
  applied_at timestamptz not null default now(),
  applied_by uuid,
  primary key (establishment_id, procedure, operation_id)
);

-- The first answer of this operation when `_request` is the same as the first one; null when the
-- operation is new; raises `_conflict_message` (P0001) when the same id came with other content.
-- Locks the key, so two concurrent first deliveries of one operation apply it once.
create function vexul_private.replayed_answer(_store uuid, _procedure text, _operation_id text, _request jsonb,
                                              _conflict_message text) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  kept vexul_private.applied_operations%rowtype;
begin
  perform pg_advisory_xact_lock(hashtextextended(_store::text || '/' || _procedure || '/' || _operation_id, 0));
  select * into kept from vexul_private.applied_operations a
   where a.establishment_id = _store and a.procedure = _procedure and a.operation_id = _operation_id;
  if not found then
    return null;
  end if;
  if kept.request <> _request then
    raise exception using errcode = 'P0001', message = _conflict_message;
  end if;
  return kept.answer;
end
$$;

create function vexul_private.remember_answer(_store uuid, _procedure text, _operation_id text, _request jsonb,
                                              _answer jsonb) returns jsonb
language sql security definer set search_path = public, pg_temp
as $$
  insert into vexul_private.applied_operations (establishment_id, procedure, operation_id, request, answer, applied_by)
  values (_store, _procedure, _operation_id, _request, _answer, auth.uid())
  returning answer
$$;

-- Timestamps as the program stores them: UTC, milliseconds, a Z.
create function vexul_private.iso(_at timestamptz) returns text
language sql immutable
as $$
  select to_char(_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')
$$;

-- The helpers check nothing of their caller but what they say; only the procedures call them.
revoke execute on function vexul_private.establishment_owner_role(), vexul_private.terminal_stands(uuid, uuid),
  vexul_private.require_terminal(uuid, uuid), vexul_private.replayed_answer(uuid, text, text, jsonb, text),
  vexul_private.remember_answer(uuid, text, text, jsonb, jsonb) from public;
