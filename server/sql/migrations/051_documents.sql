-- The store's documents as the terminals push them: the sales that landed, the PDV operations
-- applied (the audit trail), the current head of every sale, order and quote and the commercial
-- numbers. The stock they move is the catalogue's.

-- Commercial numbers: one per sale and per order, given once, never reused, counted per store and
-- kind from 1 without gaps (the counter row is locked until the transaction that takes a number
-- ends, so a rolled back sale gives its number back).
create table public.document_number_series (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  entity_kind text not null check (entity_kind in ('sale', 'order')),
  last_number bigint not null,
  primary key (establishment_id, entity_kind)
);

create table public.document_numbers (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  entity_kind text not null check (entity_kind in ('sale', 'order')),
  entity_id uuid not null,
  number bigint not null check (number between 1 and 9007199254740991),
  given_at timestamptz not null default now(),
  primary key (establishment_id, entity_kind, entity_id),
  unique (establishment_id, entity_kind, number)
);

-- A sale that landed: pushed by its terminal, or made by converting an order or a quote.
create table public.pdv_sales (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  id uuid not null,
  terminal_id uuid not null,
  operator_id text not null,
  captured_at text not null,
  origin text not null check (origin in ('local_sale', 'conversion')),
  operation_id uuid not null,
  payload jsonb not null,
  cash_context jsonb,
  landed_at timestamptz not null default now(),
  primary key (establishment_id, id)
);

create table public.pdv_heads (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  entity_kind text not null check (entity_kind in ('sale', 'order', 'quote')),
  entity_id uuid not null,
  revision bigint not null check (revision > 0),
  document jsonb not null,
  updated_at timestamptz not null default now(),
  primary key (establishment_id, entity_kind, entity_id)
);

create table public.pdv_operations (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  operation_id uuid not null,
  terminal_id uuid not null,
  operator_id text not null,
  entity_kind text not null,
  entity_id uuid not null,
  action text not null,
  expected_revision bigint not null,
  before jsonb,
  document jsonb not null,
  captured_at text not null,
  applied_at timestamptz not null default now(),
  primary key (establishment_id, operation_id)
);
create index pdv_operations_entity on public.pdv_operations (establishment_id, entity_kind, entity_id);

alter table public.document_number_series enable row level security;
alter table public.document_numbers enable row level security;
alter table public.pdv_sales enable row level security;
alter table public.pdv_heads enable row level security;
alter table public.pdv_operations enable row level security;

-- The commercial number of a sale or an order, given on first asking. Two askings for the same
-- document wait for each other, so one number is given.
create function vexul_private.pdv_document_number(_store uuid, _kind text, _entity uuid) returns bigint
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  given bigint;
begin
  perform pg_advisory_xact_lock(hashtextextended(_store::text || '/number/' || _kind || '/' || _entity::text, 0));
  select n.number into given from public.document_numbers n
   where n.establishment_id = _store and n.entity_kind = _kind and n.entity_id = _entity;
  if given is not null then
    return given;
  end if;
  insert into public.document_number_series as s (establishment_id, entity_kind, last_number)
  values (_store, _kind, 1)
  on conflict (establishment_id, entity_kind) do update set last_number = s.last_number + 1
  returning s.last_number into given;
  insert into public.document_numbers (establishment_id, entity_kind, entity_id, number)
  values (_store, _kind, _entity, given);
  return given;
end
$$;

-- Quantities by product of a document's stock-controlled lines: (product, milliunits), several
-- lines of one product summed. A document is an object with `items`, each an object with
-- `product_id`, `quantity_milliunits` and an optional `no_stock_control`.
create function vexul_private.pdv_stock_quantities(_document jsonb)
returns table (product_id text, milliunits bigint)
language sql immutable
as $$
  select i.value ->> 'product_id', sum(vexul_private.pdv_integer(i.value -> 'quantity_milliunits'))::bigint
    from jsonb_array_elements(case when jsonb_typeof(_document -> 'items') = 'array' then _document -> 'items'
                                   else '[]'::jsonb end) i
   where coalesce((i.value -> 'no_stock_control') = 'true'::jsonb, false) is false
   group by 1
