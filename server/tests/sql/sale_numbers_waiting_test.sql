-- A sale that waits for a product's stock holds no commercial number meanwhile: while another
-- writer holds product ...0a, a sale of it waits, a sale of product ...0b lands with the next
-- number, and the waiting one takes the number after it once the writer ends. Each answer's number
-- is the one stored for its sale, and each sale's cash movement is recorded once. Three rounds, on
-- connections of their own; the fixture is committed so they see it; the database is this file's own.
create extension if not exists dblink;

insert into auth.users (id, email) values ('a0000000-0000-4000-8000-000000000001', 'dona@loja.test');
insert into public.establishments (id, name, owner_id)
  values ('b0000000-0000-4000-8000-000000000001', 'Loja A', 'a0000000-0000-4000-8000-000000000001');
insert into public.products (establishment_id, id, internal_code, name, unit, price_cents)
select 'b0000000-0000-4000-8000-000000000001', ('90000000-0000-4000-8000-0000000000' || p)::uuid, 'P-' || p,
       'Produto ' || p, 'un', 100
  from unnest(array['0a', '0b']) p;

-- Product ...0a is sold by terminal ...01, product ...0b by terminal ...02.
create function public.test_sale(_sale uuid, _product text) returns jsonb language sql as $$
  select jsonb_build_object(
    '_store', 'b0000000-0000-4000-8000-000000000001', '_operation', _sale, '_sale', _sale,
    '_terminal', 'c0000000-0000-4000-8000-00000000000' || case when _product = '0a' then 1 else 2 end,
    '_operator', 'op-1',
    '_captured_at', '2026-05-01T12:00:00.000Z', '_notes', '',
    '_items', jsonb_build_array(jsonb_build_object('id', 'l1', 'product_id', '90000000-0000-4000-8000-0000000000' || _product,
                                 'quantity', '1.000', 'unit_price_cents', 100, 'discount_cents', 0, 'catalog_version', 1,
                                 'notes', '', 'unit', 'un')),
    '_payments', jsonb_build_array(
      jsonb_build_object('id', 'pa', 'method', 'cash', 'amount_cents', 100, 'tendered_cents', 100)))
$$;

create function public.test_push(_sale uuid, _product text) returns text language sql as $$
  select format('select public.sync_offline_sale_zip22(%L, public.test_sale(%L, %L), %L)',
                'b0000000-0000-4000-8000-000000000001', _sale, _product,
                jsonb_build_object('session_id', 'd0000000-0000-4000-8000-000000000001', 'session_revision', 1))
$$;

-- Per round: the waiting sale, the other sale, and the answers; whether the other one was pushed
-- while the waiting one was held.
create table public.test_rounds (round int, waiting uuid, other uuid, waiting_answer jsonb, other_answer jsonb,
                                 held boolean);

do $$
declare
  target text := format('dbname=%s host=%s port=%s user=postgres', current_database(),
                        split_part(current_setting('unix_socket_directories'), ',', 1), current_setting('port'));
  writer_pid int;
  waiting_pid int;
  waiting uuid;
  other uuid;
  other_answer jsonb;
  waiting_answer jsonb;
  held boolean;
  give_up timestamptz;
  c text;
  r int;
begin
  perform dblink_connect('writer', target);
  for c in select unnest(array['waiting', 'other']) loop
    perform dblink_connect(c, target);
    perform dblink_exec(c, 'set role authenticated');
    perform dblink_exec(c, format('set request.jwt.claims = %L',
      json_build_object('sub', 'a0000000-0000-4000-8000-000000000001', 'role', 'authenticated')::text));
  end loop;
  -- Waiting for a lock, the other sale would be a fault: it ends with an error instead of hanging.
  perform dblink_exec('other', 'set lock_timeout = ''20s''');
  select p into writer_pid from dblink('writer', 'select pg_backend_pid()') as t(p int);
  select p into waiting_pid from dblink('waiting', 'select pg_backend_pid()') as t(p int);
  for r in 1..3 loop
    waiting := gen_random_uuid();
    other := gen_random_uuid();
    -- Another writer of product ...0a's stock, in flight.
    perform dblink_exec('writer', 'begin');
    perform * from dblink('writer', 'select 1 from public.products where id = ''90000000-0000-4000-8000-00000000000a''
                                      for update') as t(one int);
    perform dblink_send_query('waiting', public.test_push(waiting, '0a'));
    -- Bounded: the waiting sale is seen waiting for the writer, or the round gives up.
    give_up := clock_timestamp() + interval '60 seconds';
    loop
      held := writer_pid = any(pg_blocking_pids(waiting_pid));
      exit when held or clock_timestamp() > give_up;
    end loop;
    select a into other_answer from dblink('other', public.test_push(other, '0b')) as t(a jsonb);
    perform dblink_exec('writer', 'commit');
    select a into waiting_answer from dblink_get_result('waiting') as t(a jsonb);
    perform * from dblink_get_result('waiting') as t(a jsonb);
    insert into public.test_rounds values (r, waiting, other, waiting_answer, other_answer, held);
  end loop;
  foreach c in array array['writer', 'waiting', 'other'] loop
    perform dblink_disconnect(c);
  end loop;
end
$$;

select plan(6);
select is((select array_agg(held order by round) from public.test_rounds), array[true, true, true],
  'each round''s sale of the held product waited for its writer');
select is((select jsonb_agg(jsonb_build_array(other_answer ->> 'status', waiting_answer ->> 'status') order by round)
             from public.test_rounds),
  '[["accepted", "accepted"], ["accepted", "accepted"], ["accepted", "accepted"]]'::jsonb,
  'both sales of each round were accepted');
select is((select jsonb_agg(jsonb_build_array(other_answer -> 'number', waiting_answer -> 'number') order by round)
             from public.test_rounds),
  '[[1, 2], [3, 4], [5, 6]]'::jsonb,
  'the sale pushed while the other waited took the next number, the waiting one the number after it');
select is((select count(*) from public.test_rounds t, public.document_numbers n
            where n.entity_kind = 'sale'
              and ((n.entity_id = t.waiting and n.number = (t.waiting_answer ->> 'number')::bigint)
                or (n.entity_id = t.other and n.number = (t.other_answer ->> 'number')::bigint))), 6::bigint,
  'each answered number is the one stored for its sale');
select is((select count(*) from public.document_numbers), 6::bigint, 'and no other number was given');
select is((select count(*) from public.cash_movements m join public.test_rounds t on m.sale_id in (t.waiting, t.other)),
  6::bigint, 'each sale''s cash movement was recorded once');
select * from finish();
