-- A landing sale holds its store's numbering row for less time. The row is taken last and stays
-- locked until the commit, and every other sale of the store queues for it: the number, the
-- number's row and the answer kept for the replays were three statements while it was held, and
-- are one now. The same checks, refusals, writes and answers as before.

create or replace function public.sync_offline_sale_zip22(_store uuid, _payload jsonb, _cash jsonb default null)
returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  caller uuid := auth.uid();
  sale text;
  sale_id uuid;
  terminal uuid;
  cash_context jsonb;
  request jsonb;
  kept_request jsonb;
  kept jsonb;
  allowed boolean;
  revoked timestamptz;
  known boolean;
  receipts jsonb := '[]'::jsonb;
  every_line_product text[];
  named bigint;
  products text[];
  ids uuid[];
  deltas bigint[];
  seen bigint[];
  held uuid[];
  counted jsonb := '{}'::jsonb;
  counted_receipts jsonb;
  one_by_one boolean;
  product text;
begin
  if caller is null then
    raise exception using errcode = '42501', message = 'permission denied: sign-in required';
  end if;
  if not exists (select 1 from public.user_roles r where r.establishment_id = _store and r.user_id = caller) then
    raise exception using errcode = '42501', message = 'permission denied for establishment';
  end if;
  sale := _payload ->> '_sale';
  if jsonb_typeof(_payload) = 'object' and _payload ->> '_store' is distinct from _store::text then
    return vexul_private.pdv_answer(sale, 'error', 'access_denied');
  end if;
  if not vexul_private.pdv_local_sale_well_formed(_payload)
     or (_cash is not null and jsonb_typeof(_cash) not in ('object', 'null')) then
    return vexul_private.pdv_answer(sale, 'error', 'invalid_payload');
  end if;
  request := jsonb_build_object('payload', _payload, 'cash', coalesce(_cash, 'null'::jsonb));
  -- The replay: the operation's key stays locked, so two first deliveries land it once.
  if pg_advisory_xact_lock(hashtextextended(_store::text || '/sync_offline_sale_zip22/' || lower(sale), 0)) is null then
    null;
  end if;
  select a.request, a.answer into kept_request, kept from vexul_private.applied_operations a
   where a.establishment_id = _store and a.procedure = 'sync_offline_sale_zip22' and a.operation_id = lower(sale);
  if kept is not null then
    if kept_request <> request then
      return vexul_private.pdv_answer(lower(sale), 'conflict', 'duplicate_operation');
    end if;
    return kept;
  end if;
  -- The pushing operator's right, as its terminal checks it; refused, the sale stays pending there.
  select coalesce((select (r.document -> 'active') = 'true'::jsonb
                          and (r.document -> 'permissions' -> 'sales.write') = 'true'::jsonb
                     from public.operational_records r
                    where r.establishment_id = _store and r.kind = 'user' and r.id = caller), false)
    into allowed;
  if not allowed then
    raise exception using errcode = '42501', message = 'permission denied: sales.write';
  end if;
  -- The terminal: known from its first call, refused once revoked, seen now while it stands.
  terminal := (_payload ->> '_terminal')::uuid;
  update public.terminals t set last_seen_at = now()
   where t.establishment_id = _store and t.id = terminal and t.revoked_at is null;
  if not found then
    select true, t.revoked_at into known, revoked from public.terminals t
     where t.establishment_id = _store and t.id = terminal for update;
    if known is null then
      insert into public.terminals (establishment_id, id, first_user_id) values (_store, terminal, caller);
    elsif revoked is not null then
      return vexul_private.pdv_answer(sale, 'conflict', 'terminal_revoked');
    else
      -- Its revocation was undone meanwhile.
      update public.terminals t set last_seen_at = now() where t.establishment_id = _store and t.id = terminal;
    end if;
  end if;
  sale_id := sale::uuid;
  -- Landed another way (a conversion carried it): this push would land it twice.
  if exists (select 1 from public.pdv_sales s where s.establishment_id = _store and s.id = sale_id) then
    return vexul_private.pdv_answer(sale, 'conflict', 'duplicate_operation');
  end if;

  cash_context := case when jsonb_typeof(_cash) = 'object' then _cash end;
  insert into public.pdv_sales (establishment_id, id, terminal_id, operator_id, captured_at, origin, operation_id,
                                payload, cash_context)
  values (_store, sale_id, terminal, _payload ->> '_operator', _payload ->> '_captured_at', 'local_sale', sale_id,
          _payload, cash_context);
  -- Its movement in the session: the payments summed by method, a method summing to 0 left out.
  if vexul_private.pdv_is_uuid(cash_context -> 'session_id') then
    insert into public.cash_movements (establishment_id, operation_id, session_id, terminal_id, operator_id, kind,
                                       occurred_at, description, components, sale_id, mixed)
    select _store, sale_id, (cash_context ->> 'session_id')::uuid, terminal, _payload ->> '_operator', 'sale',
           vexul_private.pdv_seconds(_payload ->> '_captured_at'), 'Venda #' || left(sale_id::text, 8),
           coalesce(jsonb_object_agg(t.method, t.cents), '{}'::jsonb), sale_id, count(*) filter (where t.cents > 0) >= 2
      from (select p.value ->> 'method' as method,
                   sum(vexul_private.pdv_integer(p.value -> 'amount_cents'))::bigint as cents
              from jsonb_array_elements(_payload -> '_payments') p group by 1) t
     where t.method is not null and t.cents <> 0
    on conflict (establishment_id, operation_id) do nothing;
  end if;

  -- The moves by product, in byte order of the ids as the receipts list them, and every line's
  -- product as the stock is taken.
  select coalesce(array_agg(m.product order by m.product collate "C"), '{}'),
         coalesce(array_agg(m.id order by m.product collate "C"), '{}'),
         coalesce(array_agg(-m.milliunits order by m.product collate "C"), '{}'),
         coalesce(array_agg(m.seen_version order by m.product collate "C"), '{}'),
         array(select i.value ->> 'product_id' from jsonb_array_elements(_payload -> '_items') i),
         (select count(distinct lower(i.value ->> 'product_id')) from jsonb_array_elements(_payload -> '_items') i)
    into products, ids, deltas, seen, every_line_product, named
    from (select i.value ->> 'product_id' as product,
                 case when (i.value ->> 'product_id') ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'
                      then (i.value ->> 'product_id')::uuid end as id,
                 sum(vexul_private.pdv_quantity_milliunits(i.value -> 'quantity'))::bigint as milliunits,
                 max(vexul_private.pdv_integer(i.value -> 'catalog_version')) as seen_version
            from jsonb_array_elements(_payload -> '_items') i
           where coalesce((i.value -> 'no_stock_control') = 'true'::jsonb, false) is false
           group by 1) m;
  -- A move of nothing (or of a quantity that is no number) goes the long way, as it always has.
  one_by_one := array_position(deltas, null) is not null or coalesce(0 = any (deltas), false);

  -- The stock, as vexul_private.catalog_lock_stock takes it: the catalogue rows in id order, then
  -- the waiting stock of the products the catalogue does not hold, in byte order.
  select coalesce(array_agg(l.id), '{}') into held
    from (select p.id from public.products p
           where p.establishment_id = _store
             and p.id = any (array(
               select u::uuid from unnest(every_line_product) u
                where u ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$'))
           order by p.id for update) l;
  -- Each held row is one of the products named (its id's text is the lower case of a name).
  if cardinality(held) < named then
    for product in select d.p from (select distinct lower(u) collate "C" as p from unnest(every_line_product) u) d
                    where d.p is not null and d.p <> all (held::text[]) order by d.p loop
      perform vexul_private.catalog_lock_awaiting(_store, product);
    end loop;
  end if;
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
       where o.establishment_id = _store and o.operation_id = sale_id and o.product_id = any (held)),
    bumped as (
      update public.products p
         set stock_milliunits = p.stock_milliunits + m.delta, version = p.version + 1, updated_at = now()
        from moves m
       where p.establishment_id = _store and p.id = m.id and not exists (select 1 from earlier e where e.id = m.id)
      returning p.id, p.version, m.delta),
    noted as (
      insert into public.catalog_stock_operations (establishment_id, operation_id, product_id, version,
                                                   delta_milliunits)
      select _store, sale_id, b.id, b.version, b.delta from bumped b),
    moved as (
      select e.id, e.version, e.delta from earlier e union all select b.id, b.version, b.delta from bumped b)
    select (select coalesce(jsonb_object_agg(c.id::text, jsonb_build_object('version', c.version,
                                                                            'delta_milliunits', c.delta)), '{}'::jsonb)
              from moved c),
           -- The receipts in one go when every product moved here.
           (select case when bool_and(c.id is not null) then
                     coalesce(jsonb_agg(jsonb_build_object('product_id', r.product, 'version', c.version,
                                                           'delta_milliunits', c.delta) order by r.n), '[]'::jsonb)
                   end
              from unnest(products, ids) with ordinality r(product, id, n) left join moved c on c.id = r.id)
      into counted, counted_receipts;
  end if;
  if counted_receipts is not null then
    receipts := counted_receipts;
  else
    for n in 1 .. coalesce(array_length(products, 1), 0) loop
      if not one_by_one and ids[n] is not null and counted ? ids[n]::text then
        receipts := receipts || jsonb_build_object(
          'product_id', products[n], 'version', counted -> ids[n]::text -> 'version',
          'delta_milliunits', counted -> ids[n]::text -> 'delta_milliunits');
      else
        receipts := receipts || vexul_private.catalog_move_stock(_store, sale_id, products[n], deltas[n], seen[n]);
      end if;
    end loop;
  end if;

  -- The number, last: the store's series row stays locked until the commit. The sale's row went
  -- in above under its key, and a sale's number is given only right after that row goes in, so it
  -- has none yet; the key of document_numbers stays the guard. The number, its row and the answer
  -- kept for the replays are one statement, so the row is held for one statement and the commit.
  with series as (
    insert into public.document_number_series as s (establishment_id, entity_kind, last_number)
    values (_store, 'sale', 1)
    on conflict (establishment_id, entity_kind) do update set last_number = s.last_number + 1
    returning s.last_number),
  numbered as (
    insert into public.document_numbers (establishment_id, entity_kind, entity_id, number)
    select _store, 'sale', sale_id, n.last_number from series n)
  insert into vexul_private.applied_operations (establishment_id, procedure, operation_id, request, answer, applied_by)
  select _store, 'sync_offline_sale_zip22', lower(sale), request,
         jsonb_build_object('operation', sale, 'sale_id', sale, 'status', 'accepted', 'stock_receipts', receipts,
                            'number', n.last_number), caller
    from series n
  returning answer into kept;
  return kept;
end
$$;

