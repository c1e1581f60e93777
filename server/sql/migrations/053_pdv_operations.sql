-- Sale edits and cancellations, orders, quotes and their conversions, as the terminals push them
-- one operation at a time: each applied once against the revision it was made on, moving the stock
-- it holds or gives back, landing the sale a conversion made and numbering new sales and orders.

create function vexul_private.pdv_action_kind(_action text) returns text
language sql immutable
as $$
  select case when _action in ('sale', 'edit', 'cancel') then 'sale'
              when _action in ('order', 'convert', 'cancel_order') then 'order'
              when _action in ('quote', 'quote_sale', 'quote_order', 'cancel_quote') then 'quote' end
$$;

-- The right an operator needs to push an action.
create function vexul_private.pdv_action_permission(_action text) returns text
language sql immutable
as $$
  select case when _action = 'edit' then 'sales.edit'
              when _action = 'cancel' then 'sales.cancel'
              when _action in ('order', 'convert', 'quote', 'quote_sale', 'quote_order', 'cancel_order', 'cancel_quote')
                then 'orders.manage'
              else 'sales.write' end
$$;

create function vexul_private.pdv_commits_stock(_document jsonb) returns boolean
language sql immutable
as $$
  select coalesce(vexul_private.pdv_integer(_document -> 'stock_commitment_version') = 1, false)
$$;

-- Whether a document's lines can be counted for stock: each with a text product id and a whole
-- positive quantity. No document (null) has none to count.
create function vexul_private.pdv_lines_well_formed(_document jsonb) returns boolean
language sql immutable
as $$
  select _document is null or coalesce(
    coalesce(jsonb_typeof(_document -> 'items'), 'array') = 'array'
    and not exists (select 1 from jsonb_array_elements(coalesce(_document -> 'items', '[]'::jsonb)) i
                     where not coalesce(jsonb_typeof(i.value -> 'product_id') = 'string'
                                        and vexul_private.pdv_integer(i.value -> 'quantity_milliunits') > 0, false)),
    false)
$$;

-- The stock an operation holds or gives back by product, byte order: the old quantities minus the
-- new, for the actions that move stock (a sale moves it through its own landing).
create function vexul_private.pdv_operation_stock(_action text, _before jsonb, _document jsonb)
returns table (product_id text, delta bigint)
language plpgsql immutable
as $$
declare
  old_document jsonb;
  new_document jsonb;
begin
  if _action = 'edit' then
    old_document := _before; new_document := _document;
  elsif _action = 'cancel' then
    old_document := _before;
  elsif _action = 'order' and vexul_private.pdv_commits_stock(_document) then
    old_document := case when vexul_private.pdv_commits_stock(_before) then _before end;
    new_document := _document;
  elsif _action = 'quote_order' then
    old_document := case when vexul_private.pdv_commits_stock(_before) then _before end;
    new_document := _document;
  elsif _action in ('convert', 'cancel_order') and vexul_private.pdv_commits_stock(_document) then
    old_document := _before;
  else
    return;
  end if;
  return query
    select coalesce(o.product_id, n.product_id), coalesce(o.milliunits, 0) - coalesce(n.milliunits, 0)
      from vexul_private.pdv_stock_quantities(old_document) o
      full join vexul_private.pdv_stock_quantities(new_document) n on n.product_id = o.product_id
     where coalesce(o.milliunits, 0) - coalesce(n.milliunits, 0) <> 0
     order by coalesce(o.product_id, n.product_id) collate "C";
end
$$;

-- Writes a head at `_revision`, or answers false when the entity already has one and `_create`
-- asks for a new one.
create function vexul_private.pdv_write_head(_store uuid, _kind text, _entity uuid, _revision bigint,
                                             _document jsonb, _create boolean)
