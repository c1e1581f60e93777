-- The store's finance book as the cloud keeps it: the titles (payables, receivables), accounts and
-- categories with their revisions, the ledger entries (settlements, reversals, transfer legs), and
-- one receipt per finance operation, numbered per store in the order they were applied. A
-- terminal pushes one operation at a time and the cloud applies it as the terminal did, with the
-- same checks, so that every terminal's copy of the book is rebuilt from the receipts.

create table public.finance_records (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  kind text not null check (kind in ('payable', 'receivable', 'account', 'category')),
  id text not null,
  revision bigint not null check (revision between 1 and 9007199254740991),
  document jsonb not null,
  operation_id text not null,
  updated_at timestamptz not null default now(),
  primary key (establishment_id, kind, id)
);

create table public.finance_entries (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  id text not null,
  operation text not null,
  account_id text not null,
  title_kind text check (title_kind in ('payable', 'receivable')),
  title_id text,
  amount_cents bigint not null check (amount_cents <> 0 and abs(amount_cents) <= 9007199254740991),
  principal_cents bigint not null check (abs(principal_cents) <= 9007199254740991),
  occurred_on text not null,
  document jsonb not null,
  reverses text,
  primary key (establishment_id, id),
  unique (establishment_id, reverses)
);
create index finance_entries_title on public.finance_entries (establishment_id, title_kind, title_id);

create table public.finance_receipts (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  sequence bigint not null check (sequence >= 1),
  operation text not null,
  receipt jsonb not null,
  created_at timestamptz not null default now(),
  primary key (establishment_id, sequence),
  unique (establishment_id, operation)
);

-- The last sequence given per store. Its row is locked by every finance write until commit, so
-- the writes of one store are applied one at a time and their sequences become visible in order:
-- a page never passes over a sequence that commits later.
create table vexul_private.finance_sequences (
  establishment_id uuid primary key references public.establishments (id) on delete cascade,
  last_sequence bigint not null default 0
);

alter table public.finance_records enable row level security;
alter table public.finance_entries enable row level security;
alter table public.finance_receipts enable row level security;

-- A refusal of the operation: `_status` "conflict" (the book moved under it) or "rejected" (it
-- can never apply), with its finance code. Raised as VX001 and caught by the sync procedure, which
-- rolls back what the operation wrote and answers it.
create function vexul_private.finance_refuse(_status text, _code text) returns void
language plpgsql
as $$
begin
  raise exception using errcode = 'VX001', message = _code, detail = _status;
end
$$;

-- A whole number of cents from `_minimum` to 2^53 - 1, or a refusal.
create function vexul_private.finance_cents(_value jsonb, _minimum bigint) returns bigint
language plpgsql
as $$
declare
  cents bigint := vexul_private.ux_integer(_value);
begin
  if cents is null or cents < _minimum or cents > 9007199254740991 then
    perform vexul_private.finance_refuse('rejected', 'finance_invalid_amount');
  end if;
  return cents;
end
$$;

