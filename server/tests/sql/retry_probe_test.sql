-- The retry probe: quotes by their revision on the cloud, directory refusals never, and callers
-- outside the store refused.
begin;
select plan(5);

insert into auth.users (id, email) values
  ('a0000000-0000-4000-8000-000000000001', 'dona@loja.test'),
  ('a0000000-0000-4000-8000-000000000002', 'outra@loja.test');
insert into public.establishments (id, name, owner_id)
  values ('b0000000-0000-4000-8000-000000000001', 'Loja A', 'a0000000-0000-4000-8000-000000000001');

create function pg_temp.act_as(_user text) returns void language sql as $$
  select set_config('request.jwt.claims', json_build_object('sub', _user, 'role', 'authenticated')::text, true);
$$;
set local role authenticated;
select pg_temp.act_as('a0000000-0000-4000-8000-000000000001');

select is(public.zip14_retry_probe('b0000000-0000-4000-8000-000000000001', 'quote',
  'd0000000-0000-4000-8000-000000000001', 'e0000000-0000-4000-8000-000000000001', 0),
  '{"operation": "e0000000-0000-4000-8000-000000000001", "retry": true}'::jsonb,
  'a quote the cloud does not hold, made against revision 0, may be sent again');
select is(public.zip14_retry_probe('b0000000-0000-4000-8000-000000000001', 'quote',
  'd0000000-0000-4000-8000-000000000001', 'e0000000-0000-4000-8000-000000000001', 3) -> 'retry',
  'false'::jsonb, 'one made against another revision may not');
select is(public.zip14_retry_probe('b0000000-0000-4000-8000-000000000001', 'directory',
  'category:ferragens', 'op-1', 2),
  '{"operation": "op-1", "retry": false}'::jsonb, 'a directory refusal stands');
select throws_ok($$ select public.zip14_retry_probe('b0000000-0000-4000-8000-000000000001', 'other', 'x', 'op', 1) $$,
  '22023', 'invalid_kind', 'an unknown kind is refused');

select pg_temp.act_as('a0000000-0000-4000-8000-000000000002');
select throws_ok($$ select public.zip14_retry_probe('b0000000-0000-4000-8000-000000000001', 'directory', 'category:x', 'op', 1) $$,
  '42501', null, 'another user is refused');

select * from finish();
rollback;
