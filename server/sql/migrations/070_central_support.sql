-- The maker's support desk as the central service keeps it: the tickets the operators open from
-- their terminals and the messages they write on them. One function takes the four actions of
-- the terminals' support exchange (submit, capabilities, message and reopen, read).

create table public.support_tickets (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  -- The terminal's operation id, kept as received: the receipt and the pages echo it.
  operation text collate "C" not null,
  operator_id text not null,
  terminal_id uuid not null,
  document jsonb not null check (jsonb_typeof(document) = 'object'),
  status text not null default 'open' check (status in ('open', 'in_progress', 'resolved')),
  -- The support team's answers, each {text, date, ...}.
  responses jsonb not null default '[]' check (jsonb_typeof(responses) = 'array'),
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  primary key (establishment_id, operation)
);
create index support_tickets_page on public.support_tickets (establishment_id, operator_id, terminal_id, operation);

create table public.support_messages (
  establishment_id uuid not null references public.establishments (id) on delete cascade,
  operation text collate "C" not null,
  ticket text collate "C" not null,
  operator_id text not null,
  terminal_id uuid not null,
  message jsonb not null check (jsonb_typeof(message) = 'object'),
  created_at timestamptz not null default now(),
  primary key (establishment_id, operation),
  foreign key (establishment_id, ticket) references public.support_tickets (establishment_id, operation)
);

alter table public.support_tickets enable row level security;
alter table public.support_messages enable row level security;

-- The members of a ticket that its receipt gives back for the terminal to compare.
create function vexul_private.support_source(_document jsonb) returns jsonb
language sql immutable
as $$
  select coalesce(jsonb_object_agg(d.key, d.value), '{}'::jsonb)
    from jsonb_each(_document) d
   where d.key in ('subject', 'description', 'kind', 'priority', 'page', 'attachments') and d.value <> 'null'::jsonb
$$;

-- The ticket's receipt: the members the terminal checks against its own copy.
create function vexul_private.support_receipt(_ticket public.support_tickets) returns jsonb
language sql immutable
as $$
  select jsonb_build_object(
    'operation', _ticket.operation, 'store', _ticket.establishment_id, 'operator', _ticket.operator_id,
    'terminal', _ticket.terminal_id, 'protocol', 'VEXUL-' || _ticket.operation, 'status', _ticket.status,
    'responses', _ticket.responses,
    'source_document', vexul_private.support_source(_ticket.document),
    'created_at', vexul_private.iso(_ticket.created_at))
$$;

-- A refusal of the central's routes: P0001 with the code as its message.
create function vexul_private.central_refuse(_code text) returns void
language plpgsql
as $$
begin
  raise exception using errcode = 'P0001', message = _code;
end
$$;

-- One request of the support exchange. Refusals are P0001 with the code as the message:
-- `invalid_request`, `operation_conflict` (the same operation id with other content),
-- `ticket_unknown`; a caller who is not the request's operator, or not a member of its store, or
-- a revoked terminal: 42501.
create or replace function public.central_support_v1(_request jsonb) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  action text := _request ->> 'action';
  store uuid;
  terminal uuid;
  operator text;
  op text;
  ticket public.support_tickets;
  kept public.support_messages;
  sent jsonb;
  after_cursor text;
