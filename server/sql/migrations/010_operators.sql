-- The store's operators and their operational records (users, sellers, goals, commission
-- releases and payments): the cloud's reference copy that terminals push their changes to and
-- pull back, and the operator's standing that every terminal asks for at sign-in.

create table public.operational_records (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  kind text not null check (kind in ('user', 'seller', 'goal', 'release', 'payment')),
  id uuid not null,
  revision bigint not null check (revision >= 1),
  document jsonb not null,
  -- The snapshot's page order: kind, a colon and the id, compared byte by byte.
  cursor_key text collate "C" generated always as (kind || ':' || id::text) stored,
  updated_at timestamptz not null default now(),
  primary key (establishment_id, kind, id)
);
create unique index operational_records_cursor on public.operational_records (establishment_id, cursor_key);
alter table public.operational_records enable row level security;

-- The thirteen permission keys, in the order terminals walk them.
create function vexul_private.operator_permission_keys() returns text[]
language sql immutable
as $$
  select array['sales.read', 'sales.write', 'sales.edit', 'sales.cancel', 'orders.manage', 'products.manage',
         'stock.adjust', 'cash.manage', 'reports.read', 'clients.manage', 'users.manage',
         'sellers.manage', 'settings.manage']
$$;

-- What each role holds by default.
create function vexul_private.operator_default_permissions(_role text) returns jsonb
language sql immutable
as $$
  select jsonb_object_agg(k.key, case _role when 'admin' then true
                                              when 'manager' then k.key not in ('users.manage', 'settings.manage')
                                              when 'operator' then k.key in ('sales.read', 'sales.write', 'orders.manage', 'cash.manage')
                                              else false end)
    from unnest(vexul_private.operator_permission_keys()) as k(key)
$$;

-- Every member of a store has a user record; the store's owner is its original administrator,
-- a protected (legacy) identity whose name a terminal cannot change. A role given in user_roles
-- is the role of the record, and the other way round (see sync_operational_v26).
create function vexul_private.operator_user_record_sync() returns trigger
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  account auth.users%rowtype;
  kept public.operational_records%rowtype;
  stamp text := vexul_private.iso(now());
begin
  select * into kept from public.operational_records r
   where r.establishment_id = new.establishment_id and r.kind = 'user' and r.id = new.user_id for update;
  if found then
    if kept.document ->> 'role' is distinct from new.role then
      update public.operational_records
         set revision = kept.revision + 1, updated_at = now(),
             document = kept.document || jsonb_build_object('role', new.role, 'updated_at', stamp,
                                                            'permissions', vexul_private.operator_default_permissions(new.role))
       where establishment_id = new.establishment_id and kind = 'user' and id = new.user_id;
    end if;
    return new;
  end if;
  select * into account from auth.users u where u.id = new.user_id;
  insert into public.operational_records (establishment_id, kind, id, revision, document)
  values (new.establishment_id, 'user', new.user_id, 1, jsonb_build_object(
    'name', coalesce(nullif(btrim(account.raw_user_meta_data ->> 'name'), ''), nullif(split_part(account.email, '@', 1), ''), 'Operador'),
    'login', account.email,
    'role', new.role,
    'active', true,
    'legacy', exists (select 1 from public.establishments e where e.id = new.establishment_id and e.owner_id = new.user_id),
    'permissions', vexul_private.operator_default_permissions(new.role),
    'created_at', stamp,
    'updated_at', stamp));
  return new;
end
$$;
create trigger user_roles_operator_record after insert or update of role on public.user_roles
  for each row execute function vexul_private.operator_user_record_sync();
-- Members from before this migration get their records too.
update public.user_roles set role = role;

-- A user who leaves the store keeps their record, inactive, so that every terminal stops letting
-- them work, offline too, at its next pull.
create function vexul_private.operator_user_record_leave() returns trigger
language plpgsql security definer set search_path = public, pg_temp
as $$
begin
  update public.operational_records
     set revision = revision + 1, updated_at = now(),
         document = document || jsonb_build_object('active', false, 'updated_at', vexul_private.iso(now()))
   where establishment_id = old.establishment_id and kind = 'user' and id = old.user_id
     and (document -> 'active') is distinct from 'false'::jsonb;
  return old;
end
$$;
create trigger user_roles_operator_leave after delete on public.user_roles
  for each row execute function vexul_private.operator_user_record_leave();

-- A record as terminals read it.
create function vexul_private.operator_record_json(_record public.operational_records) returns jsonb
language sql stable
as $$
  select jsonb_build_object('kind', _record.kind, 'id', _record.id::text, 'revision', _record.revision,
                            'document', _record.document)
$$;