$$;

-- One page of the store's current sale, order or quote heads, by entity id in byte order.
create function public.pdv_page_v3(_store uuid, _terminal uuid, _kind text, _after text, _limit integer)
returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  page_size integer := vexul_private.pdv_page_limit(_limit);
begin
  perform vexul_private.require_terminal(_store, _terminal);
  if _kind is null or _kind not in ('sale', 'order', 'quote') then
    raise exception using errcode = '22023', message = 'invalid kind';
  end if;
  return coalesce((select jsonb_agg(p.row order by p.id)
    from (select h.entity_id as id,
                 jsonb_build_object('entity_kind', h.entity_kind, 'entity_id', h.entity_id, 'revision', h.revision,
                                    'document', h.document, 'commercial_number', n.number,
                                    'sync_status', 'synced') as row
            from public.pdv_heads h
            left join public.document_numbers n
              on n.establishment_id = h.establishment_id and n.entity_kind = h.entity_kind
             and n.entity_id = h.entity_id
           where h.establishment_id = _store and h.entity_kind = _kind
             and h.entity_id > vexul_private.pdv_after(_after)
           order by h.entity_id limit page_size) p), '[]'::jsonb);
end
$$;

-- One page of the store's commercial numbers of sales or orders, by document id in byte order.
create function public.vexul_document_numbers_page_v1(_store uuid, _kind text, _after text, _limit integer)
returns jsonb
language plpgsql stable security definer set search_path = public, pg_temp
as $$
declare
  page_size integer := vexul_private.pdv_page_limit(_limit);
begin
  perform vexul_private.require_member(_store);
  if _kind is null or _kind not in ('sale', 'order') then
    raise exception using errcode = '22023', message = 'invalid kind';
  end if;
  return coalesce((select jsonb_agg(jsonb_build_object('id', p.id, 'number', p.number) order by p.id)
    from (select n.entity_id as id, n.number
            from public.document_numbers n
           where n.establishment_id = _store and n.entity_kind = _kind
             and n.entity_id > vexul_private.pdv_after(_after)
           order by n.entity_id limit page_size) p), '[]'::jsonb);
end
$$;

-- One page of the audit trail of the PDV operations applied in the store, by operation id in byte
-- order. Any member may read it, as any member reads the documents it is made of: which operators
-- ask for it is the program's decision, and a refusal here would stop their whole sync run.
create function public.pdv_audit_page_v3(_store uuid, _terminal uuid, _after text, _limit integer)
returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  page_size integer := vexul_private.pdv_page_limit(_limit);
begin
  perform vexul_private.require_terminal(_store, _terminal);
  return coalesce((select jsonb_agg(p.row order by p.id)
    from (select o.operation_id as id,
                 jsonb_build_object('operation', o.operation_id, 'entity', o.entity_id, 'kind', o.entity_kind,
                                    'operator', o.operator_id, 'terminal', o.terminal_id, 'at', o.captured_at,
                                    'action', o.action, 'before', o.before, 'after', o.document) as row
            from public.pdv_operations o
           where o.establishment_id = _store and o.operation_id > vexul_private.pdv_after(_after)
           order by o.operation_id limit page_size) p), '[]'::jsonb);
end
$$;

revoke execute on function public.pdv_page_v3(uuid, uuid, text, text, integer) from public, anon;
revoke execute on function public.vexul_document_numbers_page_v1(uuid, text, text, integer) from public, anon;
revoke execute on function public.pdv_audit_page_v3(uuid, uuid, text, integer) from public, anon;
grant execute on function public.pdv_page_v3(uuid, uuid, text, text, integer) to authenticated;
grant execute on function public.vexul_document_numbers_page_v1(uuid, text, text, integer) to authenticated;
grant execute on function public.pdv_audit_page_v3(uuid, uuid, text, integer) to authenticated;

-- The writing helpers check nobody: only the procedures call them.
revoke execute on function vexul_private.pdv_document_number(uuid, text, uuid) from public;
