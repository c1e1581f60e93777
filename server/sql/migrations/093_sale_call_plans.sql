-- A pushed sale costs the database less work, most of it inside the stretch where the store's
-- other sales wait for its numbering. A function in SQL that cannot be inlined into its caller
-- (one with a subquery, or security definer with its own search path) has its statement parsed and
-- planned again in every transaction; in PL/pgSQL the plan is kept by the connection. And an
-- exception block costs a subtransaction on every call. The same checks and writes, the same
-- answers.

-- The first answer of an operation, kept: as before, in PL/pgSQL.
create or replace function vexul_private.remember_answer(_store uuid, _procedure text, _operation_id text,
                                                         _request jsonb, _answer jsonb) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  kept jsonb;
begin
  insert into vexul_private.applied_operations (establishment_id, procedure, operation_id, request, answer, applied_by)
  values (_store, _procedure, _operation_id, _request, _answer, auth.uid())
  returning answer into kept;
  return kept;
end
$$;

create or replace function vexul_private.operator_has_permission(_store uuid, _key text) returns boolean
language plpgsql stable security definer set search_path = public, pg_temp
as $$
begin
  return coalesce((select (r.document -> 'active') = 'true'::jsonb and (r.document -> 'permissions' -> _key) = 'true'::jsonb
                     from public.operational_records r
                    where r.establishment_id = _store and r.kind = 'user' and r.id = auth.uid()), false);
end
$$;

-- A JSON integer in the signed 64-bit range (2.0 is none), or null; the range is compared, not
-- caught.
create or replace function vexul_private.pdv_integer(_value jsonb) returns bigint
language plpgsql immutable
as $$
declare
  text_form text;
begin
  if jsonb_typeof(_value) is distinct from 'number' then
    return null;
  end if;
  text_form := _value #>> '{}';
  if text_form !~ '^-?[0-9]{1,19}$' then
    return null;
  end if;
  if text_form::numeric not between -9223372036854775808 and 9223372036854775807 then
    return null;
  end if;
  return text_form::bigint;
end
$$;

create or replace function vexul_private.pdv_local_sale_well_formed(_payload jsonb) returns boolean
language plpgsql immutable
as $$
begin
  return coalesce(jsonb_typeof(_payload) = 'object'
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
               and vexul_private.pdv_integer(p.value -> 'tendered_cents') >= 0, false)), false);
end
$$;

-- The sale's answer reads the number its landing just gave, instead of asking for it again.
create or replace function public.sync_offline_sale_zip22(_store uuid, _payload jsonb, _cash jsonb default null)
returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  sale text;
  request jsonb := jsonb_build_object('payload', _payload, 'cash', coalesce(_cash, 'null'::jsonb));
  kept jsonb;
  receipts jsonb;
  answer jsonb;
  given bigint;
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
  select n.number into given from public.document_numbers n
   where n.establishment_id = _store and n.entity_kind = 'sale' and n.entity_id = sale::uuid;
  answer := jsonb_build_object('operation', sale, 'sale_id', sale, 'status', 'accepted', 'stock_receipts', receipts,
                               'number', given);
  return vexul_private.remember_answer(_store, 'sync_offline_sale_zip22', lower(sale), request, answer);
end
$$;