-- Whether the caller holds `_key` in the store: an active user record granting it. Other
-- procedures of the account use it to check an operator's right in the cloud as the terminals do.
create function vexul_private.operator_has_permission(_store uuid, _key text) returns boolean
language sql stable security definer set search_path = public, pg_temp
as $$
  select coalesce((select (r.document -> 'active') = 'true'::jsonb and (r.document -> 'permissions' -> _key) = 'true'::jsonb
                     from public.operational_records r
                    where r.establishment_id = _store and r.kind = 'user' and r.id = auth.uid()), false)
$$;

-- The same as a refusal (42501, as every denied access).
create function vexul_private.operator_require_permission(_store uuid, _key text) returns void
language plpgsql stable security definer set search_path = public, pg_temp
as $$
begin
  if not vexul_private.operator_has_permission(_store, _key) then
    raise exception using errcode = '42501', message = 'permission denied: ' || _key;
  end if;
end
$$;

create function public.desktop_operator_status(_store uuid) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  found_role text := vexul_private.require_member(_store);
begin
  return jsonb_build_object('operator_id', auth.uid()::text, 'admin', found_role = 'admin',
                            'store_name', (select e.name from public.establishments e where e.id = _store));
end
$$;

create function public.operational_access_v26(_store uuid) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  own public.operational_records%rowtype;
begin
  perform vexul_private.require_member(_store);
  select * into own from public.operational_records r
   where r.establishment_id = _store and r.kind = 'user' and r.id = auth.uid();
  if not found then
    raise exception using errcode = '42501', message = 'operator record missing';
  end if;
  return vexul_private.operator_record_json(own);
end
$$;

-- The opening shared by the procedures that apply a pushed event once per operation id: the event
-- must carry its operation id (a UUID), its terminal, when named, must stand, and a replay gets
-- the first answer (null for a new operation). The event's lock is held until the caller commits.
create function vexul_private.operator_push_replayed(_store uuid, _procedure text, _event jsonb) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
begin
  if jsonb_typeof(_event) is distinct from 'object'
     or coalesce(_event ->> 'operation', '') !~* '^\{?[0-9a-f]{8}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{12}\}?$' then
    raise exception using errcode = '22023', message = 'pushed event without an operation id';
  end if;
  if jsonb_typeof(_event -> 'terminal') = 'string' then
    perform vexul_private.require_terminal(_store, (_event ->> 'terminal')::uuid);
  end if;
  return vexul_private.replayed_answer(_store, _procedure, _event ->> 'operation', _event, 'operation_reused');
end
$$;

-- A pushed event's answer that applies nothing ("conflict" or "error" with its code), kept as the
-- operation's first answer.
create function vexul_private.operator_push_answer(_store uuid, _procedure text, _event jsonb, _status text, _code text)
returns jsonb
language sql security definer set search_path = public, pg_temp
as $$
  select vexul_private.remember_answer(_store, _procedure, _event ->> 'operation', _event,
                                       jsonb_build_object('operation', _event -> 'operation', 'status', _status, 'code', _code))
$$;

-- Pages of the store's records after `_after` (kind:id), in that order. Another operator's user
-- record is shown only to an operator who manages users.
create function public.operational_snapshot_v26(_store uuid, _after text default '', _limit integer default 200)
returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  all_users boolean;
begin
  perform vexul_private.require_member(_store);
  all_users := vexul_private.operator_has_permission(_store, 'users.manage');
  return coalesce((
    select jsonb_agg(vexul_private.operator_record_json(r) order by r.cursor_key)
      from (select * from public.operational_records r
             where r.establishment_id = _store and r.cursor_key > coalesce(_after, '')
               and (r.kind <> 'user' or all_users or r.id = auth.uid())
             order by r.cursor_key
             limit least(greatest(coalesce(_limit, 200), 1), 200)) r), '[]'::jsonb);
end
$$;

-- Why a pushed document is refused (an answer code), or null when it may be stored. `_stored` is
-- the record's current document (null for a new record).
create function vexul_private.operator_document_problem(_store uuid, _kind text, _id uuid, _document jsonb,
                                                        _stored jsonb) returns text
language plpgsql stable security definer set search_path = public, pg_temp
as $$
declare
  allowed text[];
  keys text[] := vexul_private.operator_permission_keys();
  released jsonb;
  paid numeric;