-- A date written YYYY-MM-DD that the calendar has, or null.
create function vexul_private.finance_date_text(_value jsonb) returns text
language plpgsql immutable
as $$
begin
  if jsonb_typeof(_value) = 'string' and (_value #>> '{}') ~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}$'
     and to_char((_value #>> '{}')::date, 'YYYY-MM-DD') = (_value #>> '{}') then
    return _value #>> '{}';
  end if;
  return null;
exception when datetime_field_overflow or invalid_datetime_format then
  return null;
end
$$;

create function vexul_private.finance_date(_value jsonb) returns text
language plpgsql
as $$
declare
  day text := vexul_private.finance_date_text(_value);
begin
  if day is null then
    perform vexul_private.finance_refuse('rejected', 'finance_invalid_date');
  end if;
  return day;
end
$$;

-- A required text of at most `_limit` characters, or a refusal.
create function vexul_private.finance_text(_value jsonb, _limit integer) returns text
language plpgsql
as $$
begin
  if not vexul_private.ux_text_within(_value, _limit) then
    perform vexul_private.finance_refuse('rejected', 'finance_invalid_command');
  end if;
  return _value #>> '{}';
end
$$;

-- What every terminal checks of a record it receives: a named document and, for a title, its
-- amount, status and due date.
create function vexul_private.finance_check_record(_kind text, _document jsonb) returns void
language plpgsql
as $$
begin
  if jsonb_typeof(_document) is distinct from 'object' or length(_document::text) > 3000000
     or not vexul_private.ux_text_within(_document -> 'name', 180) then
    perform vexul_private.finance_refuse('rejected', 'finance_invalid_record');
  end if;
  if _kind in ('payable', 'receivable') and (
       coalesce(vexul_private.ux_integer(_document -> 'amount_cents') not between 1 and 9007199254740991, true)
       or coalesce(_document ->> 'status', '') not in ('open', 'cancelled')
       or jsonb_typeof(_document -> 'status') is distinct from 'string'
       or vexul_private.finance_date_text(_document -> 'due_on') is null) then
    perform vexul_private.finance_refuse('rejected', 'finance_invalid_record');
  end if;
end
$$;

-- The name-based (SHA-1, version 5) UUID of `_name` in the OID namespace, lower-case and
-- hyphenated: the id of a transfer leg, as every terminal derives it.
create function vexul_private.finance_uuid_v5(_name text) returns text
language sql immutable
as $$
  select substr(h, 1, 8) || '-' || substr(h, 9, 4) || '-5' || substr(h, 14, 3) || '-'
      || to_hex((get_byte(d, 8) & 63) | 128) || substr(h, 19, 2) || '-' || substr(h, 21, 12)
    from (select d, encode(d, 'hex') as h
            from (select extensions.digest(decode('6ba7b8129dad11d180b400c04fd430c8', 'hex')
                                           || convert_to(_name, 'UTF8'), 'sha1') as d) raw) hashed
$$;

create function vexul_private.finance_record_item(_store uuid, _kind text, _id text) returns jsonb
language sql stable security definer set search_path = public, pg_temp
as $$
  select jsonb_build_object('kind', r.kind, 'id', r.id, 'revision', r.revision, 'document', r.document)
    from public.finance_records r where r.establishment_id = _store and r.kind = _kind and r.id = _id
$$;

create function vexul_private.finance_entry_item(_store uuid, _id text) returns jsonb
language sql stable security definer set search_path = public, pg_temp
as $$
  select jsonb_build_object('id', e.id, 'operation', e.operation, 'account_id', e.account_id,
                            'title_kind', e.title_kind, 'title_id', e.title_id, 'amount_cents', e.amount_cents,
                            'principal_cents', e.principal_cents, 'date', e.occurred_on, 'document', e.document,
                            'reverses', e.reverses)
    from public.finance_entries e where e.establishment_id = _store and e.id = _id
$$;

-- An account of the store whose `active` is true, or a refusal.
create function vexul_private.finance_require_account(_store uuid, _id text) returns void
language plpgsql stable security definer set search_path = public, pg_temp
as $$
begin
  if not exists (select 1 from public.finance_records r
                  where r.establishment_id = _store and r.kind = 'account' and r.id = _id
                    and r.document -> 'active' = 'true'::jsonb) then
    perform vexul_private.finance_refuse('rejected', 'finance_account_unavailable');
  end if;
end
$$;

-- Applies one finance command to the store's book as the terminal applied it; answers the
-- receipt's {records, entries}: the records as they now stand and the entries written.
create function vexul_private.finance_apply(_store uuid, _operation text, _command jsonb) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  action text := _command ->> 'action';
  record_kind text := _command ->> 'kind';
  record_id text := _command ->> 'id';
  expected bigint := vexul_private.ux_integer(_command -> 'expected');
  doc jsonb := _command -> 'document';
  before_revision bigint;
  before_document jsonb;
  installment jsonb;
  installment_id text;
  seen text[] := '{}';
  records jsonb := '[]';
  entries jsonb := '[]';
  amount bigint;
  principal bigint;
  paid bigint;
  settled record;
  accounts text[];
  leg integer;
begin
  if jsonb_typeof(_command -> 'action') is distinct from 'string' or jsonb_typeof(_command -> 'kind') is distinct from 'string'
     or record_kind not in ('payable', 'receivable', 'account', 'category') or not vexul_private.ux_is_uuid(record_id)
     or jsonb_typeof(_command -> 'id') is distinct from 'string'
     or expected is null or expected < 0 or expected > 9007199254740990 or length(coalesce(doc, 'null')::text) > 3000000 then
    perform vexul_private.finance_refuse('rejected', 'finance_invalid_command');
  end if;
  select r.revision, r.document into before_revision, before_document from public.finance_records r
   where r.establishment_id = _store and r.kind = record_kind and r.id = record_id for update;

  if action = 'save' then
    if coalesce(before_revision, 0) <> expected then
      perform vexul_private.finance_refuse('conflict', 'finance_revision_conflict');
    end if;
    perform vexul_private.finance_check_record(record_kind, doc);
    insert into public.finance_records as r (establishment_id, kind, id, revision, document, operation_id)
    values (_store, record_kind, record_id, expected + 1, doc, _operation)
    on conflict (establishment_id, kind, id) do update
      set revision = excluded.revision, document = excluded.document, operation_id = excluded.operation_id,
          updated_at = now();
    records := jsonb_build_array(vexul_private.finance_record_item(_store, record_kind, record_id));

  elsif action = 'save_batch' then
    if expected <> 0 or record_kind not in ('payable', 'receivable') or jsonb_typeof(doc -> 'installments') is distinct from 'array'
       or jsonb_array_length(doc -> 'installments') not between 1 and 60 then
      perform vexul_private.finance_refuse('rejected', 'finance_invalid_command');
    end if;
    for installment in select value from jsonb_array_elements(doc -> 'installments') loop
      installment_id := installment ->> 'id';
      if jsonb_typeof(installment -> 'id') is distinct from 'string' or length(installment_id) > 40
         or not vexul_private.ux_is_uuid(installment_id) or installment_id = any (seen) then
        perform vexul_private.finance_refuse('rejected', 'finance_invalid_command');
      end if;
      seen := seen || installment_id;
      if exists (select 1 from public.finance_records r
                  where r.establishment_id = _store and r.kind = record_kind and r.id = installment_id) then
        perform vexul_private.finance_refuse('conflict', 'finance_installment_exists');
      end if;
      perform vexul_private.finance_check_record(record_kind, installment -> 'document');
      insert into public.finance_records (establishment_id, kind, id, revision, document, operation_id)
      values (_store, record_kind, installment_id, 1, installment -> 'document', _operation);
      records := records || jsonb_build_array(vexul_private.finance_record_item(_store, record_kind, installment_id));
    end loop;

  elsif action = 'settle' then
    if record_kind not in ('payable', 'receivable') then
      perform vexul_private.finance_refuse('rejected', 'finance_invalid_command');
    end if;
    if before_revision is null then
      perform vexul_private.finance_refuse('rejected', 'finance_title_not_found');
    end if;
    if before_revision <> expected or before_document -> 'status' is distinct from '"open"'::jsonb then
      perform vexul_private.finance_refuse('conflict', 'finance_title_changed');
    end if;
    perform vexul_private.finance_require_account(_store, vexul_private.finance_text(doc -> 'account_id', 40));
    amount := vexul_private.finance_cents(doc -> 'amount_cents', 0);
    principal := amount + vexul_private.finance_cents(doc -> 'discount_cents', 0)
               - vexul_private.finance_cents(doc -> 'interest_cents', 0)
               - vexul_private.finance_cents(doc -> 'fine_cents', 0);
    select coalesce(sum(e.principal_cents), 0) into paid from public.finance_entries e
     where e.establishment_id = _store and e.title_kind = record_kind and e.title_id = record_id;
    if amount < 1 or principal < 1
       or principal > vexul_private.finance_cents(before_document -> 'amount_cents', 1) - paid then
      perform vexul_private.finance_refuse('rejected', 'finance_balance_exceeded');
    end if;
    if coalesce(doc ->> 'method', '') not in ('cash', 'debit', 'credit', 'pix', 'other')
       or jsonb_typeof(doc -> 'method') is distinct from 'string' then
      perform vexul_private.finance_refuse('rejected', 'finance_invalid_command');
    end if;
    insert into public.finance_entries (establishment_id, id, operation, account_id, title_kind, title_id, amount_cents,
                                        principal_cents, occurred_on, document, reverses)
    values (_store, _operation, _operation, doc ->> 'account_id', record_kind, record_id,
            case when record_kind = 'payable' then -amount else amount end, principal,
            vexul_private.finance_date(doc -> 'date'), doc, null);
    update public.finance_records r set revision = r.revision + 1, operation_id = _operation, updated_at = now()
     where r.establishment_id = _store and r.kind = record_kind and r.id = record_id;
    records := jsonb_build_array(vexul_private.finance_record_item(_store, record_kind, record_id));
    entries := jsonb_build_array(vexul_private.finance_entry_item(_store, _operation));

  elsif action = 'reverse' then
    select e.* into settled from public.finance_entries e
     where e.establishment_id = _store and e.id = record_id and e.reverses is null and e.title_id is not null;
    if settled.id is null then
      perform vexul_private.finance_refuse('rejected', 'finance_settlement_not_found');
    end if;
    select r.revision into before_revision from public.finance_records r
     where r.establishment_id = _store and r.kind = settled.title_kind and r.id = settled.title_id for update;
    if before_revision is null then
      perform vexul_private.finance_refuse('rejected', 'finance_title_not_found');
    end if;
    if before_revision <> expected then
      perform vexul_private.finance_refuse('conflict', 'finance_title_changed');
    end if;
    if record_kind <> settled.title_kind then
      perform vexul_private.finance_refuse('rejected', 'finance_invalid_command');
    end if;
    perform vexul_private.finance_text(doc -> 'reason', 500);
    if exists (select 1 from public.finance_entries e where e.establishment_id = _store and e.reverses = record_id) then
      perform vexul_private.finance_refuse('conflict', 'finance_already_reversed');
    end if;
    insert into public.finance_entries (establishment_id, id, operation, account_id, title_kind, title_id, amount_cents,
                                        principal_cents, occurred_on, document, reverses)
    values (_store, _operation, _operation, settled.account_id, settled.title_kind, settled.title_id,
            -settled.amount_cents, -settled.principal_cents, vexul_private.finance_date(doc -> 'date'),
            jsonb_build_object('original', settled.document, 'reason', doc -> 'reason'), record_id);
    update public.finance_records r set revision = r.revision + 1, operation_id = _operation, updated_at = now()
     where r.establishment_id = _store and r.kind = settled.title_kind and r.id = settled.title_id;
    records := jsonb_build_array(vexul_private.finance_record_item(_store, settled.title_kind, settled.title_id));
    entries := jsonb_build_array(vexul_private.finance_entry_item(_store, _operation));

  elsif action = 'transfer' then
    accounts := array[vexul_private.finance_text(doc -> 'from_account', 40),
                      vexul_private.finance_text(doc -> 'to_account', 40)];
    if accounts[1] = accounts[2] then
      perform vexul_private.finance_refuse('rejected', 'finance_invalid_command');
    end if;
    if record_kind <> 'account' or record_id <> accounts[1] or before_revision is null or before_revision <> expected then
      perform vexul_private.finance_refuse('conflict', 'finance_account_changed');
    end if;
    perform vexul_private.finance_require_account(_store, accounts[1]);
    perform vexul_private.finance_require_account(_store, accounts[2]);
    amount := vexul_private.finance_cents(doc -> 'amount_cents', 1);
    for leg in 0 .. 1 loop
      insert into public.finance_entries (establishment_id, id, operation, account_id, title_kind, title_id,
                                          amount_cents, principal_cents, occurred_on, document, reverses)
      values (_store, vexul_private.finance_uuid_v5(_operation || ':' || leg), _operation, accounts[leg + 1], null, null,
              case when leg = 0 then -amount else amount end, 0, vexul_private.finance_date(doc -> 'date'), doc, null);
      entries := entries || jsonb_build_array(
        vexul_private.finance_entry_item(_store, vexul_private.finance_uuid_v5(_operation || ':' || leg)));
    end loop;

  else
    perform vexul_private.finance_refuse('rejected', 'finance_invalid_command');
  end if;
  return jsonb_build_object('records', records, 'entries', entries);
end
$$;

-- One pushed finance event of this terminal: its receipt, accepted with the next sequence of the
-- store or refused with a finance code; a replay gets the first receipt, marked `duplicate` when
-- it was an acceptance.
create function public.vexul_finance_sync_v1(_store uuid, _terminal uuid, _event jsonb) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  operation text;
  kept jsonb;
  command jsonb;
  applied jsonb;
  status text;
  code text;
  next_sequence bigint;
  receipt jsonb;
begin
  -- Finance is the administrator's, as on the terminals.
  perform vexul_private.require_role(_store, array['admin']);
  perform vexul_private.ux_caller_must(_store, array['cash.manage', 'settings.manage']);
  perform vexul_private.require_terminal(_store, _terminal);
  if jsonb_typeof(_event) is distinct from 'object' or jsonb_typeof(_event -> 'operation') is distinct from 'string'
     or not vexul_private.ux_is_uuid(_event ->> 'operation') then
    raise exception using errcode = 'P0001', message = 'finance_event_invalid';
  end if;
  operation := _event ->> 'operation';
  receipt := jsonb_build_object('protocol', 'vexul_finance_receipt_v1', 'store', _store::text, 'operation', operation);
  begin
    kept := vexul_private.replayed_answer(_store, 'vexul_finance_sync_v1', operation, _event, 'finance_operation_reused');
  exception when raise_exception then
    return receipt || '{"status": "rejected", "code": "finance_operation_reused"}';
  end;
  if kept is not null then
    return case when kept ->> 'status' = 'accepted' then kept || '{"duplicate": true}' else kept end;
  end if;

  insert into vexul_private.finance_sequences (establishment_id) values (_store) on conflict do nothing;
  select s.last_sequence + 1 into next_sequence from vexul_private.finance_sequences s
   where s.establishment_id = _store for update;

  command := _event #> '{intent,command}';
  if (_event ->> 'protocol') is distinct from 'finance_local_patch29' or (_event ->> 'store') is distinct from _store::text
     or jsonb_typeof(command) is distinct from 'object' or (command ->> 'operation') is distinct from operation
     or not vexul_private.ux_is_uuid(_event #>> '{intent,operator}')
     or not vexul_private.ux_is_uuid(_event #>> '{intent,terminal}')
     or (_event #>> '{intent,terminal}')::uuid <> _terminal then
    status := 'rejected';
    code := 'finance_event_invalid';
  else
    begin
      applied := vexul_private.finance_apply(_store, operation, command);
    exception
      when sqlstate 'VX001' then
        get stacked diagnostics code = message_text, status = pg_exception_detail;
      when unique_violation then
        status := 'conflict';
        code := 'finance_already_applied';
    end;
  end if;

  if code is not null then
    receipt := receipt || jsonb_build_object('status', status, 'code', code);
  else
    receipt := receipt || jsonb_build_object('status', 'accepted', 'sequence', next_sequence, 'event', _event)
               || applied;
    update vexul_private.finance_sequences set last_sequence = next_sequence where establishment_id = _store;
    insert into public.finance_receipts (establishment_id, sequence, operation, receipt)
    values (_store, next_sequence, operation, receipt);
  end if;
  return vexul_private.remember_answer(_store, 'vexul_finance_sync_v1', operation, _event, receipt);
end
$$;

-- The store's receipts after the sequence `_after`, at most `_limit` (capped at 20), in sequence
-- order.
create function public.vexul_finance_page_v1(_store uuid, _terminal uuid, _after bigint default 0,
                                             _limit integer default 2) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
begin
  perform vexul_private.require_member(_store);
  perform vexul_private.ux_caller_must(_store, array['reports.read']);
  perform vexul_private.require_terminal(_store, _terminal);
  return jsonb_build_object(
    'protocol', 'vexul_finance_page_v1',
    'store', _store::text,
    'rows', coalesce((
      select jsonb_agg(jsonb_build_object('sequence', r.sequence, 'receipt', r.receipt) order by r.sequence)
        from (select f.sequence, f.receipt from public.finance_receipts f
               where f.establishment_id = _store and f.sequence > coalesce(_after, 0)
               order by f.sequence
               limit greatest(1, least(coalesce(_limit, 2), 20))) r), '[]'));
end
$$;

revoke execute on function public.vexul_finance_sync_v1(uuid, uuid, jsonb),
  public.vexul_finance_page_v1(uuid, uuid, bigint, integer) from public, anon;
grant execute on function public.vexul_finance_sync_v1(uuid, uuid, jsonb),
  public.vexul_finance_page_v1(uuid, uuid, bigint, integer) to authenticated;

-- The book's writers are for these procedures only: nobody calls them directly.
revoke execute on function vexul_private.finance_apply(uuid, text, jsonb),
  vexul_private.finance_record_item(uuid, text, text), vexul_private.finance_entry_item(uuid, text),
  vexul_private.finance_require_account(uuid, text) from public;
