-- The one stock of a product is its catalogue row's: sales, orders and their edits move it
-- through the same counting of stock operations as product edits do, so the stock receipt a
-- terminal gets names the version and operation a catalogue page later shows.
--
-- A terminal may sell a product it created before its creation reaches the cloud (the sale is
-- pushed first). Its stock operations wait here, each with the version it will have, and the
-- product's creation counts them: its stock starts with them and its version at the last of them.

create table public.catalog_stock_awaiting (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  operation_id uuid not null,
  product_id text not null,
  version bigint not null check (version >= 2),
  delta_milliunits bigint not null check (delta_milliunits <> 0),
  recorded_at timestamptz not null default now(),
  primary key (establishment_id, operation_id, product_id)
);
create index catalog_stock_awaiting_product on public.catalog_stock_awaiting (establishment_id, product_id, version);
alter table public.catalog_stock_awaiting enable row level security;

-- The product of the store that a document's text id names, or null (an id of another form, or of
-- a product the catalogue does not hold).
create function vexul_private.catalog_product_of(_store uuid, _product text) returns uuid
language sql stable security definer set search_path = public, pg_temp
as $$
  select p.id from public.products p
   where _product ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'
     and p.establishment_id = _store and p.id = _product::uuid
$$;

-- The lock of a product's waiting stock operations, taken by those who add one and by its creation.
create function vexul_private.catalog_lock_awaiting(_store uuid, _product text) returns void
language sql
as $$
  select pg_advisory_xact_lock(hashtextextended(_store::text || '/stock/' || lower(_product), 0))
$$;

-- Takes the stock of a document's products for the rest of the transaction, all in one ordered
-- pass before any moves: first the catalogue rows in id order, then the waiting stock of the
-- products the catalogue does not hold, in byte order. Every writer of several products' rows
-- takes them in id order, so two of them never wait for each other crosswise.
create function vexul_private.catalog_lock_stock(_store uuid, _products text[]) returns void
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  held uuid[];
  product text;
begin
  select coalesce(array_agg(l.id), '{}') into held
    from (select p.id from public.products p
           where p.establishment_id = _store
             and p.id in (select vexul_private.catalog_product_of(_store, u) from unnest(_products) u)
           order by p.id for update) l;
  for product in select d.p from (select distinct lower(u) collate "C" as p from unnest(_products) u) d
                  where d.p is not null and d.p not in (select h::text from unnest(held) h) order by d.p loop
    perform vexul_private.catalog_lock_awaiting(_store, product);
  end loop;
end
$$;

-- Moves one product's stock for one operation, once, and answers its stock receipt
-- {product_id, version, delta_milliunits}: the product version from which the catalogue's stock
-- includes it (the first receipt again for an operation already counted). A product the catalogue
-- does not hold waits: its version starts above the version `_seen_version` the terminal sold at
-- and above 1, at which a product created on a terminal stands there until the cloud's comes back.
create function vexul_private.catalog_move_stock(_store uuid, _operation uuid, _product text, _delta bigint,
                                                 _seen_version bigint default 0)
returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  product uuid := vexul_private.catalog_product_of(_store, _product);
  counted_version bigint;
  counted_delta bigint;
  last_version bigint;
begin
  if product is null then
    perform vexul_private.catalog_lock_awaiting(_store, _product);
    -- Its creation may have committed while this waited.
    product := vexul_private.catalog_product_of(_store, _product);
  end if;
  if product is not null then
    perform vexul_private.catalog_apply_stock(_store, product, _operation, _delta);
    select o.version, o.delta_milliunits into counted_version, counted_delta from public.catalog_stock_operations o
     where o.establishment_id = _store and o.operation_id = _operation and o.product_id = product;
    return jsonb_build_object('product_id', _product, 'version', counted_version, 'delta_milliunits', counted_delta);
  end if;
  select a.version, a.delta_milliunits into counted_version, counted_delta from public.catalog_stock_awaiting a
   where a.establishment_id = _store and a.operation_id = _operation and lower(a.product_id) = lower(_product);
  if counted_version is null then
    select max(a.version) into last_version from public.catalog_stock_awaiting a
     where a.establishment_id = _store and lower(a.product_id) = lower(_product);
    counted_version := greatest(coalesce(last_version, 0), coalesce(_seen_version, 0), 1) + 1;
    counted_delta := _delta;
    insert into public.catalog_stock_awaiting (establishment_id, operation_id, product_id, version, delta_milliunits)
    values (_store, _operation, _product, counted_version, _delta);
  end if;
  return jsonb_build_object('product_id', _product, 'version', counted_version, 'delta_milliunits', counted_delta);
end
$$;

-- A new product starts with the stock operations that waited for it: its stock includes them and
-- its version is the last of theirs, and they become its counted operations.
create function vexul_private.catalog_take_awaiting_stock() returns trigger
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  waiting_delta bigint;
  waiting_version bigint;
begin
  if tg_when = 'BEFORE' then
    perform vexul_private.catalog_lock_awaiting(new.establishment_id, new.id::text);
    select sum(a.delta_milliunits), max(a.version) into waiting_delta, waiting_version
      from public.catalog_stock_awaiting a
     where a.establishment_id = new.establishment_id and lower(a.product_id) = new.id::text;
    if waiting_version is not null then
      new.stock_milliunits := new.stock_milliunits + waiting_delta;
      new.version := greatest(new.version, waiting_version);
    end if;
    return new;
  end if;
  with taken as (
    delete from public.catalog_stock_awaiting a
     where a.establishment_id = new.establishment_id and lower(a.product_id) = new.id::text
    returning a.*)
  insert into public.catalog_stock_operations (establishment_id, operation_id, product_id, version, delta_milliunits,
                                               applied_at)
  select t.establishment_id, t.operation_id, new.id, t.version, t.delta_milliunits, t.recorded_at from taken t;
  return null;
end
$$;
create trigger products_take_awaiting_stock before insert on public.products
  for each row execute function vexul_private.catalog_take_awaiting_stock();
create trigger products_count_awaiting_stock after insert on public.products
  for each row execute function vexul_private.catalog_take_awaiting_stock();

-- The helpers run inside the procedures only; the API's roles never call them directly.
revoke execute on function vexul_private.catalog_product_of(uuid, text),
  vexul_private.catalog_lock_awaiting(uuid, text),
  vexul_private.catalog_lock_stock(uuid, text[]),
  vexul_private.catalog_move_stock(uuid, uuid, text, bigint, bigint),
  vexul_private.catalog_take_awaiting_stock()
  from public;
