-- The store markup: the "pricing" preference of a store (the percentage that turns a product's
-- cost into its price, with its revision), the mass repricing that a terminal requests and the
-- cloud confirms, and the history of those repricings.

create table public.store_markups (
  establishment_id uuid primary key references public.establishments (id) on delete cascade,
  revision bigint not null check (revision >= 1),
  document jsonb not null,
  updated_at timestamptz not null default now()
);

create table public.store_markup_history (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  operation_id uuid not null,
  operator_id uuid not null,
  terminal_id uuid not null,
  previous_basis_points integer not null,
  next_basis_points integer not null,
  affected integer not null,
  preserved integer not null,
  invalid_cost integer not null,
  recorded_at timestamptz not null,
  primary key (establishment_id, operation_id)
);
create index store_markup_history_recent on public.store_markup_history (establishment_id, recorded_at desc);

alter table public.store_markups enable row level security;
alter table public.store_markup_history enable row level security;

-- Whether a pricing document is one a terminal accepts: only `markup_basis_points` (an integer
-- from 0 to 100000) and an optional boolean `reprice_existing`.
create function vexul_private.store_markup_document_valid(_document jsonb) returns boolean
language sql immutable
as $$
  select jsonb_typeof(_document) = 'object'
     and not exists (select 1 from jsonb_object_keys(_document) k where k not in ('markup_basis_points', 'reprice_existing'))
     and (not _document ? 'reprice_existing' or jsonb_typeof(_document -> 'reprice_existing') = 'boolean')
     and jsonb_typeof(_document -> 'markup_basis_points') = 'number'
     and coalesce(_document ->> 'markup_basis_points' ~ '^[0-9]{1,6}$', false)
     and (_document ->> 'markup_basis_points')::integer <= 100000
$$;

-- The store's pricing preference (revision 0 and markup 0 when none was ever set). The interface
-- preferences read and write the "pricing" key through these two.
create function vexul_private.store_markup_current(_store uuid, out revision bigint, out document jsonb)
language sql stable security definer set search_path = public, pg_temp
as $$
  select coalesce((select m.revision from public.store_markups m where m.establishment_id = _store), 0),
         coalesce((select m.document from public.store_markups m where m.establishment_id = _store),
                  '{"markup_basis_points": 0}'::jsonb)
$$;

-- Stores a new pricing document made against `_expected`; answers its revision, or null when the
-- preference has moved on since (the caller answers a conflict). Locks the store's preference
-- until the caller commits.
create function vexul_private.store_markup_put(_store uuid, _expected bigint, _document jsonb) returns bigint
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  current_revision bigint;
begin
  perform pg_advisory_xact_lock(hashtextextended(_store::text || '/store_markup', 0));
  select m.revision into current_revision from public.store_markups m where m.establishment_id = _store;
  if coalesce(current_revision, 0) <> _expected then
    return null;
  end if;
  insert into public.store_markups as m (establishment_id, revision, document)
  values (_store, _expected + 1, _document)
  on conflict (establishment_id) do update set revision = excluded.revision, document = excluded.document,
                                               updated_at = now();
  return _expected + 1;
end
$$;

-- Reprices every catalogue product that follows the store markup with the same formula as the
-- terminals: (cost x (10000 + markup) + 5000) / 10000. A product whose price would pass the limit
-- keeps its price; the counts are those the terminals show.
create function vexul_private.catalog_reprice_store_markup(_store uuid, _markup integer) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  changed integer;
  counts jsonb;
begin
  select jsonb_build_object(
           'preserved', count(*) filter (where not linked),
           'invalid_cost', count(*) filter (where linked and after > 99999999999))
    into counts
    from (select (p.admin_document -> 'use_store_markup') = 'true'::jsonb as linked,
                 (p.cost_cents * (10000 + _markup) + 5000) / 10000 as after
            from public.products p where p.establishment_id = _store and p.deleted_at is null) c;
  update public.products p
     set price_cents = (p.cost_cents * (10000 + _markup) + 5000) / 10000, version = p.version + 1, updated_at = now()
   where p.establishment_id = _store and p.deleted_at is null and (p.admin_document -> 'use_store_markup') = 'true'::jsonb
     and (p.cost_cents * (10000 + _markup) + 5000) / 10000 <= 99999999999
     and p.price_cents <> (p.cost_cents * (10000 + _markup) + 5000) / 10000;
  get diagnostics changed = row_count;
  return counts || jsonb_build_object('affected', changed);
end
$$;

