-- Stores, roles and terminals: who sees which store, and the standing of a terminal.
begin;
select plan(10);

insert into auth.users (id, email) values
  ('a0000000-0000-4000-8000-000000000001', 'dona@loja.test'),
  ('a0000000-0000-4000-8000-000000000002', 'outra@loja.test');

create function pg_temp.act_as(_user text) returns void language sql as $$
  select set_config('request.jwt.claims', json_build_object('sub', _user, 'role', 'authenticated')::text, true);
$$;

set local role authenticated;
select pg_temp.act_as('a0000000-0000-4000-8000-000000000001');
select lives_ok($$ insert into public.establishments (id, name, owner_id)
  values ('b0000000-0000-4000-8000-000000000001', 'Loja A', 'a0000000-0000-4000-8000-000000000001') $$,
  'a user registers a store of their own');
select results_eq($$ select role from public.user_roles where establishment_id = 'b0000000-0000-4000-8000-000000000001' $$,
  array['admin'], 'the owner becomes its administrator');
select throws_ok($$ insert into public.establishments (id, name, owner_id)
  values ('b0000000-0000-4000-8000-000000000009', 'Alheia', 'a0000000-0000-4000-8000-000000000002') $$,
  '42501', null, 'nobody registers a store in another user''s name');
select throws_ok($$ select vexul_private.terminal_stands('b0000000-0000-4000-8000-000000000001', 'c0000000-0000-4000-8000-000000000001') $$,
  '42501', null, 'a signed-in user cannot call the writing helpers through the API');
-- The procedures call the helpers as their owner; so do the cases below, with the user's claims.
reset role;
select is(vexul_private.terminal_stands('b0000000-0000-4000-8000-000000000001', 'c0000000-0000-4000-8000-000000000001'),
  true, 'a new terminal stands from its first call');

set local role authenticated;
select pg_temp.act_as('a0000000-0000-4000-8000-000000000002');
select is_empty($$ select 1 from public.establishments $$, 'another user sees no store of the first');
select is_empty($$ select 1 from public.user_roles $$, 'nor its roles');
select throws_ok($$ select vexul_private.require_member('b0000000-0000-4000-8000-000000000001') $$,
  '42501', null, 'another user is no member');

reset role;
update public.terminals set revoked_at = now() where id = 'c0000000-0000-4000-8000-000000000001';
select pg_temp.act_as('a0000000-0000-4000-8000-000000000001');
select is(vexul_private.terminal_stands('b0000000-0000-4000-8000-000000000001', 'c0000000-0000-4000-8000-000000000001'),
  false, 'a revoked terminal no longer stands');
select throws_ok($$ select vexul_private.require_terminal('b0000000-0000-4000-8000-000000000001', 'c0000000-0000-4000-8000-000000000001') $$,
  '42501', 'terminal revoked', 'and is refused');

select * from finish();
rollback;