begin
  if jsonb_typeof(_document) is distinct from 'object' then
    return 'invalid_document';
  end if;
  allowed := case _kind
    when 'user' then array['name', 'login', 'role', 'active', 'legacy', 'permissions', 'creation_operation', 'created_at', 'updated_at']
    when 'seller' then array['code', 'name', 'phone', 'email', 'commission_bps', 'active', 'created_at', 'updated_at']
    when 'goal' then array['seller_id', 'from', 'to', 'target_cents', 'created_at', 'updated_at']
    when 'release' then array['seller_id', 'amount_cents', 'created_at', 'updated_at']
    else array['seller_id', 'sale_id', 'amount_cents', 'date', 'method', 'notes', 'created_at', 'updated_at'] end;
  if exists (select 1 from jsonb_object_keys(_document) k where k <> all (allowed)) then
    return 'invalid_document';
  end if;
  if _kind = 'user' then
    if _stored is null then
      return 'user_created_online_only';
    end if;
    if jsonb_typeof(_document -> 'name') is distinct from 'string' or length(_document ->> 'name') > 180
       or btrim(_document ->> 'name') = '' or jsonb_typeof(_document -> 'active') is distinct from 'boolean'
       or coalesce(_document ->> 'role', '') not in ('admin', 'manager', 'operator')
       or jsonb_typeof(_document -> 'permissions') is distinct from 'object'
       or (select count(*) from jsonb_each(_document -> 'permissions')) <> 13
       or exists (select 1 from unnest(keys) k where jsonb_typeof(_document -> 'permissions' -> k) is distinct from 'boolean') then
      return 'invalid_document';
    end if;
    if coalesce(_document -> 'login', 'null') <> coalesce(_stored -> 'login', 'null')
       or coalesce(_document -> 'legacy', 'null') <> coalesce(_stored -> 'legacy', 'null') then
      return 'identity_immutable';
    end if;
    if _document ->> 'role' <> 'admin' and ((_document -> 'permissions' -> 'users.manage') = 'true'
                                           or (_document -> 'permissions' -> 'settings.manage') = 'true') then
      return 'admin_privilege_requires_admin';
    end if;
    if _stored ->> 'role' = 'admin' and (_stored -> 'active') = 'true'
       and not (_document ->> 'role' = 'admin' and (_document -> 'active') = 'true'
                and (_document -> 'permissions' -> 'users.manage') = 'true')
       and not exists (select 1 from public.operational_records r
                        where r.establishment_id = _store and r.kind = 'user' and r.id <> _id
                          and r.document ->> 'role' = 'admin' and (r.document -> 'active') = 'true'
                          and (r.document -> 'permissions' -> 'users.manage') = 'true') then
      return 'last_active_admin';
    end if;
  elsif _kind = 'seller' then
    if jsonb_typeof(_document -> 'name') is distinct from 'string' or btrim(_document ->> 'name') = ''
       or jsonb_typeof(_document -> 'code') is distinct from 'string' or btrim(_document ->> 'code') = ''
       or jsonb_typeof(_document -> 'commission_bps') is distinct from 'number'
       or (_document ->> 'commission_bps') !~ '^[0-9]+$' or (_document ->> 'commission_bps')::numeric > 10000
       or jsonb_typeof(_document -> 'active') is distinct from 'boolean' then
      return 'invalid_document';
    end if;
    if exists (select 1 from public.operational_records r
                where r.establishment_id = _store and r.kind = 'seller' and r.id <> _id
                  and lower(r.document ->> 'code') = lower(_document ->> 'code')) then
      return 'seller_code_taken';
    end if;
  elsif _kind = 'goal' then
    if not exists (select 1 from public.operational_records r
                    where r.establishment_id = _store and r.kind = 'seller' and r.id::text = _document ->> 'seller_id') then
      return 'seller_not_found';
    end if;
  elsif _kind in ('release', 'payment') then
    if _stored is not null then
      return 'immutable_record';
    end if;
    if jsonb_typeof(_document -> 'amount_cents') is distinct from 'number'
       or (_document ->> 'amount_cents') !~ '^[0-9]+$' or (_document ->> 'amount_cents')::numeric < 1 then
      return 'invalid_document';
    end if;
    if _kind = 'payment' then
      select r.document into released from public.operational_records r
       where r.establishment_id = _store and r.kind = 'release' and r.id::text = _document ->> 'sale_id';
      if released is null then
        return 'release_not_found';
      end if;
      if coalesce(released -> 'seller_id', 'null') <> coalesce(_document -> 'seller_id', 'null') then
        return 'seller_mismatch';
      end if;
      select coalesce(sum((r.document ->> 'amount_cents')::numeric), 0) into paid from public.operational_records r
       where r.establishment_id = _store and r.kind = 'payment' and r.document ->> 'sale_id' = _document ->> 'sale_id';
      if (_document ->> 'amount_cents')::numeric > (released ->> 'amount_cents')::numeric - paid then
        return 'payment_exceeds_balance';
      end if;
    end if;
  end if;
  return null;
end
$$;

-- One pushed change of a record, applied once per operation id. The answer is "accepted" with the
-- stored record, or "conflict"/"error" with a code; a missing right is refused (42501) and the
-- renaming of a protected identity raises existing_identity_protected, both leaving the change
-- pending on the terminal.
create function public.sync_operational_v26(_store uuid, _event jsonb) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  op text := _event ->> 'operation';
  ev_kind text := _event ->> 'kind';
  record_id uuid;
  expected bigint;
  ev_doc jsonb := _event -> 'document';
  kept jsonb;
  stored public.operational_records%rowtype;
  problem text;
  answer jsonb;
