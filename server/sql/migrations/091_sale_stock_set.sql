-- A landing sale holds its products' rows from the moment it takes them to its commit, and the other
-- sales of those products wait that long. The rows are now taken in one statement and moved in one
-- more, with everything that needs no stock lock (the sale's quantities by product) worked out
-- before: the locked stretch is those two statements, the number, the answer and the commit.

-- Takes the stock of a document's products, as vexul_private.catalog_lock_stock says, and answers
-- the catalogue rows it took.
create function vexul_private.catalog_take_stock(_store uuid, _products text[]) returns uuid[]
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  held uuid[];
  product text;
begin
  select coalesce(array_agg(l.id), '{}') into held
    from (select p.id from public.products p
           where p.establishment_id = _store
             and p.id = any (array(
               select u::uuid from unnest(_products) u
                where u ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'))
           order by p.id for update) l;
  for product in select d.p from (select distinct lower(u) collate "C" as p from unnest(_products) u) d
                  where d.p is not null and d.p <> all (held::text[]) order by d.p loop
    perform vexul_private.catalog_lock_awaiting(_store, product);
  end loop;
  return held;
end
$$;

create or replace function vexul_private.catalog_lock_stock(_store uuid, _products text[]) returns void
language plpgsql security definer set search_path = public, pg_temp
as $$
begin
  perform vexul_private.catalog_take_stock(_store, _products);
end
$$;

create or replace function vexul_private.pdv_land_sale(_store uuid, _sale uuid, _terminal uuid, _operator text,
                                                       _captured_at text, _items jsonb, _payments jsonb,
                                                       _origin text, _operation uuid, _payload jsonb, _cash jsonb)
returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  receipts jsonb := '[]'::jsonb;
  products text[];
  ids uuid[];
  deltas bigint[];
  seen bigint[];
  held uuid[];
  counted jsonb := '{}'::jsonb;
  one_by_one boolean;
begin
  insert into public.pdv_sales (establishment_id, id, terminal_id, operator_id, captured_at, origin, operation_id,
                                payload, cash_context)
  values (_store, _sale, _terminal, _operator, _captured_at, _origin, _operation, _payload, _cash);
  if vexul_private.pdv_is_uuid(_cash -> 'session_id') then
    perform vexul_private.cash_record_sale_movement(_store, _sale, (_cash ->> 'session_id')::uuid, _terminal,
                                                    _operator, _captured_at, _sale, _payments);
  end if;
  -- The moves by product, in byte order of the ids as the receipts list them.
  select coalesce(array_agg(m.product order by m.product collate "C"), '{}'),
         coalesce(array_agg(m.id order by m.product collate "C"), '{}'),
         coalesce(array_agg(-m.milliunits order by m.product collate "C"), '{}'),
         coalesce(array_agg(m.seen_version order by m.product collate "C"), '{}')
    into products, ids, deltas, seen
    from (select i.value ->> 'product_id' as product,
                 case when (i.value ->> 'product_id') ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'
                      then (i.value ->> 'product_id')::uuid end as id,
                 sum(vexul_private.pdv_quantity_milliunits(i.value -> 'quantity'))::bigint as milliunits,
                 max(vexul_private.pdv_integer(i.value -> 'catalog_version')) as seen_version
            from jsonb_array_elements(_items) i
           where coalesce((i.value -> 'no_stock_control') = 'true'::jsonb, false) is false
           group by 1) m;
  -- A move of nothing (or of a quantity that is no number) goes the long way, as it always has.
  one_by_one := exists (select 1 from unnest(deltas) d where d is null or d = 0);

  held := vexul_private.catalog_take_stock(
    _store, array(select i.value ->> 'product_id' from jsonb_array_elements(_items) i));
  if not one_by_one then
    -- Every held product moves once for the sale: the first of its spellings in byte order counts,
    -- and an operation already counted keeps its first receipt.
    with moves as (
      select distinct on (m.id) m.id, m.delta
        from unnest(ids, deltas) with ordinality m(id, delta, ord)
       where m.id = any (held)
       order by m.id, m.ord),
    earlier as (
      select o.product_id as id, o.version, o.delta_milliunits as delta from public.catalog_stock_operations o
       where o.establishment_id = _store and o.operation_id = _sale and o.product_id = any (held)),
    bumped as (
      update public.products p
         set stock_milliunits = p.stock_milliunits + m.delta, version = p.version + 1, updated_at = now()
        from moves m
       where p.establishment_id = _store and p.id = m.id and not exists (select 1 from earlier e where e.id = m.id)
      returning p.id, p.version, m.delta),
    noted as (
      insert into public.catalog_stock_operations (establishment_id, operation_id, product_id, version,
                                                   delta_milliunits)
      select _store, _sale, b.id, b.version, b.delta from bumped b)
    select coalesce(jsonb_object_agg(c.id::text, jsonb_build_object('version', c.version,
                                                                    'delta_milliunits', c.delta)), '{}'::jsonb)
      into counted
      from (select e.id, e.version, e.delta from earlier e union all select b.id, b.version, b.delta from bumped b) c;
  end if;
  for n in 1 .. coalesce(array_length(products, 1), 0) loop
    if not one_by_one and ids[n] is not null and counted ? ids[n]::text then
      receipts := receipts || jsonb_build_object(
        'product_id', products[n], 'version', counted -> ids[n]::text -> 'version',
        'delta_milliunits', counted -> ids[n]::text -> 'delta_milliunits');
    else
      receipts := receipts || vexul_private.catalog_move_stock(_store, _sale, products[n], deltas[n],
                                                               seen[n]);
    end if;
  end loop;
  perform vexul_private.pdv_document_number(_store, 'sale', _sale);
  return receipts;
end
$$;

revoke execute on function vexul_private.catalog_take_stock(uuid, text[]) from public;
