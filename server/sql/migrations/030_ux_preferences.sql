-- The shop's keyed interface preferences as the cloud keeps them: the store's settings (markup,
-- custom fields, printer, WhatsApp templates, store profile, each operator's shortcuts), the
-- directory (categories, suppliers, brands, comments on documents) and the customers. One row per
-- key and store, with the revision every change is checked against; the terminals push changes
-- keyed by operation id and pull pages ordered by key.

create table public.ux_preferences (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  pref_key text collate "C" not null check (length(pref_key) between 1 and 300),
  revision bigint not null check (revision >= 1),
  document jsonb not null,
  operation_id text,
  updated_at timestamptz not null default now(),
  primary key (establishment_id, pref_key)
);
alter table public.ux_preferences enable row level security;

-- Automatically registered customers merged into the customer the cloud already had with their
-- phone: a terminal may still name the merged id (a comment on a sale made before the merge).
create table public.ux_customer_aliases (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  alias_id text not null,
  customer_id text not null,
  operation_id text not null,
  created_at timestamptz not null default now(),
  primary key (establishment_id, alias_id)
);
alter table public.ux_customer_aliases enable row level security;

-- A JSON integer within the signed 64-bit range as the program reads one (no fraction, no
-- exponent, no text), else null.
create function vexul_private.ux_integer(_value jsonb) returns bigint
language sql immutable
as $$
  select case
    when jsonb_typeof(_value) = 'number' and _value::text ~ '^-?[0-9]{1,19}$'
         and _value::text::numeric between -9223372036854775808 and 9223372036854775807
    then _value::text::bigint
  end
$$;

-- A UUID in one of the text forms the program reads (hyphenated, 32 digits, braced, URN).
create function vexul_private.ux_is_uuid(_text text) returns boolean
language sql immutable
as $$
  select coalesce(_text ~* '^(urn:uuid:)?[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'
               or _text ~* '^\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\}$'
               or _text ~* '^[0-9a-f]{32}$', false)
$$;

-- A text that is not blank and has at most `_limit` characters.
-- Blank is empty once trimmed of Unicode white space, as the terminals trim.
create function vexul_private.ux_text_within(_value jsonb, _limit integer) returns boolean
language sql immutable
as $$
  select coalesce(jsonb_typeof(_value) = 'string', false)
     and length(btrim(_value #>> '{}', E' \t\n\r\f\u000b\u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000')) > 0
     and length(_value #>> '{}') <= _limit
$$;

-- What a key holds: 'store' (one of the store's settings), 'shortcuts', 'directory'
-- (category, supplier, brand), 'customer', 'note' (a comment on a customer's document), or null
-- for a key outside the namespace.
create function vexul_private.ux_key_kind(_key text) returns text
language sql immutable
as $$
  select case
    when _key in ('pricing', 'settings', 'printing', 'whatsapp', 'store_profile') then 'store'
    when _key ~ '^shortcuts:.+' then 'shortcuts'
    when _key ~ '^(category|supplier|brand):.+' then 'directory'
    when _key like 'customer:%' and vexul_private.ux_is_uuid(substr(_key, 10)) then 'customer'
    when _key like 'operation\_note:%' then 'note'
  end
$$;

-- Serialises the writers of one key of one store for the rest of the transaction, so that two
-- terminals changing the same key at once are checked one after the other.
create function vexul_private.ux_lock_key(_store uuid, _key text) returns void
language sql
as $$
  select pg_advisory_xact_lock(hashtextextended('ux_preferences/' || _store::text || '/' || _key, 0))
$$;

-- The answer to an event: the event's operation and status, the code when there is one, and the
-- members of `_extra`.
create function vexul_private.ux_answer(_event jsonb, _status text, _code text, _extra jsonb default '{}')
returns jsonb
language sql immutable
as $$
  select jsonb_build_object('operation', _event -> 'operation', 'status', _status)
      || case when _code is null then '{}'::jsonb else jsonb_build_object('code', _code) end
      || _extra
$$;

-- The answer to a change of `_key`: accepted at `_written`, or, when that is null, a conflict
-- naming the cloud's revision `_remote`.
create function vexul_private.ux_revision_answer(_event jsonb, _key text, _written bigint, _remote bigint)
returns jsonb
language sql immutable
as $$
  select case when _written is not null
              then vexul_private.ux_answer(_event, 'accepted', null, jsonb_build_object('key', _key, 'revision', _written))
              else vexul_private.ux_answer(_event, 'conflict', 'revision_conflict',
                                           jsonb_build_object('key', _key, 'remote_revision', _remote)) end
$$;

-- Whether the caller holds the right `_permission` in the store, as the operators' records of
-- the account grant it (`operator_has_permission`, where the operators' migration provides it;
-- without it every member holds every right).
create function vexul_private.ux_caller_may(_store uuid, _permission text) returns boolean
language plpgsql stable security definer set search_path = public, pg_temp
as $$
declare
  granted boolean;
begin
  if to_regprocedure('vexul_private.operator_has_permission(uuid,text)') is null then
    return true;
  end if;
  execute 'select vexul_private.operator_has_permission($1, $2)' into granted using _store, _permission;
  return coalesce(granted, false);
end
$$;

-- The same as a refusal of access (42501), which leaves the operation waiting on the terminal.
create function vexul_private.ux_caller_must(_store uuid, _permissions text[]) returns void
language plpgsql stable security definer set search_path = public, pg_temp
as $$
declare
  permission text;
begin
  foreach permission in array _permissions loop
    if not vexul_private.ux_caller_may(_store, permission) then
      raise exception using errcode = '42501', message = 'permission denied: ' || permission;
    end if;
  end loop;
end
$$;

-- The right a change of `_key` needs, as the terminals decide it.
create function vexul_private.ux_key_permission(_key text, _event jsonb) returns text
language sql immutable
as $$
  select case vexul_private.ux_key_kind(_key)
    when 'customer' then case when (_event #> '{document,auto_registration}') = 'true'::jsonb
                                   and vexul_private.ux_integer(_event -> 'expected_revision') = 0
                              then 'sales.write' else 'clients.manage' end
    when 'note' then 'sales.edit'
    when 'shortcuts' then 'sales.read'
    when 'directory' then 'products.manage'
    else 'settings.manage' end
$$;

-- The checks every pushed event passes before its content is read: a JSON object with a text
-- operation, and the terminal it names standing. Answers the first answer of a replayed
-- operation, an error answer when the id came before with other content, or null for a new one.
create function vexul_private.ux_event_replay(_store uuid, _procedure text, _event jsonb) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  kept jsonb;
begin
  if jsonb_typeof(_event) is distinct from 'object' or jsonb_typeof(_event -> 'operation') is distinct from 'string'
     or length(_event ->> 'operation') not between 1 and 100 then
    raise exception using errcode = 'P0001', message = 'invalid_event';
  end if;
  if jsonb_typeof(_event -> 'terminal') = 'string' then
    if not vexul_private.ux_is_uuid(_event ->> 'terminal') then
      raise exception using errcode = 'P0001', message = 'invalid_terminal';
    end if;
    perform vexul_private.require_terminal(_store, (_event ->> 'terminal')::uuid);
  end if;
  begin
    kept := vexul_private.replayed_answer(_store, _procedure, _event ->> 'operation', _event, 'operation_reused');
  exception when raise_exception then
    return vexul_private.ux_answer(_event, 'error', 'operation_reused');
  end;
  return kept;
end
$$;

-- Whether a document fits its key; the code of the refusal, or null.
create function vexul_private.ux_document_refusal(_key text, _document jsonb) returns text
language plpgsql immutable
as $$
declare
  kind text := vexul_private.ux_key_kind(_key);
begin
  if kind is null or kind = 'note' then
    return 'invalid_key';
  end if;
  if jsonb_typeof(_document) is distinct from 'object' or length(_document::text) > 3000000 then
    return 'invalid_document';
  end if;
  if kind in ('directory', 'customer') and not vexul_private.ux_text_within(_document -> 'name', 180) then
    return 'invalid_document';
  end if;
  if _key = 'store_profile' and not vexul_private.ux_text_within(_document -> 'name', 180) then
    return 'invalid_document';
  end if;
  if _key = 'pricing' and (vexul_private.ux_integer(_document -> 'markup_basis_points') is null
      or vexul_private.ux_integer(_document -> 'markup_basis_points') not between 0 and 100000
      or exists (select 1 from jsonb_object_keys(_document) k where k not in ('markup_basis_points', 'reprice_existing'))
      or (_document ? 'reprice_existing' and jsonb_typeof(_document -> 'reprice_existing') <> 'boolean')) then
    return 'invalid_document';
  end if;
  if _key = 'pricing' and _document -> 'reprice_existing' = 'true'::jsonb then
    -- Repricing the products is the store markup's own request, never a plain change.
    return 'invalid_action';
  end if;
  return null;
end
$$;

-- The digits of a phone, for telling one customer from another.
create function vexul_private.ux_phone_digits(_document jsonb) returns text
language sql immutable
as $$
  select case when jsonb_typeof(_document -> 'phone') = 'string'
              then regexp_replace(_document ->> 'phone', '[^0-9]', '', 'g') else '' end
$$;

-- Writes one key at `_expected` + 1 when its revision is still `_expected`, under the key's lock.
-- Answers whether it was written, and the key's revision after the call (0 for a key never written).
create function vexul_private.ux_write(_store uuid, _key text, _expected bigint, _document jsonb, _operation text,
                                       out written boolean, out new_revision bigint)
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  current_revision bigint;
begin
  perform vexul_private.ux_lock_key(_store, _key);
  select p.revision into current_revision from public.ux_preferences p
   where p.establishment_id = _store and p.pref_key = _key;
  if coalesce(current_revision, 0) <> _expected then
    written := false;
    new_revision := coalesce(current_revision, 0);
    return;
  end if;
  insert into public.ux_preferences as p (establishment_id, pref_key, revision, document, operation_id)
  values (_store, _key, _expected + 1, _document, _operation)
  on conflict (establishment_id, pref_key) do update
    set revision = excluded.revision, document = excluded.document, operation_id = excluded.operation_id,
        updated_at = now();
  written := true;
  new_revision := _expected + 1;
end
$$;

-- The "pricing" preference is the store markup, kept by the store markup's own procedures
-- (`store_markup_current` and `store_markup_put`) where those are installed, so that a markup
-- change and a mass repricing move one revision; without them it is a preference like the others.
create function vexul_private.ux_pricing_current(_store uuid, out revision bigint, out document jsonb)
language plpgsql stable security definer set search_path = public, pg_temp
as $$
begin
  if to_regprocedure('vexul_private.store_markup_current(uuid)') is not null then
    execute 'select revision, document from vexul_private.store_markup_current($1)' into revision, document using _store;
  else
    select p.revision, p.document into revision, document from public.ux_preferences p
     where p.establishment_id = _store and p.pref_key = 'pricing';
  end if;
  revision := coalesce(revision, 0);
end
$$;

-- Stores a pricing document made against `_expected`: its new revision, or null when outdated.
create function vexul_private.ux_pricing_put(_store uuid, _expected bigint, _document jsonb, _operation text)
returns bigint
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  outcome record;
  revision bigint;
begin
  if to_regprocedure('vexul_private.store_markup_put(uuid,bigint,jsonb)') is not null then
    execute 'select vexul_private.store_markup_put($1, $2, $3)' into revision using _store, _expected, _document;
    return revision;
  end if;
  select * into outcome from vexul_private.ux_write(_store, 'pricing', _expected, _document, _operation);
  return case when outcome.written then outcome.new_revision end;
end
$$;

-- A category of the directory is also a category of the catalogue the terminals pull: written
-- through the catalogue's own writers where those are installed (a deleted entry removes the
-- category, its products losing it).
create function vexul_private.ux_catalog_category(_store uuid, _key text, _document jsonb) returns void
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  id text := substr(_key, 10);
begin
  if _key not like 'category:%' or not vexul_private.ux_is_uuid(id)
     or to_regprocedure('vexul_private.catalog_put_category(uuid,uuid,text)') is null then
    return;
  end if;
  if _document -> 'deleted' = 'true'::jsonb then
    execute 'select vexul_private.catalog_remove_category($1, $2)' using _store, id::uuid;
  else
    execute 'select vexul_private.catalog_put_category($1, $2, $3)' using _store, id::uuid, btrim(_document ->> 'name');
  end if;
end
$$;

-- An automatically registered customer whose phone is already another active customer's is
-- merged into that one: answers the customer kept ({id, document, revision}), or null.
create function vexul_private.ux_canonical_customer(_store uuid, _key text, _event jsonb) returns jsonb
language sql stable security definer set search_path = public, pg_temp
as $$
  select jsonb_build_object('id', substr(p.pref_key, 10), 'document', p.document, 'revision', p.revision)
    from public.ux_preferences p
   where (_event #> '{document,auto_registration}') = 'true'::jsonb
     and vexul_private.ux_integer(_event -> 'expected_revision') = 0
     and length(vexul_private.ux_phone_digits(_event -> 'document')) >= 8
     and p.establishment_id = _store
     and p.pref_key >= 'customer:' and p.pref_key < 'customer;' and p.pref_key <> _key
     and coalesce(p.document -> 'active', 'true'::jsonb) <> 'false'::jsonb
     and vexul_private.ux_phone_digits(p.document) = vexul_private.ux_phone_digits(_event -> 'document')
   order by p.pref_key collate "C"
   limit 1
$$;

-- One pushed change of a key other than a comment.
create function public.sync_ux_operation_zip23(_store uuid, _event jsonb) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  kept jsonb;
  key text;
  expected bigint;
  refusal text;
  document jsonb;
  canonical jsonb;
  outcome record;
  written bigint;
  answer jsonb;
  role text;
begin
  role := vexul_private.require_member(_store);
  kept := vexul_private.ux_event_replay(_store, 'sync_ux_operation_zip23', _event);
  if kept is not null then
    return kept;
  end if;
  key := case when jsonb_typeof(_event -> 'key') = 'string' then _event ->> 'key' end;
  expected := vexul_private.ux_integer(_event -> 'expected_revision');
  document := _event -> 'document';
  refusal := case when key is null then 'invalid_key' else vexul_private.ux_document_refusal(key, document) end;
  if refusal is null and (expected is null or expected < 0 or expected > 9007199254740989) then
    refusal := 'invalid_revision';
  end if;
  if refusal is null and ((vexul_private.ux_key_kind(key) = 'store' and role <> 'admin')
                          or not vexul_private.ux_caller_may(_store, vexul_private.ux_key_permission(key, _event))) then
    -- The store's own settings are the administrator's, and every key needs its right, as on the
    -- terminals.
    refusal := 'permission_denied';
  end if;
  if refusal is not null then
    answer := vexul_private.ux_answer(_event, 'error', refusal);
  elsif key = 'pricing' then
    written := vexul_private.ux_pricing_put(_store, expected, document, _event ->> 'operation');
    answer := vexul_private.ux_revision_answer(_event, key, written, (vexul_private.ux_pricing_current(_store)).revision);
  else
    canonical := vexul_private.ux_canonical_customer(_store, key, _event);
    if canonical is not null then
      insert into public.ux_customer_aliases (establishment_id, alias_id, customer_id, operation_id)
      values (_store, substr(key, 10), canonical ->> 'id', _event ->> 'operation') on conflict do nothing;
      answer := vexul_private.ux_answer(_event, 'accepted', null,
                                         jsonb_build_object('key', key, 'canonical_customer', canonical));
    else
      if key = 'store_profile' then
        -- The store name is one member of the whole profile: it changes that member only.
        document := coalesce((select p.document from public.ux_preferences p
                               where p.establishment_id = _store and p.pref_key = 'store_profile'), '{}'::jsonb)
                    || document;
      end if;
      select * into outcome from vexul_private.ux_write(_store, key, expected, document, _event ->> 'operation');
      if outcome.written then
        perform vexul_private.ux_catalog_category(_store, key, document);
      end if;
      answer := vexul_private.ux_revision_answer(_event, key, case when outcome.written then outcome.new_revision end,
                                                 outcome.new_revision);
    end if;
  end if;
  return vexul_private.remember_answer(_store, 'sync_ux_operation_zip23', _event ->> 'operation', _event, answer);
end
$$;

-- One pushed comment on a customer's sale, order or quote: its key names a customer the cloud
-- knows and a document of a known kind.
create function public.sync_ux_operation_note_v1(_store uuid, _event jsonb) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  kept jsonb;
  key text;
  parts text[];
  expected bigint;
  outcome record;
  answer jsonb;
begin
  perform vexul_private.require_member(_store);
  kept := vexul_private.ux_event_replay(_store, 'sync_ux_operation_note_v1', _event);
  if kept is not null then
    return kept;
  end if;
  key := case when jsonb_typeof(_event -> 'key') = 'string' then _event ->> 'key' end;
  parts := string_to_array(key, ':');
  expected := vexul_private.ux_integer(_event -> 'expected_revision');
  if key is null or cardinality(parts) <> 4 or parts[1] <> 'operation_note' or not vexul_private.ux_is_uuid(parts[2])
     or parts[3] not in ('order', 'quote', 'sale') or not vexul_private.ux_is_uuid(parts[4]) then
    answer := vexul_private.ux_answer(_event, 'error', 'invalid_key');
  elsif jsonb_typeof(_event -> 'document') is distinct from 'object'
        or (select count(*) from jsonb_object_keys(_event -> 'document')) <> 1
        or jsonb_typeof(_event #> '{document,text}') is distinct from 'string'
        or length(_event #>> '{document,text}') > 4000 then
    answer := vexul_private.ux_answer(_event, 'error', 'invalid_document');
  elsif expected is null or expected < 0 or expected > 9007199254740989 then
    answer := vexul_private.ux_answer(_event, 'error', 'invalid_revision');
  elsif not vexul_private.ux_caller_may(_store, 'sales.edit') then
    answer := vexul_private.ux_answer(_event, 'error', 'permission_denied');
  elsif not exists (select 1 from public.ux_preferences p
                     where p.establishment_id = _store and p.pref_key = 'customer:' || parts[2])
        and not exists (select 1 from public.ux_customer_aliases a
                         where a.establishment_id = _store and a.alias_id = parts[2]) then
    answer := vexul_private.ux_answer(_event, 'error', 'invalid_note_binding');
  else
    select * into outcome from vexul_private.ux_write(_store, key, expected, _event -> 'document', _event ->> 'operation');
    answer := vexul_private.ux_revision_answer(_event, key, case when outcome.written then outcome.new_revision end,
                                               outcome.new_revision);
  end if;
  return vexul_private.remember_answer(_store, 'sync_ux_operation_note_v1', _event ->> 'operation', _event, answer);
end
$$;

-- The rows of a page: {`_name`: the key past `_strip` bytes, revision, document}, in key order.
create function vexul_private.ux_page(_store uuid, _from text, _to text, _after text, _strip integer, _name text,
                                      _limit integer, _directory boolean) returns jsonb
language sql stable security definer set search_path = public, pg_temp
as $$
  select coalesce(jsonb_agg(jsonb_build_object(_name, substr(r.pref_key, _strip + 1), 'revision', r.revision,
                                               'document', r.document) order by r.pref_key collate "C"), '[]'::jsonb)
    from (select p.pref_key, p.revision, p.document from public.ux_preferences p
           where p.establishment_id = _store
             and p.pref_key collate "C" >= _from and p.pref_key collate "C" < _to
             and p.pref_key collate "C" > _after
             and (not _directory or vexul_private.ux_key_kind(p.pref_key) in ('directory', 'note'))
           order by p.pref_key collate "C"
           limit greatest(1, least(coalesce(_limit, 200), 1000))) r
$$;

-- The directory (categories, suppliers, brands and comments), by key after `_after`.
create function public.ux_directory_page_v1(_store uuid, _after text default '', _limit integer default 200)
returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
begin
  perform vexul_private.require_member(_store);
  -- "brand:" < "category:" < "operation_note:" < "supplier:" in byte order: one range holds them.
  return vexul_private.ux_page(_store, 'brand:', 'supplier;', coalesce(_after, ''), 0, 'key', _limit, true);
end
$$;

-- The customers, by id after `_after` (null for the first page).
create function public.ux_customers_page_v4(_store uuid, _after text default null, _limit integer default 200)
returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
begin
  perform vexul_private.require_member(_store);
  return vexul_private.ux_page(_store, 'customer:', 'customer;', 'customer:' || coalesce(_after, ''), 9, 'id',
                               _limit, false);
end
$$;

-- The store's settings snapshot: the contracts this cloud keeps, the store profile as its base,
-- and the store's own preferences (never the directory or the customers, which are paged).
create function public.ux_snapshot_v4(_store uuid) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  profile record;
  pricing record;
begin
  perform vexul_private.require_member(_store);
  select p.revision, p.document into profile from public.ux_preferences p
   where p.establishment_id = _store and p.pref_key = 'store_profile';
  pricing := vexul_private.ux_pricing_current(_store);
  return jsonb_build_object(
    'settings_contract', 'store_defaults_v1',
    'profile_common_contract', 'store_profile_common_v1',
    'profile_base', case when profile.revision is null then null
                         else jsonb_build_object('revision', profile.revision, 'document', profile.document) end,
    'preferences', case when pricing.revision > 0
                        then jsonb_build_array(jsonb_build_object('key', 'pricing', 'revision', pricing.revision,
                                                                  'document', pricing.document))
                        else '[]'::jsonb end
      || coalesce((
      select jsonb_agg(jsonb_build_object('key', p.pref_key, 'revision', p.revision, 'document', p.document)
                       order by p.pref_key collate "C")
        from public.ux_preferences p
       where p.establishment_id = _store and p.pref_key <> 'pricing'
         and vexul_private.ux_key_kind(p.pref_key) in ('store', 'shortcuts')), '[]'));
end
$$;

revoke execute on function public.sync_ux_operation_zip23(uuid, jsonb), public.sync_ux_operation_note_v1(uuid, jsonb),
  public.ux_directory_page_v1(uuid, text, integer), public.ux_customers_page_v4(uuid, text, integer),
  public.ux_snapshot_v4(uuid) from public, anon;
grant execute on function public.sync_ux_operation_zip23(uuid, jsonb), public.sync_ux_operation_note_v1(uuid, jsonb),
  public.ux_directory_page_v1(uuid, text, integer), public.ux_customers_page_v4(uuid, text, integer),
  public.ux_snapshot_v4(uuid) to authenticated;

-- The writers above are for these procedures only: nobody calls them directly.
revoke execute on function vexul_private.ux_event_replay(uuid, text, jsonb),
  vexul_private.ux_write(uuid, text, bigint, jsonb, text), vexul_private.ux_pricing_current(uuid),
  vexul_private.ux_pricing_put(uuid, bigint, jsonb, text), vexul_private.ux_catalog_category(uuid, text, jsonb),
  vexul_private.ux_canonical_customer(uuid, text, jsonb),
  vexul_private.ux_page(uuid, text, text, text, integer, text, integer, boolean) from public;
