-- The store's catalogue as terminals pull it: categories, products with their confirmed stock
-- and the stock operations already counted in it, and the tombstones of what was deleted.
-- Categories and tombstones are read after a cursor (updated_at, id); products by id.

create table public.categories (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  id uuid not null,
  name text not null check (length(btrim(name)) between 1 and 120),
  updated_at timestamptz not null,
  primary key (establishment_id, id)
);
create index categories_stream on public.categories (establishment_id, updated_at, id);

create table public.products (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  id uuid not null,
  category_id uuid,
  internal_code text not null,
  barcode text check (length(barcode) between 1 and 80),
  name text not null check (length(btrim(name)) between 1 and 180),
  unit text not null check (unit in ('un', 'kg', 'cx', 'l', 'm', 'pct')),
  price_cents bigint not null check (price_cents between 0 and 99999999999),
  cost_cents bigint not null default 0 check (cost_cents between 0 and 99999999999),
  stock_milliunits bigint not null default 0,
  status text not null default 'active' check (status in ('active', 'inactive')),
  version bigint not null default 1 check (version >= 1),
  supplier_code text not null default '' check (length(supplier_code) <= 80),
  storage_location text not null default '' check (length(storage_location) <= 120),
  no_stock_control boolean not null default false,
  -- Administration: its revision and the members of the administrative document that the
  -- catalogue does not publish (minimum quantity, notes, images, flags and references).
  admin_revision bigint not null default 1 check (admin_revision >= 0),
  admin_document jsonb not null default '{}'::jsonb,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  deleted_at timestamptz,
  primary key (establishment_id, id),
  unique (establishment_id, internal_code),
  foreign key (establishment_id, category_id) references public.categories (establishment_id, id)
);
create index products_category on public.products (establishment_id, category_id) where category_id is not null;

create table public.catalog_deletions (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  id uuid not null default gen_random_uuid(),
  entity_type text not null check (entity_type in ('products', 'categories')),
  entity_id uuid not null,
  updated_at timestamptz not null,
  primary key (establishment_id, id)
);
create index catalog_deletions_stream on public.catalog_deletions (establishment_id, updated_at, id);

-- A stock change the catalogue counts in a product's stock from `version` on (one per operation
-- and product, whoever pushed it: a sale, a PDV operation or a product edit).
create table public.catalog_stock_operations (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  operation_id uuid not null,
  product_id uuid not null,
  version bigint not null check (version >= 1),
  delta_milliunits bigint not null check (delta_milliunits <> 0),
  applied_at timestamptz not null default now(),
  primary key (establishment_id, operation_id, product_id),
  foreign key (establishment_id, product_id) references public.products (establishment_id, id) on delete cascade
);
create index catalog_stock_operations_product on public.catalog_stock_operations (establishment_id, product_id, version desc);

alter table public.categories enable row level security;
alter table public.products enable row level security;
alter table public.catalog_deletions enable row level security;
alter table public.catalog_stock_operations enable row level security;

-- The stream clock of a store's categories and tombstones. Each stamp is later than every stamp
-- given before, and the clock's row stays locked until the writer commits, so a reader that has
-- seen a stamp has also seen every earlier one: a cursor never passes a row still to come.
create table vexul_private.catalog_clocks (
  establishment_id uuid primary key references public.establishments (id) on delete cascade,
  last_stamp timestamptz not null
);

create function vexul_private.catalog_stamp(_store uuid) returns timestamptz
language sql security definer set search_path = public, pg_temp
as $$
  insert into vexul_private.catalog_clocks as c (establishment_id, last_stamp)
  values (_store, date_trunc('milliseconds', clock_timestamp()))
  on conflict (establishment_id) do update
    set last_stamp = greatest(date_trunc('milliseconds', clock_timestamp()), c.last_stamp + interval '1 millisecond')
  returning last_stamp
$$;

-- Every write of a category or a tombstone takes the next stamp of its store's stream, whoever
-- writes it.
create function vexul_private.catalog_stream_stamp() returns trigger
language plpgsql security definer set search_path = public, pg_temp
as $$
begin
  new.updated_at := vexul_private.catalog_stamp(new.establishment_id);
  return new;
end
$$;
create trigger categories_stream_stamp before insert or update on public.categories
  for each row execute function vexul_private.catalog_stream_stamp();
create trigger catalog_deletions_stream_stamp before insert or update on public.catalog_deletions
  for each row execute function vexul_private.catalog_stream_stamp();

-- Shared writers of the catalogue (the category directory, the product administration and the
-- sales that move stock call them).
create function vexul_private.catalog_put_category(_store uuid, _id uuid, _name text) returns void
language sql security definer set search_path = public, pg_temp
as $$
  insert into public.categories as c (establishment_id, id, name, updated_at)
  values (_store, _id, _name, now())
  on conflict (establishment_id, id) do update set name = excluded.name
$$;

-- Removes a category: its products lose it (a new version each) and a tombstone is published.
create function vexul_private.catalog_remove_category(_store uuid, _id uuid) returns void
language plpgsql security definer set search_path = public, pg_temp
as $$
begin
  update public.products set category_id = null, version = version + 1, updated_at = now()
   where establishment_id = _store and category_id = _id;
  delete from public.categories where establishment_id = _store and id = _id;
  if found then
    insert into public.catalog_deletions (establishment_id, entity_type, entity_id, updated_at)
    values (_store, 'categories', _id, now());
  end if;
end
$$;

