-- The store profile's edits: whole or field by field, merged when they do not overlap, in
-- conflict when they do, replays answered once, and the snapshot's base following them.
begin;
select plan(21);

\ir fixtures/two_stores.sql


-- Edits in the order they reach the cloud; each answer (without `operation`) as expected.
create temp table cases (n int, label text, event jsonb, expected jsonb);
insert into cases values
  (1, 'a first whole edit with its base is accepted at revision 1', '{"key": "store_profile", "operation": "e0000000-0000-4000-8000-000000000001", "operator": "f0000000-0000-4000-8000-000000000001", "expected_revision": 0, "document": {"name": "LOJA A", "legal_name": "LOJA A LTDA", "tax_id": "12.345.678/0001-90", "state_registration": "", "address": "RUA A", "phone": "1111", "email": "a@a.test"}, "base_document": {}}', '{"status": "accepted", "establishment_id": "b0000000-0000-4000-8000-00000000000a", "operator": "f0000000-0000-4000-8000-000000000001", "source_document": {"name": "LOJA A", "legal_name": "LOJA A LTDA", "tax_id": "12.345.678/0001-90", "state_registration": "", "address": "RUA A", "phone": "1111", "email": "a@a.test"}, "receipt_contract": "store_profile_v3", "previous_revision": 0, "revision": 1, "base_document": {}, "base_revision": 0}'),
  (2, 'its replay gets the first answer', '{"key": "store_profile", "operation": "e0000000-0000-4000-8000-000000000001", "operator": "f0000000-0000-4000-8000-000000000001", "expected_revision": 0, "document": {"name": "LOJA A", "legal_name": "LOJA A LTDA", "tax_id": "12.345.678/0001-90", "state_registration": "", "address": "RUA A", "phone": "1111", "email": "a@a.test"}, "base_document": {}}', '{"status": "accepted", "establishment_id": "b0000000-0000-4000-8000-00000000000a", "operator": "f0000000-0000-4000-8000-000000000001", "source_document": {"name": "LOJA A", "legal_name": "LOJA A LTDA", "tax_id": "12.345.678/0001-90", "state_registration": "", "address": "RUA A", "phone": "1111", "email": "a@a.test"}, "receipt_contract": "store_profile_v3", "previous_revision": 0, "revision": 1, "base_document": {}, "base_revision": 0}'),
  (3, 'a field edit against the current revision is merged', '{"key": "store_profile", "operation": "e0000000-0000-4000-8000-000000000003", "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001", "sync_contract": "store_profile_common_v1", "expected_revision": 1, "document": {"name": "LOJA A", "legal_name": "LOJA A LTDA", "state_registration": "", "address": "RUA A", "phone": "2222", "email": "a@a.test"}, "base_document": {"name": "LOJA A", "legal_name": "LOJA A LTDA", "state_registration": "", "address": "RUA A", "phone": "1111", "email": "a@a.test"}}', '{"status": "accepted", "establishment_id": "b0000000-0000-4000-8000-00000000000a", "operator": "f0000000-0000-4000-8000-000000000001", "source_document": {"name": "LOJA A", "legal_name": "LOJA A LTDA", "state_registration": "", "address": "RUA A", "phone": "2222", "email": "a@a.test"}, "receipt_contract": "store_profile_common_v1", "previous_revision": 1, "revision": 2, "base_document": {"name": "LOJA A", "legal_name": "LOJA A LTDA", "state_registration": "", "address": "RUA A", "phone": "1111", "email": "a@a.test"}, "base_revision": 1, "canonical_document": {"name": "LOJA A", "legal_name": "LOJA A LTDA", "tax_id": "12.345.678/0001-90", "state_registration": "", "address": "RUA A", "phone": "2222", "email": "a@a.test"}}'),
  (4, 'a field edit against an older revision that touches other fields is merged too', '{"key": "store_profile", "operation": "e0000000-0000-4000-8000-000000000004", "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001", "sync_contract": "store_profile_common_v1", "expected_revision": 1, "document": {"name": "LOJA A", "legal_name": "LOJA A LTDA", "state_registration": "", "address": "RUA A", "phone": "1111", "email": "b@a.test"}, "base_document": {"name": "LOJA A", "legal_name": "LOJA A LTDA", "state_registration": "", "address": "RUA A", "phone": "1111", "email": "a@a.test"}}', '{"status": "accepted", "establishment_id": "b0000000-0000-4000-8000-00000000000a", "operator": "f0000000-0000-4000-8000-000000000001", "source_document": {"name": "LOJA A", "legal_name": "LOJA A LTDA", "state_registration": "", "address": "RUA A", "phone": "1111", "email": "b@a.test"}, "receipt_contract": "store_profile_common_v1", "previous_revision": 2, "revision": 3, "base_document": {"name": "LOJA A", "legal_name": "LOJA A LTDA", "state_registration": "", "address": "RUA A", "phone": "1111", "email": "a@a.test"}, "base_revision": 1, "canonical_document": {"name": "LOJA A", "legal_name": "LOJA A LTDA", "tax_id": "12.345.678/0001-90", "state_registration": "", "address": "RUA A", "phone": "2222", "email": "b@a.test"}}'),
  (5, 'a field the cloud changed since the edit''s base, edited to another value, is a field conflict', '{"key": "store_profile", "operation": "e0000000-0000-4000-8000-000000000005", "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001", "sync_contract": "store_profile_common_v1", "expected_revision": 1, "document": {"name": "LOJA A", "legal_name": "LOJA A LTDA", "state_registration": "", "address": "RUA A", "phone": "3333", "email": "a@a.test"}, "base_document": {"name": "LOJA A", "legal_name": "LOJA A LTDA", "state_registration": "", "address": "RUA A", "phone": "1111", "email": "a@a.test"}}', '{"status": "conflict", "code": "field_conflict", "fields": ["phone"], "remote_revision": 3}'),
  (6, 'an edit whose parent the cloud has not seen waits for it', '{"key": "store_profile", "operation": "e0000000-0000-4000-8000-000000000006", "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001", "sync_contract": "store_profile_common_v1", "expected_revision": 3, "document": {"name": "LOJA A", "legal_name": "LOJA A LTDA", "state_registration": "", "address": "RUA A", "phone": "1111", "email": "b@a.test"}, "base_document": {"name": "LOJA A", "legal_name": "LOJA A LTDA", "state_registration": "", "address": "RUA A", "phone": "1111", "email": "a@a.test"}, "parent_operation": "e0000000-0000-4000-8000-000000000099"}', '{"status": "pending", "code": "profile_parent_pending"}'),
  (7, 'a whole edit without base on the current revision replaces the profile', '{"key": "store_profile", "operation": "e0000000-0000-4000-8000-000000000007", "operator": "f0000000-0000-4000-8000-000000000001", "expected_revision": 3, "document": {"name": "LOJA B"}}', '{"status": "accepted", "establishment_id": "b0000000-0000-4000-8000-00000000000a", "operator": "f0000000-0000-4000-8000-000000000001", "source_document": {"name": "LOJA B"}, "receipt_contract": "store_profile_v2", "previous_revision": 3, "revision": 4}'),
  (8, 'a whole edit without base on an older revision is a revision conflict', '{"key": "store_profile", "operation": "e0000000-0000-4000-8000-000000000008", "operator": "f0000000-0000-4000-8000-000000000001", "expected_revision": 2, "document": {"name": "LOJA B"}}', '{"status": "conflict", "code": "revision_conflict", "remote_revision": 4}'),
  (9, 'an edit on a revision the cloud never reached is a revision conflict', '{"key": "store_profile", "operation": "e0000000-0000-4000-8000-000000000009", "operator": "f0000000-0000-4000-8000-000000000001", "expected_revision": 9, "document": {"name": "LOJA B"}, "base_document": {"name": "LOJA B"}}', '{"status": "conflict", "code": "revision_conflict", "remote_revision": 4}'),
  (10, 'a whole edit with an older base merges the fields it changed', '{"key": "store_profile", "operation": "e0000000-0000-4000-8000-000000000010", "operator": "f0000000-0000-4000-8000-000000000001", "expected_revision": 3, "document": {"name": "LOJA A", "legal_name": "LOJA A LTDA", "tax_id": "12.345.678/0001-90", "state_registration": "", "address": "RUA A", "phone": "2222", "email": "b@a.test", "city": "SAO PAULO"}, "base_document": {"name": "LOJA A", "legal_name": "LOJA A LTDA", "tax_id": "12.345.678/0001-90", "state_registration": "", "address": "RUA A", "phone": "2222", "email": "b@a.test"}}', '{"status": "accepted", "establishment_id": "b0000000-0000-4000-8000-00000000000a", "operator": "f0000000-0000-4000-8000-000000000001", "source_document": {"name": "LOJA A", "legal_name": "LOJA A LTDA", "tax_id": "12.345.678/0001-90", "state_registration": "", "address": "RUA A", "phone": "2222", "email": "b@a.test", "city": "SAO PAULO"}, "receipt_contract": "store_profile_v3", "previous_revision": 4, "revision": 5, "base_document": {"name": "LOJA A", "legal_name": "LOJA A LTDA", "tax_id": "12.345.678/0001-90", "state_registration": "", "address": "RUA A", "phone": "2222", "email": "b@a.test"}, "base_revision": 3}'),
  (11, 'and is a revision conflict naming the fields changed on both sides', '{"key": "store_profile", "operation": "e0000000-0000-4000-8000-000000000011", "operator": "f0000000-0000-4000-8000-000000000001", "expected_revision": 3, "document": {"name": "LOJA C", "legal_name": "LOJA A LTDA", "tax_id": "12.345.678/0001-90", "state_registration": "", "address": "RUA A", "phone": "2222", "email": "b@a.test"}, "base_document": {"name": "LOJA A", "legal_name": "LOJA A LTDA", "tax_id": "12.345.678/0001-90", "state_registration": "", "address": "RUA A", "phone": "2222", "email": "b@a.test"}}', '{"status": "conflict", "code": "revision_conflict", "fields": ["name"], "remote_revision": 5}'),
  (12, 'a whole edit without a name is refused', '{"key": "store_profile", "operation": "e0000000-0000-4000-8000-000000000012", "operator": "f0000000-0000-4000-8000-000000000001", "expected_revision": 5, "document": {"name": " "}}', '{"status": "error", "code": "invalid_event"}'),
  (13, 'an edit whose parent the cloud answered goes through', '{"key": "store_profile", "operation": "e0000000-0000-4000-8000-000000000013", "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001", "sync_contract": "store_profile_common_v1", "expected_revision": 5, "document": {"name": "LOJA B", "city": "SAO PAULO", "phone": "4444"}, "base_document": {"name": "LOJA B", "city": "SAO PAULO"}, "parent_operation": "e0000000-0000-4000-8000-000000000003"}', '{"status": "accepted", "establishment_id": "b0000000-0000-4000-8000-00000000000a", "operator": "f0000000-0000-4000-8000-000000000001", "source_document": {"name": "LOJA B", "city": "SAO PAULO", "phone": "4444"}, "receipt_contract": "store_profile_common_v1", "previous_revision": 5, "revision": 6, "base_document": {"name": "LOJA B", "city": "SAO PAULO"}, "base_revision": 5, "canonical_document": {"name": "LOJA B", "city": "SAO PAULO", "phone": "4444"}}'),
  (14, 'a field edit that would leave the profile without a name is refused', '{"key": "store_profile", "operation": "e0000000-0000-4000-8000-000000000014", "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001", "sync_contract": "store_profile_common_v1", "expected_revision": 6, "document": {"city": "SAO PAULO", "phone": "4444"}, "base_document": {"name": "LOJA B", "city": "SAO PAULO", "phone": "4444"}}', '{"status": "error", "code": "invalid_event"}');
