-- The sales of a store wait for their number in the order they came, and no sale holds its
-- products' stock while it waits.
--
-- A transaction that met the store's row of document_number_series updated by one in progress waited
-- for that one to end, and then every waiter woke and raced for the row again, the winner by
-- chance. And a sale held its products' rows from the moment it took them, through its wait for the
-- number, to its commit: with twenty terminals selling from a catalogue of twenty products, most sales
-- waited for another's products while holding some of their own, and were answered in 30 ms by the
-- median and in over 200 ms by the slowest twentieth. The numbering of a store and kind is now a
-- lock of its own, held to the transaction's end as the row is, whose waiters queue and only the
-- first wakes when it is free. A landing sale takes it before its products' stock: among sales the
-- stock is then never held by another, and a writer that is not a landing sale (an order, an
-- adjustment) and holds one of its products makes it let go of the numbering and wait for that
-- writer holding nothing, then queue again. The writes stay in their order (the sale, its cash
-- movement, its stock, its number).

create or replace function vexul_private.pdv_document_number(_store uuid, _kind text, _entity uuid) returns bigint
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
  -- The store's numbering of the kind, to the end of the transaction.
  perform pg_advisory_xact_lock(hashtextextended(_store::text || '/numbering/' || _kind, 0));
  update public.document_number_series s set last_number = s.last_number + 1
   where s.establishment_id = _store and s.entity_kind = _kind
  returning s.last_number into given;
  if given is null then
    insert into public.document_number_series as s (establishment_id, entity_kind, last_number)
    values (_store, _kind, 1)
    on conflict (establishment_id, entity_kind) do update set last_number = s.last_number + 1
    returning s.last_number into given;
  end if;
  insert into public.document_numbers (establishment_id, entity_kind, entity_id, number)
  values (_store, _kind, _entity, given);
  return given;
end
$$;

-- Takes the stock of a document's products as vexul_private.catalog_take_stock does, without
-- waiting: the catalogue rows it took, or null when another transaction holds one of them.
create function vexul_private.catalog_take_free_stock(_store uuid, _products text[]) returns uuid[]
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  held uuid[];
  wanted bigint;
  product text;
begin
  select count(*) into wanted from public.products p
   where p.establishment_id = _store
     and p.id = any (array(
       select u::uuid from unnest(_products) u
        where u ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'));
  select coalesce(array_agg(l.id), '{}') into held
    from (select p.id from public.products p
           where p.establishment_id = _store
             and p.id = any (array(
               select u::uuid from unnest(_products) u
                where u ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'))
           order by p.id for update skip locked) l;
  if coalesce(array_length(held, 1), 0) < wanted then
    return null;
  end if;
  for product in select d.p from (select distinct lower(u) collate "C" as p from unnest(_products) u) d
                  where d.p is not null and d.p <> all (held::text[]) order by d.p loop
    if not pg_try_advisory_xact_lock(hashtextextended(_store::text || '/stock/' || product, 0)) then
      return null;
    end if;
  end loop;
  return held;
end
$$;

create or replace function vexul_private.pdv_land_sale(_store uuid, _sale uuid, _terminal uuid, _operator text,
                                                       _captured_at text, _items jsonb, _payments jsonb,
                                                       _origin text, _operation uuid, _payload jsonb, _cash jsonb)
returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  receipts jsonb;
  products text[];
  ids uuid[];
  deltas bigint[];
  seen bigint[];
  listed text[] := array(select i.value ->> 'product_id' from jsonb_array_elements(_items) i);
  held uuid[];
  counted jsonb;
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

  loop
    begin
      perform pg_advisory_xact_lock(hashtextextended(_store::text || '/numbering/sale', 0));
      held := vexul_private.catalog_take_free_stock(_store, listed);
      if held is null then
        raise exception using errcode = 'VX001';
      end if;
      counted := '{}'::jsonb;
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
      receipts := '[]'::jsonb;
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
    exception when sqlstate 'VX001' then
      -- The numbering and the stock taken here are let go; the writer that holds a product is
      -- waited for holding neither, and the sale queues again.
      begin
        perform vexul_private.catalog_take_stock(_store, listed);
        raise exception using errcode = 'VX001';
      exception when sqlstate 'VX001' then
        null;
      end;
    end;
  end loop;
end
$$;

revoke execute on function vexul_private.pdv_document_number(uuid, text, uuid) from public;
revoke execute on function vexul_private.catalog_take_free_stock(uuid, text[]) from public;
