-- A landing sale takes its locks last. The store's row of document_number_series and the rows of
-- the products it sells stay locked until the transaction ends, and the other sales of the store
-- wait for them: the sale and its cash movement are written before the stock is taken, and the
-- number after the stock, so the series is held for the answer and the commit only.

create or replace function vexul_private.pdv_land_sale(_store uuid, _sale uuid, _terminal uuid, _operator text,
                                                       _captured_at text, _items jsonb, _payments jsonb,
                                                       _origin text, _operation uuid, _payload jsonb, _cash jsonb)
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
  if vexul_private.pdv_is_uuid(_cash -> 'session_id') then
    perform vexul_private.cash_record_sale_movement(_store, _sale, (_cash ->> 'session_id')::uuid, _terminal,
                                                    _operator, _captured_at, _sale, _payments);
  end if;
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
  return receipts;
end
$$;