returns boolean
language plpgsql security definer set search_path = public, pg_temp
as $$
begin
  if _create then
    insert into public.pdv_heads (establishment_id, entity_kind, entity_id, revision, document)
    values (_store, _kind, _entity, _revision, _document)
    on conflict do nothing;
    return found;
  end if;
  insert into public.pdv_heads (establishment_id, entity_kind, entity_id, revision, document)
  values (_store, _kind, _entity, _revision, _document)
  on conflict (establishment_id, entity_kind, entity_id) do update
    set revision = excluded.revision, document = excluded.document, updated_at = now();
  return true;
end
$$;

-- One PDV operation event ({operation, terminal, operator, kind, entity, expected_revision, action,
-- before, document, captured_at, sale_payload, cash_context}). Accepted once with
-- {operation, status, revision, stock_receipts} (and, for a conversion into a sale, sale_id and
-- sale_stock_receipts); a refusal changes nothing and is judged again if the event comes back.
-- The three procedures share one replay key, so an operation sent again by another of them (its
-- order got advances meanwhile) still gets its first answer.
create function vexul_private.pdv_apply_operation(_store uuid, _event jsonb)
returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  operation text;
  action text := _event ->> 'action';
  kind text := _event ->> 'kind';
  entity uuid;
  expected bigint := vexul_private.pdv_integer(_event -> 'expected_revision');
  before_document jsonb;
  document jsonb := _event -> 'document';
  sale_event jsonb := _event -> 'sale_payload';
  terminal uuid;
  kept jsonb;
  head_revision bigint;
  current_revision bigint;
  moved record;
  receipts jsonb := '[]'::jsonb;
  answer jsonb;
  made_sale uuid;
  made_order uuid;
  sale_receipts jsonb;
  head_document jsonb;