grant select on cases to authenticated;
create function pg_temp.run_cases() returns setof text language plpgsql as $$
declare
  c record;
begin
  for c in select * from pg_temp.cases order by n loop
    return next is(public.sync_ux_operation_zip14('b0000000-0000-4000-8000-00000000000a', c.event) - 'operation',
                   c.expected, c.label);
  end loop;
end
$$;

set local role authenticated;
select pg_temp.act_as('a0000000-0000-4000-8000-000000000001');
select * from pg_temp.run_cases();

select is(public.ux_snapshot_v4('b0000000-0000-4000-8000-00000000000a') -> 'profile_base',
  '{"revision": 6, "document": {"name": "LOJA B", "city": "SAO PAULO", "phone": "4444"}}',
  'the snapshot''s profile base is the profile the last accepted edit left');
select is(public.sync_ux_operation_zip14('b0000000-0000-4000-8000-00000000000a',
    (select event from cases where n = 1) || '{"document": {"name": "OUTRA"}}') - 'operation',
  '{"status": "error", "code": "operation_reused"}', 'an operation id sent again with other content is an error');
select throws_ok($$ select public.sync_ux_operation_zip14('b0000000-0000-4000-8000-00000000000a',
    (select event from cases where n = 13) || '{"operation": "e0000000-0000-4000-8000-000000000020",
                                              "terminal": "c0000000-0000-4000-8000-000000000002"}') $$,
  '42501', 'terminal revoked', 'an edit sent from a revoked terminal is refused');

reset role;
select is((select count(*)::int from vexul_private.applied_operations
            where operation_id = 'e0000000-0000-4000-8000-000000000006'), 0,
  'a wait for the parent edit is no answer: the edit is not kept as applied');
set local role authenticated;

select pg_temp.act_as('a0000000-0000-4000-8000-000000000003');
select throws_ok($$ select public.sync_ux_operation_zip14('b0000000-0000-4000-8000-00000000000a',
    (select event from cases where n = 7)) $$, '42501', null, 'an operator who is no administrator cannot edit the profile');

select pg_temp.act_as('a0000000-0000-4000-8000-000000000002');
select throws_ok($$ select public.sync_ux_operation_zip14('b0000000-0000-4000-8000-00000000000a',
    (select event from cases where n = 7)) $$, '42501', null, 'another store''s user cannot edit this store''s profile');
select is(public.ux_snapshot_v4('b0000000-0000-4000-8000-00000000000b') -> 'profile_base', 'null',
  'and their own store has no profile');

select * from finish();
rollback;
