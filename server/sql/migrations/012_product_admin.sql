-- Product administration: the complete administrative record of every product, paged by id to
-- the terminals of operators who manage products, and the edits those terminals push (creations,
-- changes, stock adjustments), each applied once, against the revision it was made on. An
-- accepted edit changes the catalogue that terminals pull.

create function public.product_admin_page_v1(_store uuid, _terminal uuid,
                                             _after uuid default '00000000-0000-0000-0000-000000000000',
                                             _limit integer default 200) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
begin
  perform vexul_private.require_terminal(_store, _terminal);
  perform vexul_private.operator_require_permission(_store, 'products.manage');
  -- A record is the product's catalogue row with the administrative members the catalogue does
  -- not publish.
  return coalesce((
    select jsonb_agg(jsonb_build_object('minimum_quantity', 0, 'notes', '', 'photo_path', null)
                     || p.admin_document
                     || jsonb_build_object(
                          'id', p.id::text, 'establishment_id', p.establishment_id::text,
                          'admin_revision', p.admin_revision, 'internal_code', p.internal_code, 'name', p.name,
                          'barcode', coalesce(p.barcode, ''), 'unit', p.unit, 'status', p.status,
                          'price_cents', p.price_cents, 'cost_cents', p.cost_cents, 'category_id', p.category_id::text,
                          'supplier_code', p.supplier_code, 'storage_location', p.storage_location,
                          'no_stock_control', p.no_stock_control, 'deleted', p.deleted_at is not null,
                          'version', p.version, 'stock_quantity', round(p.stock_milliunits / 1000.0, 3),
                          'created_at', vexul_private.iso(p.created_at), 'updated_at', vexul_private.iso(p.updated_at))
                     order by p.id)
      from (select * from public.products p
             where p.establishment_id = _store and p.id > coalesce(_after, '00000000-0000-0000-0000-000000000000')
             order by p.id limit least(greatest(coalesce(_limit, 200), 1), 200)) p), '[]'::jsonb);
end
$$;

-- Whether an edit's fields may be stored (null) or why not (an answer code). A creation must
-- name every member the catalogue needs.
create function vexul_private.product_admin_fields_problem(_store uuid, _fields jsonb, _creating boolean) returns text
language plpgsql stable security definer set search_path = public, pg_temp
as $$
declare
  money_pattern constant text := '^[0-9]{1,11}$';
begin
  if jsonb_typeof(_fields) is distinct from 'object' then
    return 'invalid_document';
  end if;
  if _creating and not (_fields ?& array['name', 'unit', 'status', 'price_cents', 'cost_cents']) then
    return 'invalid_document';
  end if;
  if (_fields ? 'name' and (jsonb_typeof(_fields -> 'name') <> 'string' or btrim(_fields ->> 'name') = ''
                            or length(_fields ->> 'name') > 180))
     or (_fields ? 'barcode' and (jsonb_typeof(_fields -> 'barcode') <> 'string' or length(_fields ->> 'barcode') > 80))
     or (_fields ? 'storage_location' and (jsonb_typeof(_fields -> 'storage_location') <> 'string'
                                           or length(_fields ->> 'storage_location') > 120))
     or (_fields ? 'supplier_code' and jsonb_typeof(_fields -> 'supplier_code') <> 'null'
         and (jsonb_typeof(_fields -> 'supplier_code') <> 'string' or length(_fields ->> 'supplier_code') > 80))
     or (_fields ? 'unit' and coalesce(_fields ->> 'unit', '') not in ('un', 'kg', 'cx', 'l', 'm', 'pct'))
     or (_fields ? 'status' and coalesce(_fields ->> 'status', '') not in ('active', 'inactive'))
     or (_fields ? 'price_cents' and (jsonb_typeof(_fields -> 'price_cents') <> 'number'
                                      or (_fields ->> 'price_cents') !~ money_pattern))
     or (_fields ? 'cost_cents' and (jsonb_typeof(_fields -> 'cost_cents') <> 'number'
                                     or (_fields ->> 'cost_cents') !~ money_pattern))
     or (_fields ? 'no_stock_control' and jsonb_typeof(_fields -> 'no_stock_control') not in ('boolean', 'null'))
     or (_fields ? 'deleted' and jsonb_typeof(_fields -> 'deleted') not in ('boolean', 'null'))
     or (_fields ? 'category_id' and jsonb_typeof(_fields -> 'category_id') <> 'null'
         and coalesce(_fields ->> 'category_id', '') !~* '^[0-9a-f]{8}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{12}$') then
    return 'invalid_document';
  end if;
  if jsonb_typeof(_fields -> 'category_id') = 'string'
     and not exists (select 1 from public.categories c
                      where c.establishment_id = _store and c.id = (_fields ->> 'category_id')::uuid) then
    return 'category_not_found';
  end if;
  return null;