begin
  operation := _event ->> 'operation';
  if jsonb_typeof(_event) is distinct from 'object' or not vexul_private.pdv_is_uuid(_event -> 'operation') then
    return vexul_private.pdv_answer(operation, 'error', 'invalid_payload');
  end if;
  if vexul_private.pdv_action_kind(action) is distinct from kind then
    return vexul_private.pdv_answer(operation, 'error', 'invalid_action');
  end if;
  if not vexul_private.pdv_is_uuid(_event -> 'entity') or not vexul_private.pdv_is_uuid(_event -> 'terminal')
     or jsonb_typeof(_event -> 'operator') is distinct from 'string'
     or jsonb_typeof(_event -> 'captured_at') is distinct from 'string'
     or expected is null or expected < 0
     or jsonb_typeof(document) is distinct from 'object'
     or coalesce(jsonb_typeof(_event -> 'before'), 'null') not in ('object', 'null') then
    return vexul_private.pdv_answer(operation, 'error', 'invalid_payload');
  end if;
  entity := (_event ->> 'entity')::uuid;
  terminal := (_event ->> 'terminal')::uuid;
  before_document := case when jsonb_typeof(_event #> '{before,document}') = 'object'
                          then _event #> '{before,document}' end;
  if not vexul_private.pdv_lines_well_formed(document) or not vexul_private.pdv_lines_well_formed(before_document) then
    return vexul_private.pdv_answer(operation, 'error', 'invalid_payload');
  end if;
  if action in ('convert', 'quote_sale') then
    if not vexul_private.pdv_is_uuid(document -> 'converted_sale_id')
       or jsonb_typeof(sale_event) is distinct from 'object'
       or lower(sale_event ->> 'sale') is distinct from lower(document ->> 'converted_sale_id')
       or not vexul_private.pdv_local_sale_well_formed(jsonb_build_object(
            '_sale', sale_event -> 'sale', '_operation', sale_event -> 'sale', '_terminal', sale_event -> 'terminal',
            '_operator', sale_event -> 'operator', '_captured_at', sale_event -> 'captured_at',
            '_notes', sale_event -> 'notes', '_items', sale_event -> 'items', '_payments', sale_event -> 'payments'))
    then
      return vexul_private.pdv_answer(operation, 'error', 'invalid_payload');
    end if;
    made_sale := (document ->> 'converted_sale_id')::uuid;
  elsif action = 'quote_order' then
    if not vexul_private.pdv_is_uuid(document -> 'converted_order_id') then
      return vexul_private.pdv_answer(operation, 'error', 'invalid_payload');
    end if;
    made_order := (document ->> 'converted_order_id')::uuid;
  end if;

  kept := vexul_private.pdv_replay(_store, 'pdv_operation', lower(operation), _event);
  if kept is not null then
    return kept;
  end if;
  -- The pushing operator's right for the action, as its terminal checks it; refused, the
  -- operation stays pending there.
  perform vexul_private.operator_require_permission(_store, vexul_private.pdv_action_permission(action));
  if not vexul_private.terminal_stands(_store, terminal) then
    return vexul_private.pdv_answer(operation, 'conflict', 'terminal_revoked');
  end if;

  -- One operation at a time per document: the revision read here holds until this one commits.
  perform pg_advisory_xact_lock(hashtextextended(_store::text || '/entity/' || kind || '/' || entity::text, 0));
  select h.revision into head_revision from public.pdv_heads h
   where h.establishment_id = _store and h.entity_kind = kind and h.entity_id = entity;
  current_revision := coalesce(head_revision, 0);
  -- A sale that landed and was never changed stands at revision 1, as its terminal shows it.
  if head_revision is null and kind = 'sale' and action <> 'sale'
     and exists (select 1 from public.pdv_sales s where s.establishment_id = _store and s.id = entity) then
    current_revision := 1;
  end if;
  if current_revision <> expected then
    return vexul_private.pdv_answer(operation, 'conflict', 'revision_conflict');
  end if;
  if made_sale is not null
     and exists (select 1 from public.pdv_sales s where s.establishment_id = _store and s.id = made_sale) then
    return vexul_private.pdv_answer(operation, 'conflict', 'duplicate_operation');
  end if;
  if made_order is not null
     and exists (select 1 from public.pdv_heads h
                  where h.establishment_id = _store and h.entity_kind = 'order' and h.entity_id = made_order) then
    return vexul_private.pdv_answer(operation, 'conflict', 'revision_conflict');
  end if;

  perform vexul_private.catalog_lock_stock(_store, array(
    select o.product_id from vexul_private.pdv_operation_stock(action, before_document, document) o
    union all
    select i.value ->> 'product_id' from jsonb_array_elements(
      case when made_sale is not null then sale_event -> 'items' else '[]'::jsonb end) i));
  for moved in select * from vexul_private.pdv_operation_stock(action, before_document, document) loop
    receipts := receipts || vexul_private.catalog_move_stock(_store, operation::uuid, moved.product_id, moved.delta);
  end loop;

  head_document := document;
  if action in ('quote_order', 'quote_sale') and before_document is not null then
    -- The quote keeps its own lines and times; only its outcome changes.
    head_document := before_document - 'converted_order_id' - 'converted_sale_id'
      || jsonb_strip_nulls(jsonb_build_object('status', document -> 'status',
                                              'converted_order_id', document -> 'converted_order_id',
                                              'converted_sale_id', document -> 'converted_sale_id'));
  end if;
  perform vexul_private.pdv_write_head(_store, kind, entity, expected + 1, head_document, false);

  if made_sale is not null then
    sale_receipts := vexul_private.pdv_land_sale(
      _store, made_sale, terminal, sale_event ->> 'operator', sale_event ->> 'captured_at', sale_event -> 'items',
      sale_event -> 'payments', 'conversion', operation::uuid, sale_event, null);
    perform vexul_private.pdv_write_head(
      _store, 'sale', made_sale, 1,
      document - 'converted_sale_id' - 'converted_order_id' - 'stock_commitment_version'
        || jsonb_build_object('status', 'completed')
        || case when kind = 'quote' then jsonb_build_object('original_quote_id', entity) else '{}'::jsonb end,
      true);
  end if;
  if kind = 'order' then
    perform vexul_private.pdv_document_number(_store, 'order', entity);
  end if;
  if made_order is not null then
    perform vexul_private.pdv_write_head(
      _store, 'order', made_order, 1,
      document - 'converted_order_id' - 'converted_sale_id'
        || jsonb_build_object('status', 'open', 'original_quote_id', entity, 'stock_commitment_version', 1,
                              'occurred_at', _event -> 'captured_at'),
      true);
    perform vexul_private.pdv_document_number(_store, 'order', made_order);
  end if;

  -- A sale's own movement; edits, cancellations and conversions keep theirs on their terminal.
  if action = 'sale' and vexul_private.pdv_is_uuid(_event #> '{cash_context,session_id}')
     and jsonb_typeof(document -> 'payments') = 'array' then
    perform vexul_private.cash_record_sale_movement(
      _store, operation::uuid, (_event #>> '{cash_context,session_id}')::uuid, terminal, _event ->> 'operator',
      _event ->> 'captured_at', entity, document -> 'payments');
  end if;

  insert into public.pdv_operations (establishment_id, operation_id, terminal_id, operator_id, entity_kind, entity_id,
                                     action, expected_revision, before, document, captured_at)
  values (_store, operation::uuid, terminal, _event ->> 'operator', kind, entity, action, expected,
          _event -> 'before', document, _event ->> 'captured_at');

  answer := jsonb_build_object('operation', operation, 'status', 'accepted', 'revision', expected + 1,
                               'stock_receipts', receipts);
  if made_sale is not null then
    answer := answer || jsonb_build_object('sale_id', document ->> 'converted_sale_id',
                                           'sale_stock_receipts', sale_receipts);
  end if;
  return vexul_private.remember_answer(_store, 'pdv_operation', lower(operation), _event, answer);
end
$$;

create function public.sync_pdv_operation_zip23(_store uuid, _event jsonb) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
begin
  perform vexul_private.require_member(_store);
  return vexul_private.pdv_apply_operation(_store, _event);
end
$$;

create function public.sync_pdv_order_stock_v1(_store uuid, _event jsonb) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
begin
  perform vexul_private.require_member(_store);
  return vexul_private.pdv_apply_operation(_store, _event);
end
$$;

create function public.sync_pdv_order_advances_v1(_store uuid, _event jsonb) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
begin
  perform vexul_private.require_member(_store);
  return vexul_private.pdv_apply_operation(_store, _event);
end
$$;

-- Whether a refused quote operation may be sent again: it has not been applied and the quote
-- stands at the revision it was made on. {operation, retry}.
create function vexul_private.pdv_quote_retry_probe(_store uuid, _entity text, _operation text, _expected bigint)
returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  current_revision bigint;
begin
  perform vexul_private.require_member(_store);
  if not vexul_private.pdv_is_uuid(to_jsonb(_entity)) or not vexul_private.pdv_is_uuid(to_jsonb(_operation)) then
    return jsonb_build_object('operation', _operation, 'retry', false);
  end if;
  if exists (select 1 from public.pdv_operations o
              where o.establishment_id = _store and o.operation_id = _operation::uuid) then
    return jsonb_build_object('operation', _operation, 'retry', false);
  end if;
  select coalesce(max(h.revision), 0) into current_revision from public.pdv_heads h
   where h.establishment_id = _store and h.entity_kind = 'quote' and h.entity_id = _entity::uuid;
  return jsonb_build_object('operation', _operation, 'retry', current_revision = _expected);
end
$$;

revoke execute on function public.sync_pdv_operation_zip23(uuid, jsonb) from public, anon;
revoke execute on function public.sync_pdv_order_stock_v1(uuid, jsonb) from public, anon;
revoke execute on function public.sync_pdv_order_advances_v1(uuid, jsonb) from public, anon;
grant execute on function public.sync_pdv_operation_zip23(uuid, jsonb) to authenticated;
grant execute on function public.sync_pdv_order_stock_v1(uuid, jsonb) to authenticated;
grant execute on function public.sync_pdv_order_advances_v1(uuid, jsonb) to authenticated;

-- The writing helpers check nobody: only the procedures call them.
revoke execute on function vexul_private.pdv_write_head(uuid, text, uuid, bigint, jsonb, boolean) from public;
revoke execute on function vexul_private.pdv_apply_operation(uuid, jsonb) from public;