-- A mass repricing requested by a terminal, applied once per operation id: the new markup stored
-- against the revision it was requested on and every following product repriced.
create function public.vexul_apply_store_markup_v1(_store uuid, _event jsonb) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  op text := _event ->> 'operation';
  uuid_pattern constant text := '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$';
  ev_doc jsonb := _event -> 'document';
  kept jsonb;
  previous jsonb;
  new_revision bigint;
  counts jsonb;
  recorded timestamptz := clock_timestamp();
  answer jsonb;
begin
  perform vexul_private.require_member(_store);
  kept := vexul_private.operator_push_replayed(_store, 'vexul_apply_store_markup_v1', _event);
  if kept is not null then
    return kept;
  end if;
  perform vexul_private.operator_require_permission(_store, 'settings.manage');

  if _event ->> 'key' is distinct from 'pricing' or not vexul_private.store_markup_document_valid(ev_doc)
     or (ev_doc -> 'reprice_existing') is distinct from 'true'::jsonb
     or jsonb_typeof(_event -> 'expected_revision') is distinct from 'number'
     or (_event ->> 'expected_revision') !~ '^[0-9]{1,18}$'
     or coalesce(_event ->> 'operator', '') !~* uuid_pattern or coalesce(_event ->> 'terminal', '') !~* uuid_pattern then
    return vexul_private.operator_push_answer(_store, 'vexul_apply_store_markup_v1', _event, 'error', 'invalid_event');
  end if;
  previous := (vexul_private.store_markup_current(_store)).document;
  new_revision := vexul_private.store_markup_put(_store, (_event ->> 'expected_revision')::bigint, ev_doc);
  if new_revision is null then
    return vexul_private.operator_push_answer(_store, 'vexul_apply_store_markup_v1', _event, 'conflict', 'revision_conflict');
  end if;
  counts := vexul_private.catalog_reprice_store_markup(_store, (ev_doc ->> 'markup_basis_points')::integer);
  insert into public.store_markup_history (establishment_id, operation_id, operator_id, terminal_id, previous_basis_points,
                                           next_basis_points, affected, preserved, invalid_cost, recorded_at)
  values (_store, op::uuid, (_event ->> 'operator')::uuid, (_event ->> 'terminal')::uuid,
          (previous ->> 'markup_basis_points')::integer, (ev_doc ->> 'markup_basis_points')::integer,
          (counts ->> 'affected')::integer, (counts ->> 'preserved')::integer, (counts ->> 'invalid_cost')::integer, recorded);
  answer := jsonb_build_object('operation', _event -> 'operation', 'status', 'accepted', 'revision', new_revision,
                               'canonical_document', ev_doc, 'recorded_at', vexul_private.iso(recorded),
                               'previous_markup_basis_points', (previous ->> 'markup_basis_points')::integer) || counts;
  return vexul_private.remember_answer(_store, 'vexul_apply_store_markup_v1', op, _event, answer);
end
$$;

-- The store's latest 30 confirmed repricings, newest first.
create function public.vexul_store_markup_history_v1(_store uuid, _terminal uuid) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
begin
  perform vexul_private.require_terminal(_store, _terminal);
  perform vexul_private.operator_require_permission(_store, 'settings.manage');
  return jsonb_build_object('store', _store::text, 'history', coalesce((
    select jsonb_agg(jsonb_build_object(
             'operation', h.operation_id::text, 'operator', h.operator_id::text, 'terminal', h.terminal_id::text,
             'state', 'synced', 'error', null, 'next', h.next_basis_points, 'previous', h.previous_basis_points,
             'affected', h.affected, 'preserved', h.preserved, 'invalid_cost', h.invalid_cost,
             'created_at', vexul_private.iso(h.recorded_at)) order by h.recorded_at desc, h.operation_id)
      from (select * from public.store_markup_history h where h.establishment_id = _store
             order by h.recorded_at desc, h.operation_id limit 30) h), '[]'::jsonb));
end
$$;

revoke execute on function public.vexul_apply_store_markup_v1(uuid, jsonb),
  public.vexul_store_markup_history_v1(uuid, uuid) from public, anon;
grant execute on function public.vexul_apply_store_markup_v1(uuid, jsonb),
  public.vexul_store_markup_history_v1(uuid, uuid) to authenticated;

-- The helpers run inside the procedures only; the API's roles never call them directly.
revoke execute on function vexul_private.store_markup_document_valid(jsonb),
  vexul_private.store_markup_current(uuid),
  vexul_private.store_markup_put(uuid, bigint, jsonb),
  vexul_private.catalog_reprice_store_markup(uuid, integer)
  from public;
