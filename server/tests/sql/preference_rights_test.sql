-- The rights a change needs in the cloud, as the terminals decide them: read from the operators'
-- records where the operators' migration provides `operator_has_permission`; here a stand-in
-- grants what `granted` holds, so the tests run only when that migration is not installed.
begin;
select plan(8);

\ir fixtures/two_stores.sql

create temp table granted (user_id uuid, permission text);
insert into granted values
  ('a0000000-0000-4000-8000-000000000003', 'sales.write'),
  ('a0000000-0000-4000-8000-000000000001', 'settings.manage');
select to_regprocedure('vexul_private.operator_has_permission(uuid,text)') is null as stand_in \gset
\if :stand_in
create function vexul_private.operator_has_permission(_store uuid, _key text) returns boolean
language sql stable as $$
  select exists (select 1 from pg_temp.granted g where g.user_id = auth.uid() and g.permission = _key)
$$;

create function pg_temp.zip23(_operation int, _key text, _document jsonb) returns jsonb language sql as $$
  select public.sync_ux_operation_zip23('b0000000-0000-4000-8000-00000000000a', jsonb_build_object(
    'operation', 'e0000000-0000-4000-8000-' || lpad(_operation::text, 12, '0'), 'key', _key,
    'expected_revision', 0, 'document', _document)) - 'operation' - 'key' - 'revision'
$$;

set local role authenticated;
select pg_temp.act_as('a0000000-0000-4000-8000-000000000003');
select is(pg_temp.zip23(c.n, c.key, c.document), c.expected, c.label)
  from (values
    (1, 'customer:d0000000-0000-4000-8000-000000000001', '{"name": "A", "auto_registration": true}'::jsonb,
     '{"status": "accepted"}'::jsonb, 'a cashier with sales.write registers a customer at the sale'),
    (2, 'customer:d0000000-0000-4000-8000-000000000002', '{"name": "B"}', '{"status": "error", "code": "permission_denied"}',
     'but registers no customer by hand without clients.manage'),
    (3, 'shortcuts:a0000000-0000-4000-8000-000000000003', '{"shortcuts": []}', '{"status": "error", "code": "permission_denied"}',
     'nor keeps shortcuts without sales.read'),
    (4, 'category:d1000000-0000-4000-8000-000000000001', '{"name": "C"}', '{"status": "error", "code": "permission_denied"}',
     'nor changes the directory without products.manage')) as c(n, key, document, expected, label)
 order by c.n;
select is(public.sync_ux_operation_note_v1('b0000000-0000-4000-8000-00000000000a', jsonb_build_object(
    'operation', 'e0000000-0000-4000-8000-000000000005', 'expected_revision', 0, 'document', '{"text": "x"}'::jsonb,
    'key', 'operation_note:d0000000-0000-4000-8000-000000000001:sale:d2000000-0000-4000-8000-000000000001')) ->> 'code',
  'permission_denied', 'nor comments on a sale without sales.edit');

select pg_temp.act_as('a0000000-0000-4000-8000-000000000001');
select is(public.sync_ux_operation_zip14('b0000000-0000-4000-8000-00000000000a', jsonb_build_object(
    'operation', 'e0000000-0000-4000-8000-000000000006', 'key', 'store_profile', 'expected_revision', 0,
    'document', '{"name": "LOJA A"}'::jsonb)) ->> 'status', 'accepted',
  'an administrator with settings.manage edits the profile');
select throws_ok($$ select public.vexul_finance_sync_v1('b0000000-0000-4000-8000-00000000000a',
    'c0000000-0000-4000-8000-000000000001', '{"operation": "e0000000-0000-4000-8000-000000000007"}') $$,
  '42501', 'permission denied: cash.manage', 'but pushes no finance without cash.manage');
select throws_ok($$ select public.vexul_finance_page_v1('b0000000-0000-4000-8000-00000000000a',
    'c0000000-0000-4000-8000-000000000001', 0, 2) $$,
  '42501', 'permission denied: reports.read', 'and reads no finance without reports.read');
\else
select skip('the operators'' own records decide the rights', 8);
\endif

select * from finish();
rollback;
