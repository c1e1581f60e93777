-- The sales a terminal made on its own, pushed one by one: each lands once, moves the stock of its
-- products, takes its commercial number and, with a cash context, its movement in the session.

-- Whole units, a point and three digits ("1.500") as milliunits, or null.
create function vexul_private.pdv_quantity_milliunits(_value jsonb) returns bigint
language sql immutable
as $$
  select case when jsonb_typeof(_value) = 'string' and (_value #>> '{}') ~ '^[0-9]{1,15}\.[0-9]{3}$'
              then replace(_value #>> '{}', '.', '')::bigint end
$$;

-- Whether a pushed sale has every member in its form (a missing member reads as null: false).
create function vexul_private.pdv_local_sale_well_formed(_payload jsonb) returns boolean
language sql immutable
as $$
  select coalesce(jsonb_typeof(_payload) = 'object'
     and vexul_private.pdv_is_uuid(_payload -> '_sale')
     and lower(_payload ->> '_operation') = lower(_payload ->> '_sale')
     and vexul_private.pdv_is_uuid(_payload -> '_terminal')
     and jsonb_typeof(_payload -> '_operator') = 'string' and length(_payload ->> '_operator') > 0
     and jsonb_typeof(_payload -> '_captured_at') = 'string'
     and jsonb_typeof(_payload -> '_notes') = 'string'
     and (not (_payload ? '_total_discount') or vexul_private.pdv_integer(_payload -> '_total_discount') > 0)
     and jsonb_typeof(_payload -> '_items') = 'array' and jsonb_array_length(_payload -> '_items') > 0
     and jsonb_typeof(_payload -> '_payments') = 'array'
     and not exists (
       select 1 from jsonb_array_elements(_payload -> '_items') i
        where not coalesce(jsonb_typeof(i.value) = 'object'
               and jsonb_typeof(i.value -> 'id') = 'string'
               and jsonb_typeof(i.value -> 'product_id') = 'string' and length(i.value ->> 'product_id') > 0
               and vexul_private.pdv_quantity_milliunits(i.value -> 'quantity') > 0
               and vexul_private.pdv_integer(i.value -> 'unit_price_cents') >= 0
               and vexul_private.pdv_integer(i.value -> 'discount_cents') >= 0
               and vexul_private.pdv_integer(i.value -> 'catalog_version') is not null
               and jsonb_typeof(i.value -> 'notes') = 'string'
               and jsonb_typeof(i.value -> 'unit') = 'string'
               and coalesce(jsonb_typeof(i.value -> 'price_override'), 'boolean') = 'boolean'
               and coalesce(jsonb_typeof(i.value -> 'no_stock_control'), 'boolean') = 'boolean', false))
     and not exists (
       select 1 from jsonb_array_elements(_payload -> '_payments') p
        where not coalesce(jsonb_typeof(p.value) = 'object'
               and jsonb_typeof(p.value -> 'id') = 'string'
               and p.value ->> 'method' in ('cash', 'pix', 'debit', 'credit')
               and vexul_private.pdv_integer(p.value -> 'amount_cents') >= 0
               and vexul_private.pdv_integer(p.value -> 'tendered_cents') >= 0, false)), false)
$$;

-- A timestamp in whole seconds, as cash movements carry it: "2026-05-01T12:00:00.250Z" gives
-- "2026-05-01T12:00:00Z"; another form is kept.
create function vexul_private.pdv_seconds(_at text) returns text
language sql immutable
as $$
  select case when _at ~ '^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d' then left(_at, 19) || 'Z' else _at end
$$;

-- The movement of a sale in its session, under the operation that recorded it: its payments summed
-- by method (a method summing to 0 left out), described as its terminal describes it.
create function vexul_private.cash_record_sale_movement(_store uuid, _operation uuid, _session uuid, _terminal uuid,
                                                        _operator text, _captured_at text, _sale uuid,
                                                        _payments jsonb)
returns void
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  components jsonb;
begin
  select coalesce(jsonb_object_agg(t.method, t.cents), '{}'::jsonb) into components
    from (select p.value ->> 'method' as method, sum(vexul_private.pdv_integer(p.value -> 'amount_cents'))::bigint as cents
            from jsonb_array_elements(_payments) p group by 1) t
   where t.method is not null and t.cents <> 0;
  perform vexul_private.cash_record_movement(_store, _operation, _session, _terminal, _operator, 'sale',
                                             vexul_private.pdv_seconds(_captured_at),
                                             'Venda #' || left(_sale::text, 8), components, _sale);
end
$$;

-- Lands a sale once: its stock receipts (by product, byte order), its number and, when the cash
-- context names a session, its sale movement (the payments summed by method). Answers the
-- receipts. The caller has checked the sale's form and that it has not landed.
create function vexul_private.pdv_land_sale(_store uuid, _sale uuid, _terminal uuid, _operator text,
                                            _captured_at text, _items jsonb, _payments jsonb, _origin text,
                                            _operation uuid, _payload jsonb, _cash jsonb)
returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  receipts jsonb := '[]'::jsonb;
  moved record;
begin
  insert into public.pdv_sales (establishment_id, id, terminal_id, operator_id, captured_at, origin, operation_id,
                                payload, cash_context)
  values (_store, _sale, _terminal, _operator, _captured_at, _origin, _operation, _payload, _cash);
  perform vexul_private.catalog_lock_stock(
    _store, array(select i.value ->> 'product_id' from jsonb_array_elements(_items) i));
  for moved in
    select i.value ->> 'product_id' as product,
           sum(vexul_private.pdv_quantity_milliunits(i.value -> 'quantity'))::bigint as milliunits,
           max(vexul_private.pdv_integer(i.value -> 'catalog_version')) as seen_version
      from jsonb_array_elements(_items) i
     where coalesce((i.value -> 'no_stock_control') = 'true'::jsonb, false) is false
     group by 1 order by (i.value ->> 'product_id') collate "C"
  loop
    receipts := receipts || vexul_private.catalog_move_stock(_store, _sale, moved.product, -moved.milliunits,
                                                             moved.seen_version);
  end loop;
  perform vexul_private.pdv_document_number(_store, 'sale', _sale);
  if vexul_private.pdv_is_uuid(_cash -> 'session_id') then
    perform vexul_private.cash_record_sale_movement(_store, _sale, (_cash ->> 'session_id')::uuid, _terminal,
                                                    _operator, _captured_at, _sale, _payments);
  end if;
  return receipts;
end
$$;

-- One sale of the terminal's own queue. Answers {operation, sale_id, status "accepted",
-- stock_receipts, number} once, and that same answer to every replay; a refusal is
-- {operation, status, code} with the codes the terminal records.
create function public.sync_offline_sale_zip22(_store uuid, _payload jsonb, _cash jsonb default null)
returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  sale text;
  request jsonb := jsonb_build_object('payload', _payload, 'cash', coalesce(_cash, 'null'::jsonb));
  kept jsonb;
  receipts jsonb;
  answer jsonb;
begin
  perform vexul_private.require_member(_store);
  sale := _payload ->> '_sale';
  if jsonb_typeof(_payload) = 'object' and _payload ->> '_store' is distinct from _store::text then
    return vexul_private.pdv_answer(sale, 'error', 'access_denied');
  end if;
  if not vexul_private.pdv_local_sale_well_formed(_payload)
     or (_cash is not null and jsonb_typeof(_cash) not in ('object', 'null')) then
    return vexul_private.pdv_answer(sale, 'error', 'invalid_payload');
  end if;
  kept := vexul_private.pdv_replay(_store, 'sync_offline_sale_zip22', lower(sale), request);
  if kept is not null then
    return kept;
  end if;
  -- The pushing operator's right, as its terminal checks it; refused, the sale stays pending there.
  perform vexul_private.operator_require_permission(_store, 'sales.write');
  if not vexul_private.terminal_stands(_store, (_payload ->> '_terminal')::uuid) then
    return vexul_private.pdv_answer(sale, 'conflict', 'terminal_revoked');
  end if;
  -- Landed another way (a conversion carried it): this push would land it twice.
  if exists (select 1 from public.pdv_sales s where s.establishment_id = _store and s.id = sale::uuid) then
    return vexul_private.pdv_answer(sale, 'conflict', 'duplicate_operation');
  end if;
  receipts := vexul_private.pdv_land_sale(
    _store, sale::uuid, (_payload ->> '_terminal')::uuid, _payload ->> '_operator', _payload ->> '_captured_at',
    _payload -> '_items', _payload -> '_payments', 'local_sale', sale::uuid, _payload,
    case when jsonb_typeof(_cash) = 'object' then _cash end);
  answer := jsonb_build_object('operation', sale, 'sale_id', sale, 'status', 'accepted', 'stock_receipts', receipts,
                               'number', vexul_private.pdv_document_number(_store, 'sale', sale::uuid));
  return vexul_private.remember_answer(_store, 'sync_offline_sale_zip22', lower(sale), request, answer);
end
$$;

revoke execute on function public.sync_offline_sale_zip22(uuid, jsonb, jsonb) from public, anon;
grant execute on function public.sync_offline_sale_zip22(uuid, jsonb, jsonb) to authenticated;

-- The writing helpers check nobody: only the procedures call them.
revoke execute on function vexul_private.cash_record_sale_movement(uuid, uuid, uuid, uuid, text, text, uuid, jsonb)
  from public;
revoke execute on function vexul_private.pdv_land_sale(uuid, uuid, uuid, text, text, jsonb, jsonb, text, uuid, jsonb,
                                                       jsonb) from public;