begin
  if jsonb_typeof(_request) is distinct from 'object'
     or not vexul_private.pdv_is_uuid(_request -> 'store') or not vexul_private.pdv_is_uuid(_request -> 'terminal')
     or jsonb_typeof(_request -> 'operator') is distinct from 'string' then
    perform vexul_private.central_refuse('invalid_request');
  end if;
  store := (_request ->> 'store')::uuid;
  terminal := (_request ->> 'terminal')::uuid;
  operator := _request ->> 'operator';
  perform vexul_private.require_member(store);
  -- The operator of a terminal's session is its cloud account: nobody writes or reads as another.
  if operator is distinct from auth.uid()::text then
    raise exception using errcode = '42501', message = 'permission denied: another operator';
  end if;
  perform vexul_private.require_terminal(store, terminal);

  if action = 'capabilities' then
    return jsonb_build_object('conversation', true);
  end if;

  if action = 'read' then
    if _request ? 'after' and jsonb_typeof(_request -> 'after') is distinct from 'string' then
      perform vexul_private.central_refuse('invalid_request');
    end if;
    after_cursor := coalesce(_request ->> 'after', '');
    return jsonb_build_object('tickets', coalesce((
      select jsonb_agg(vexul_private.support_receipt(p.t) order by (p.t).operation)
        from (select t from public.support_tickets t
               where t.establishment_id = store and t.operator_id = operator and t.terminal_id = terminal
                 and t.operation > after_cursor collate "C"
               order by t.operation limit 100) p), '[]'::jsonb));
  end if;

  if action not in ('submit', 'message', 'reopen') or not vexul_private.pdv_is_uuid(_request -> 'operation') then
    perform vexul_private.central_refuse('invalid_request');
  end if;
  op := _request ->> 'operation';

  if action = 'submit' then
    if jsonb_typeof(_request -> 'document') is distinct from 'object'
       or jsonb_typeof(_request #> '{document,subject}') is distinct from 'string' then
      perform vexul_private.central_refuse('invalid_request');
    end if;
    insert into public.support_tickets (establishment_id, operation, operator_id, terminal_id, document)
    values (store, op, operator, terminal, _request -> 'document')
    on conflict (establishment_id, operation) do nothing
    returning * into ticket;
    if ticket.operation is null then
      -- A submission sent again (its receipt was lost) gets the ticket as it stands; another
      -- ticket under the same id is refused.
      select * into ticket from public.support_tickets t
       where t.establishment_id = store and t.operation = _request ->> 'operation' for update;
      if ticket.operator_id <> operator or ticket.terminal_id <> terminal
         or vexul_private.support_source(ticket.document)
            <> vexul_private.support_source(_request -> 'document') then
        perform vexul_private.central_refuse('operation_conflict');
      end if;
    end if;
    return vexul_private.support_receipt(ticket);
  end if;

  -- A message, or the reopening of a resolved ticket with a message.
  if jsonb_typeof(_request -> 'ticket') is distinct from 'string' or jsonb_typeof(_request -> 'text') is distinct from 'string'
     or (_request ? 'attachments' and jsonb_typeof(_request -> 'attachments') not in ('array', 'null')) then
    perform vexul_private.central_refuse('invalid_request');
  end if;
  sent := _request - 'state';
  select * into ticket from public.support_tickets t
   where t.establishment_id = store and t.operation = _request ->> 'ticket' and t.operator_id = operator for update;
  if ticket.operation is null then
    perform vexul_private.central_refuse('ticket_unknown');
  end if;
  insert into public.support_messages (establishment_id, operation, ticket, operator_id, terminal_id, message)
  values (store, op, ticket.operation, operator, terminal, sent)
  on conflict (establishment_id, operation) do nothing
  returning * into kept;
  if kept.operation is null then
    select * into kept from public.support_messages m where m.establishment_id = store and m.operation = op;
    if kept.message <> sent then
      perform vexul_private.central_refuse('operation_conflict');
    end if;
  elsif action = 'reopen' and ticket.status = 'resolved' then
    update public.support_tickets t set status = 'open', updated_at = now()
     where t.establishment_id = store and t.operation = ticket.operation;
  end if;
  return kept.message || jsonb_build_object('state', 'confirmed');
end
$$;

revoke execute on function public.central_support_v1(jsonb) from public, anon;
grant execute on function public.central_support_v1(jsonb) to authenticated;
revoke execute on function vexul_private.support_receipt(public.support_tickets), vexul_private.central_refuse(text),
  vexul_private.support_source(jsonb)
  from public;