end
$$;

-- Writes an edit's fields over the product: the catalogue's members into their columns, the
-- other administrative members into the administrative document; a new catalogue version and
-- administrative revision. A deleted product leaves the catalogue with a tombstone.
create function vexul_private.product_admin_write(_store uuid, _product uuid, _fields jsonb, _revision bigint)
returns void
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  was_deleted boolean;
  now_deleted boolean;
begin
  select p.deleted_at is not null into was_deleted from public.products p
   where p.establishment_id = _store and p.id = _product;
  update public.products p set
    name = case when _fields ? 'name' then _fields ->> 'name' else p.name end,
    barcode = case when _fields ? 'barcode' then nullif(_fields ->> 'barcode', '') else p.barcode end,
    unit = case when _fields ? 'unit' then _fields ->> 'unit' else p.unit end,
    status = case when _fields ? 'status' then _fields ->> 'status' else p.status end,
    price_cents = case when _fields ? 'price_cents' then (_fields ->> 'price_cents')::bigint else p.price_cents end,
    cost_cents = case when _fields ? 'cost_cents' then (_fields ->> 'cost_cents')::bigint else p.cost_cents end,
    category_id = case when _fields ? 'category_id' then (_fields ->> 'category_id')::uuid else p.category_id end,
    supplier_code = case when _fields ? 'supplier_code' then coalesce(_fields ->> 'supplier_code', '') else p.supplier_code end,
    storage_location = case when _fields ? 'storage_location' then _fields ->> 'storage_location' else p.storage_location end,
    no_stock_control = case when _fields ? 'no_stock_control' then coalesce((_fields ->> 'no_stock_control')::boolean, false)
                            else p.no_stock_control end,
    deleted_at = case when not _fields ? 'deleted' then p.deleted_at
                      when coalesce((_fields ->> 'deleted')::boolean, false) then coalesce(p.deleted_at, now())
                      else null end,
    admin_document = p.admin_document || (select coalesce(jsonb_object_agg(f.key, f.value), '{}'::jsonb)
                                            from jsonb_each(_fields) f
                                           where f.key in ('external_sku', 'use_store_markup', 'supplier_id', 'brand_id',
                                                           'images', 'minimum_quantity', 'notes')),
    admin_revision = _revision,
    version = p.version + 1,
    updated_at = now()
  where p.establishment_id = _store and p.id = _product
  returning p.deleted_at is not null into now_deleted;
  if now_deleted and not was_deleted then
    insert into public.catalog_deletions (establishment_id, entity_type, entity_id, updated_at)
    values (_store, 'products', _product, now());
  end if;
end
$$;

-- One pushed product edit, applied once per operation id: "accepted" with the new revision (and
-- the stock receipt when the stock changed), "conflict" when the product moved on since the edit
-- was made, "error" when the edit cannot be applied. Without products.manage (and stock.adjust for a
-- stock change) it is refused (42501).
create function public.sync_product_admin_v1(_store uuid, _event jsonb) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  op text := _event ->> 'operation';
  uuid_pattern constant text := '^[0-9a-f]{8}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{12}$';
  product_id uuid;
  expected bigint;
  edit jsonb := _event -> 'document';
  creating boolean;
  delta bigint;
  current_revision bigint;
  problem text;
  stock_version bigint;
  kept jsonb;
  answer jsonb;