begin
  perform vexul_private.require_member(_store);
  kept := vexul_private.operator_push_replayed(_store, 'sync_operational_v26', _event);
  if kept is not null then
    return kept;
  end if;

  if ev_kind is null or ev_kind not in ('user', 'seller', 'goal', 'release', 'payment')
     or coalesce(_event ->> 'id', '') !~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'
     or jsonb_typeof(_event -> 'expected_revision') is distinct from 'number'
     or (_event ->> 'expected_revision') !~ '^[0-9]{1,18}$' then
    return vexul_private.operator_push_answer(_store, 'sync_operational_v26', _event, 'error', 'invalid_event');
  end if;
  record_id := (_event ->> 'id')::uuid;
  expected := (_event ->> 'expected_revision')::bigint;

  -- A change made in another operator's name needs users.manage; each kind needs its own right,
  -- and only an administrator configures users.
  if coalesce(_event ->> 'operator', '') <> auth.uid()::text then
    perform vexul_private.operator_require_permission(_store, 'users.manage');
  end if;
  perform vexul_private.operator_require_permission(_store, case ev_kind when 'user' then 'users.manage' else 'sellers.manage' end);
  if ev_kind = 'user' and not exists (select 1 from public.operational_records r
                                    where r.establishment_id = _store and r.kind = 'user' and r.id = auth.uid()
                                      and r.document ->> 'role' = 'admin') then
    raise exception using errcode = '42501', message = 'permission denied: only an administrator configures users';
  end if;

  -- One change of a kind at a time in a store: the rules that look at other records (seller codes,
  -- the last active administrator, a commission's paid balance) see every change before theirs.
  perform pg_advisory_xact_lock(hashtextextended(_store::text || '/operational/' || ev_kind, 0));
  select * into stored from public.operational_records r
   where r.establishment_id = _store and r.kind = ev_kind and r.id = record_id;
  if coalesce(stored.revision, 0) <> expected then
    return vexul_private.operator_push_answer(_store, 'sync_operational_v26', _event, 'conflict', 'revision_conflict');
  end if;
  if ev_kind = 'user' and stored.document is not null and (stored.document -> 'legacy') = 'true'
     and (ev_doc -> 'name') is distinct from (stored.document -> 'name') then
    raise exception using errcode = 'P0001', message = 'existing_identity_protected';
  end if;
  problem := vexul_private.operator_document_problem(_store, ev_kind, record_id, ev_doc, stored.document);
  if problem is not null then
    return vexul_private.operator_push_answer(_store, 'sync_operational_v26', _event, 'error', problem);
  end if;

  insert into public.operational_records as r (establishment_id, kind, id, revision, document)
  values (_store, ev_kind, record_id, expected + 1, ev_doc)
  on conflict (establishment_id, kind, id) do update set revision = excluded.revision, document = excluded.document,
                                                         updated_at = now();
  if ev_kind = 'user' then
    update public.user_roles set role = ev_doc ->> 'role'
     where establishment_id = _store and user_id = record_id and role <> ev_doc ->> 'role';
  end if;
  answer := jsonb_build_object('operation', _event -> 'operation', 'status', 'accepted',
                               'record', jsonb_build_object('kind', ev_kind, 'id', _event -> 'id',
                                                            'revision', expected + 1, 'document', ev_doc));
  return vexul_private.remember_answer(_store, 'sync_operational_v26', op, _event, answer);
end
$$;

revoke execute on function public.desktop_operator_status(uuid), public.operational_access_v26(uuid),
  public.operational_snapshot_v26(uuid, text, integer), public.sync_operational_v26(uuid, jsonb) from public, anon;
grant execute on function public.desktop_operator_status(uuid), public.operational_access_v26(uuid),
  public.operational_snapshot_v26(uuid, text, integer), public.sync_operational_v26(uuid, jsonb) to authenticated;

-- The helpers run inside the procedures only; the API's roles never call them directly.
revoke execute on function vexul_private.operator_permission_keys(),
  vexul_private.operator_default_permissions(text),
  vexul_private.operator_user_record_sync(),
  vexul_private.operator_user_record_leave(),
  vexul_private.operator_record_json(public.operational_records),
  vexul_private.operator_has_permission(uuid, text),
  vexul_private.operator_require_permission(uuid, text),
  vexul_private.operator_push_replayed(uuid, text, jsonb),
  vexul_private.operator_push_answer(uuid, text, jsonb, text, text),
  vexul_private.operator_document_problem(uuid, text, uuid, jsonb, jsonb)
  from public;