-- Counts one stock change of an operation in a product's stock, once: the answer is the product
-- version from which the stock includes it (the first answer again for a repeated operation), or
-- null when the store has no such product.
create function vexul_private.catalog_apply_stock(_store uuid, _product uuid, _operation uuid, _delta bigint)
returns bigint
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  counted bigint;
  new_version bigint;
begin
  perform 1 from public.products p where p.establishment_id = _store and p.id = _product for update;
  if not found then
    return null;
  end if;
  select o.version into counted from public.catalog_stock_operations o
   where o.establishment_id = _store and o.operation_id = _operation and o.product_id = _product;
  if counted is not null or _delta = 0 then
    return counted;
  end if;
  update public.products set stock_milliunits = stock_milliunits + _delta, version = version + 1, updated_at = now()
   where establishment_id = _store and id = _product
  returning version into new_version;
  insert into public.catalog_stock_operations (establishment_id, operation_id, product_id, version, delta_milliunits)
  values (_store, _operation, _product, new_version, _delta);
  return new_version;
end
$$;

-- Thousandths as the decimal text the catalogue publishes ("12.500", "-0.250").
create function vexul_private.catalog_quantity_text(_milliunits bigint) returns text
language sql immutable
as $$
  select case when _milliunits < 0 then '-' else '' end || (abs(_milliunits) / 1000)::text || '.'
         || lpad((abs(_milliunits) % 1000)::text, 3, '0')
$$;

-- A terminal may pull while it stands; a revoked one is told so (false), not refused.
create function public.catalog_terminal_status(_store uuid, _terminal uuid) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
begin
  perform vexul_private.require_member(_store);
  return to_jsonb(vexul_private.terminal_stands(_store, _terminal));
end
$$;

-- One page of a kind after the cursor: categories and deletions by (updated_at, id), products by
-- id (their pass always reads the whole list again, so `_after_time` plays no part).
create function public.catalog_page_v3(_store uuid, _terminal uuid, _kind text,
                                       _after_time timestamptz default '1970-01-01T00:00:00Z',
                                       _after_id uuid default '00000000-0000-0000-0000-000000000000',
                                       _limit integer default 200) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  page_size integer := least(greatest(coalesce(_limit, 200), 1), 200);
  after_time timestamptz := coalesce(_after_time, '1970-01-01T00:00:00Z');
  after_id uuid := coalesce(_after_id, '00000000-0000-0000-0000-000000000000');
begin
  perform vexul_private.require_terminal(_store, _terminal);
  if _kind = 'products' then
    -- Each row lists the product's latest 20 stock operations: the ones a terminal may still be
    -- waiting to see counted.
    return coalesce((
      select jsonb_agg(jsonb_build_object(
               'id', p.id::text, 'category_id', p.category_id::text, 'internal_code', p.internal_code,
               'barcode', p.barcode, 'name', p.name, 'unit', p.unit, 'price_cents', p.price_cents,
               'cost_cents', p.cost_cents, 'stock_quantity', vexul_private.catalog_quantity_text(p.stock_milliunits),
               'status', p.status, 'version', p.version, 'updated_at', vexul_private.iso(p.updated_at),
               'supplier_code', p.supplier_code, 'storage_location', p.storage_location,
               'no_stock_control', p.no_stock_control, 'applied_operations', coalesce(o.operations, '[]'::jsonb))
             order by p.id)
        from (select * from public.products p
               where p.establishment_id = _store and p.id > after_id and p.deleted_at is null
               order by p.id limit page_size) p
        left join lateral (
          select jsonb_agg(jsonb_build_object('operation', o.operation_id::text, 'version', o.version,
                                              'delta_milliunits', o.delta_milliunits) order by o.version) as operations
            from (select * from public.catalog_stock_operations o
                   where o.establishment_id = _store and o.product_id = p.id
                   order by o.version desc limit 20) o) o on true), '[]'::jsonb);
  elsif _kind = 'categories' then
    return coalesce((
      select jsonb_agg(jsonb_build_object('id', c.id::text, 'name', c.name, 'updated_at', vexul_private.iso(c.updated_at))
                       order by c.updated_at, c.id)
        from (select * from public.categories c
               where c.establishment_id = _store and (c.updated_at, c.id) > (after_time, after_id)
               order by c.updated_at, c.id limit page_size) c), '[]'::jsonb);
  elsif _kind = 'deletions' then
    return coalesce((
      select jsonb_agg(jsonb_build_object('id', d.id::text, 'entity_type', d.entity_type, 'entity_id', d.entity_id::text,
                                          'updated_at', vexul_private.iso(d.updated_at))
                       order by d.updated_at, d.id)
        from (select * from public.catalog_deletions d
               where d.establishment_id = _store and (d.updated_at, d.id) > (after_time, after_id)
               order by d.updated_at, d.id limit page_size) d), '[]'::jsonb);
  end if;
  raise exception using errcode = '22023', message = 'unknown catalogue kind';
end
$$;

revoke execute on function public.catalog_terminal_status(uuid, uuid),
  public.catalog_page_v3(uuid, uuid, text, timestamptz, uuid, integer) from public, anon;
grant execute on function public.catalog_terminal_status(uuid, uuid),
  public.catalog_page_v3(uuid, uuid, text, timestamptz, uuid, integer) to authenticated;

-- The helpers run inside the procedures only; the API's roles never call them directly.
revoke execute on function vexul_private.catalog_stamp(uuid),
  vexul_private.catalog_stream_stamp(),
  vexul_private.catalog_put_category(uuid, uuid, text),
  vexul_private.catalog_remove_category(uuid, uuid),
  vexul_private.catalog_apply_stock(uuid, uuid, uuid, bigint),
  vexul_private.catalog_quantity_text(bigint)
  from public;