begin
  perform vexul_private.require_member(_store);
  kept := vexul_private.operator_push_replayed(_store, 'sync_product_admin_v1', _event);
  if kept is not null then
    return kept;
  end if;
  perform vexul_private.operator_require_permission(_store, 'products.manage');

  if coalesce(_event ->> 'product', '') !~* uuid_pattern
     or jsonb_typeof(_event -> 'expected_revision') is distinct from 'number'
     or (_event ->> 'expected_revision') !~ '^[0-9]{1,18}$'
     or jsonb_typeof(edit) is distinct from 'object'
     or jsonb_typeof(edit -> 'stock_delta_milliunits') is distinct from 'number'
     or (edit ->> 'stock_delta_milliunits') !~ '^-?[0-9]{1,18}$' then
    return vexul_private.operator_push_answer(_store, 'sync_product_admin_v1', _event, 'error', 'invalid_event');
  end if;
  product_id := (_event ->> 'product')::uuid;
  expected := (_event ->> 'expected_revision')::bigint;
  delta := (edit ->> 'stock_delta_milliunits')::bigint;
  creating := coalesce(edit -> 'creating' = 'true'::jsonb, false);
  if delta <> 0 then
    perform vexul_private.operator_require_permission(_store, 'stock.adjust');
  end if;

  -- One edit of a product at a time, its creation included.
  perform pg_advisory_xact_lock(hashtextextended(_store::text || '/product/' || product_id::text, 0));
  select p.admin_revision into current_revision from public.products p
   where p.establishment_id = _store and p.id = product_id;
  problem := case
    when creating and current_revision is not null then 'product_exists'
    when not creating and current_revision is null then 'product_not_found'
    else vexul_private.product_admin_fields_problem(_store, edit -> 'fields', creating) end;
  if problem is not null then
    return vexul_private.operator_push_answer(_store, 'sync_product_admin_v1', _event,
                                              case when problem = 'product_exists' then 'conflict' else 'error' end, problem);
  end if;
  if coalesce(current_revision, 0) <> expected then
    return vexul_private.operator_push_answer(_store, 'sync_product_admin_v1', _event, 'conflict', 'revision_conflict');
  end if;

  if creating then
    insert into public.products (establishment_id, id, internal_code, name, unit, status, price_cents, cost_cents,
                                 admin_revision)
    values (_store, product_id, 'P-' || replace(product_id::text, '-', ''), edit -> 'fields' ->> 'name',
            edit -> 'fields' ->> 'unit', edit -> 'fields' ->> 'status', (edit -> 'fields' ->> 'price_cents')::bigint,
            (edit -> 'fields' ->> 'cost_cents')::bigint, 0);
  end if;
  perform vexul_private.product_admin_write(_store, product_id, edit -> 'fields', expected + 1);
  answer := jsonb_build_object('operation', _event -> 'operation', 'status', 'accepted',
                               'product', _event -> 'product', 'revision', expected + 1);
  if delta <> 0 then
    stock_version := vexul_private.catalog_apply_stock(_store, product_id, op::uuid, delta);
    answer := answer || jsonb_build_object('stock_receipt', jsonb_build_object(
      'product_id', _event -> 'product', 'delta_milliunits', delta, 'version', stock_version));
  end if;
  return vexul_private.remember_answer(_store, 'sync_product_admin_v1', op, _event, answer);
end
$$;

revoke execute on function public.product_admin_page_v1(uuid, uuid, uuid, integer),
  public.sync_product_admin_v1(uuid, jsonb) from public, anon;
grant execute on function public.product_admin_page_v1(uuid, uuid, uuid, integer),
  public.sync_product_admin_v1(uuid, jsonb) to authenticated;

-- The helpers run inside the procedures only; the API's roles never call them directly.
revoke execute on function vexul_private.product_admin_fields_problem(uuid, jsonb, boolean),
  vexul_private.product_admin_write(uuid, uuid, jsonb, bigint)
  from public;
