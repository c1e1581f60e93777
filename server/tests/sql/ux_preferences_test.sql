-- Interface preferences, directory and customers: the pushed changes with their revisions and
-- replays, the pages and their cursors, the snapshot, and who may see which store.
begin;
select plan(62);

\ir fixtures/two_stores.sql

create function pg_temp.event(_operation int, _key text, _expected jsonb, _document jsonb) returns jsonb
language sql as $$
  select jsonb_build_object('operation', 'e0000000-0000-4000-8000-' || lpad(_operation::text, 12, '0'),
    'operator', 'f0000000-0000-4000-8000-000000000001', 'key', _key, 'expected_revision', _expected,
    'document', _document)
$$;
set local role authenticated;
select pg_temp.act_as('a0000000-0000-4000-8000-000000000001');

select is(public.ux_snapshot_v4('b0000000-0000-4000-8000-00000000000a'),
  '{"settings_contract": "store_defaults_v1", "profile_common_contract": "store_profile_common_v1",
    "profile_base": null, "preferences": []}'::jsonb,
  'a new store''s snapshot announces its contracts, no profile base and an empty preferences array');

-- Changes of keys, in order: each builds on the ones before it.
insert into cases values
  (1, 'a new customer is accepted at revision 1',
   pg_temp.event(1, 'customer:d0000000-0000-4000-8000-000000000001', '0', '{"name": "MARIA", "phone": "(11) 98888-7777"}'),
   '{"status": "accepted", "key": "customer:d0000000-0000-4000-8000-000000000001", "revision": 1}'),
  (2, 'its replay gets the first answer',
   pg_temp.event(1, 'customer:d0000000-0000-4000-8000-000000000001', '0', '{"name": "MARIA", "phone": "(11) 98888-7777"}'),
   '{"status": "accepted", "key": "customer:d0000000-0000-4000-8000-000000000001", "revision": 1}'),
  (3, 'the same operation id with other content is an error',
   pg_temp.event(1, 'customer:d0000000-0000-4000-8000-000000000001', '0', '{"name": "JOANA"}'),
   '{"status": "error", "code": "operation_reused"}'),
  (4, 'a change based on an outdated revision is a conflict naming the cloud''s revision',
   pg_temp.event(2, 'customer:d0000000-0000-4000-8000-000000000001', '0', '{"name": "MARIA S"}'),
   '{"status": "conflict", "code": "revision_conflict", "key": "customer:d0000000-0000-4000-8000-000000000001", "remote_revision": 1}'),
  (5, 'a change based on the current revision is accepted',
   pg_temp.event(3, 'customer:d0000000-0000-4000-8000-000000000001', '1', '{"name": "MARIA S", "phone": "(11) 98888-7777"}'),
   '{"status": "accepted", "key": "customer:d0000000-0000-4000-8000-000000000001", "revision": 2}'),
  (6, 'an automatic registration with a known phone is merged into that customer',
   pg_temp.event(4, 'customer:d0000000-0000-4000-8000-000000000002', '0', '{"name": "MARIA", "phone": "11988887777", "auto_registration": true}'),
   '{"status": "accepted", "key": "customer:d0000000-0000-4000-8000-000000000002", "canonical_customer":
     {"id": "d0000000-0000-4000-8000-000000000001", "revision": 2, "document": {"name": "MARIA S", "phone": "(11) 98888-7777"}}}'),
  (7, 'a customer registered by hand with a known phone is a customer of its own',
   pg_temp.event(5, 'customer:d0000000-0000-4000-8000-000000000003', '0', '{"name": "MARIA", "phone": "11988887777"}'),
   '{"status": "accepted", "key": "customer:d0000000-0000-4000-8000-000000000003", "revision": 1}'),
  (8, 'a key outside the namespace is refused', pg_temp.event(6, 'colors', '0', '{}'),
   '{"status": "error", "code": "invalid_key"}'),
  (9, 'a customer key whose id is no UUID is refused', pg_temp.event(7, 'customer:abc', '0', '{"name": "X"}'),
   '{"status": "error", "code": "invalid_key"}'),
  (10, 'a comment is refused on this route', pg_temp.event(8, 'operation_note:x', '0', '{"text": "x"}'),
   '{"status": "error", "code": "invalid_key"}'),
  (11, 'a customer without a name is refused',
   pg_temp.event(9, 'customer:d0000000-0000-4000-8000-000000000004', '0', '{"name": "  "}'),
   '{"status": "error", "code": "invalid_document"}'),
  (20, 'a customer without any name member is refused',
   pg_temp.event(18, 'customer:d0000000-0000-4000-8000-000000000004', '0', '{"phone": "1"}'),
   '{"status": "error", "code": "invalid_document"}'),
  (21, 'a markup with a member the terminals do not know is refused',
   pg_temp.event(19, 'pricing', '0', '{"markup_basis_points": 100, "rounding": 5}'),
   '{"status": "error", "code": "invalid_document"}'),
  (22, 'a markup that reprices the products is refused on this route',
   pg_temp.event(24, 'pricing', '1', '{"markup_basis_points": 100, "reprice_existing": true}'),
   '{"status": "error", "code": "invalid_action"}'),
  (12, 'a markup above 1,000% is refused', pg_temp.event(10, 'pricing', '0', '{"markup_basis_points": 100001}'),
   '{"status": "error", "code": "invalid_document"}'),
  (13, 'a fractional revision is refused', pg_temp.event(11, 'printing', '2.5', '{"printer_name": "X"}'),
   '{"status": "error", "code": "invalid_revision"}'),
  (14, 'a text revision is refused', pg_temp.event(12, 'printing', '"0"', '{"printer_name": "X"}'),
   '{"status": "error", "code": "invalid_revision"}'),
  (15, 'the markup is accepted', pg_temp.event(13, 'pricing', '0', '{"markup_basis_points": 3500}'),
   '{"status": "accepted", "key": "pricing", "revision": 1}'),
  (16, 'an operator''s shortcuts are accepted',
   pg_temp.event(14, 'shortcuts:f0000000-0000-4000-8000-000000000001', '0', '{"shortcuts": ["sale", "cash", "rapid", "order", "orders", "product"]}'),
   '{"status": "accepted", "key": "shortcuts:f0000000-0000-4000-8000-000000000001", "revision": 1}'),
  (17, 'a category is accepted',
   pg_temp.event(15, 'category:d1000000-0000-4000-8000-000000000001', '0', '{"name": "BEBIDAS", "deleted": false}'),
   '{"status": "accepted", "key": "category:d1000000-0000-4000-8000-000000000001", "revision": 1}'),
  (18, 'a supplier is accepted',
   pg_temp.event(16, 'supplier:d1000000-0000-4000-8000-000000000002', '0', '{"name": "DISTRIBUIDORA", "deleted": false}'),
   '{"status": "accepted", "key": "supplier:d1000000-0000-4000-8000-000000000002", "revision": 1}'),
  (19, 'the store name is accepted', pg_temp.event(17, 'store_profile', '0', '{"name": "LOJA A"}'),
   '{"status": "accepted", "key": "store_profile", "revision": 1}');
select is(answer - 'operation', expected, label)
  from pg_temp.answers($$select public.sync_ux_operation_zip23('b0000000-0000-4000-8000-00000000000a', %L::jsonb)$$)
 order by n;

reset role;
select is((select document from public.ux_preferences
            where pref_key = 'customer:d0000000-0000-4000-8000-000000000001'),
  '{"name": "MARIA S", "phone": "(11) 98888-7777"}'::jsonb, 'the accepted change is what the cloud keeps');
select is_empty($$ select 1 from public.ux_preferences where pref_key = 'customer:d0000000-0000-4000-8000-000000000002' $$,
  'a merged registration keeps no customer of its own');
set local role authenticated;

select throws_ok($$ select public.sync_ux_operation_zip23('b0000000-0000-4000-8000-00000000000a',
    pg_temp.event(20, 'printing', '0', '{"printer_name": "X"}') || '{"terminal": "c0000000-0000-4000-8000-000000000002"}') $$,
  '42501', 'terminal revoked', 'a change sent from a revoked terminal is refused');
select is(public.sync_ux_operation_zip23('b0000000-0000-4000-8000-00000000000a',
    pg_temp.event(21, 'printing', '0', '{"printer_name": "X"}') || '{"terminal": "c0000000-0000-4000-8000-000000000001"}') - 'operation',
  '{"status": "accepted", "key": "printing", "revision": 1}', 'and accepted from a standing one');
select throws_ok($$ select public.sync_ux_operation_zip23('b0000000-0000-4000-8000-00000000000a', '{"key": "pricing"}') $$,
  'P0001', 'invalid_event', 'an event without an operation id is refused');

select pg_temp.act_as('a0000000-0000-4000-8000-000000000003');
select is(public.sync_ux_operation_zip23('b0000000-0000-4000-8000-00000000000a',
    pg_temp.event(22, 'whatsapp', '0', '{"sale": "", "order": "", "quote": "", "ready": ""}')) - 'operation',
  '{"status": "error", "code": "permission_denied"}', 'an operator who is no administrator cannot change the store''s settings');
select is(public.sync_ux_operation_zip23('b0000000-0000-4000-8000-00000000000a',
    pg_temp.event(23, 'customer:d0000000-0000-4000-8000-000000000005', '0', '{"name": "JOSE", "auto_registration": true}')) - 'operation',
  '{"status": "accepted", "key": "customer:d0000000-0000-4000-8000-000000000005", "revision": 1}',
  'but registers a customer at a sale');
select pg_temp.act_as('a0000000-0000-4000-8000-000000000001');

-- Comments on a customer's documents.
truncate cases;
insert into cases values
  (1, 'a comment on a known customer''s sale is accepted',
   pg_temp.event(30, 'operation_note:d0000000-0000-4000-8000-000000000001:sale:d2000000-0000-4000-8000-000000000001', '0', '{"text": "entregar amanhã"}'),
   '{"status": "accepted", "key": "operation_note:d0000000-0000-4000-8000-000000000001:sale:d2000000-0000-4000-8000-000000000001", "revision": 1}'),
  (2, 'an edit of it on the current revision is accepted',
   pg_temp.event(31, 'operation_note:d0000000-0000-4000-8000-000000000001:sale:d2000000-0000-4000-8000-000000000001', '1', '{"text": "entregue"}'),
   '{"status": "accepted", "key": "operation_note:d0000000-0000-4000-8000-000000000001:sale:d2000000-0000-4000-8000-000000000001", "revision": 2}'),
  (3, 'an edit on an outdated revision is a conflict',
   pg_temp.event(32, 'operation_note:d0000000-0000-4000-8000-000000000001:sale:d2000000-0000-4000-8000-000000000001', '1', '{"text": "outra"}'),
   '{"status": "conflict", "code": "revision_conflict", "key": "operation_note:d0000000-0000-4000-8000-000000000001:sale:d2000000-0000-4000-8000-000000000001", "remote_revision": 2}'),
  (4, 'a comment on a customer the cloud does not know waits for it',
   pg_temp.event(33, 'operation_note:d0000000-0000-4000-8000-000000000009:order:d2000000-0000-4000-8000-000000000001', '0', '{"text": "x"}'),
   '{"status": "error", "code": "invalid_note_binding"}'),
  (5, 'a comment on an unknown kind of document is refused',
   pg_temp.event(34, 'operation_note:d0000000-0000-4000-8000-000000000001:invoice:d2000000-0000-4000-8000-000000000001', '0', '{"text": "x"}'),
   '{"status": "error", "code": "invalid_key"}'),
  (6, 'a comment with a fifth part is refused',
   pg_temp.event(35, 'operation_note:d0000000-0000-4000-8000-000000000001:sale:d2000000-0000-4000-8000-000000000001:x', '0', '{"text": "x"}'),
   '{"status": "error", "code": "invalid_key"}'),
  (7, 'a comment over 4,000 characters is refused',
   pg_temp.event(36, 'operation_note:d0000000-0000-4000-8000-000000000001:quote:d2000000-0000-4000-8000-000000000001', '0',
                 jsonb_build_object('text', repeat('a', 4001))),
   '{"status": "error", "code": "invalid_document"}'),
  (8, 'a comment with other members is refused',
   pg_temp.event(37, 'operation_note:d0000000-0000-4000-8000-000000000001:quote:d2000000-0000-4000-8000-000000000001', '0', '{"text": "x", "by": "y"}'),
   '{"status": "error", "code": "invalid_document"}'),
  (10, 'a comment naming a customer merged into another is accepted',
   pg_temp.event(38, 'operation_note:d0000000-0000-4000-8000-000000000002:sale:d2000000-0000-4000-8000-000000000002', '0', '{"text": "x"}'),
   '{"status": "accepted", "key": "operation_note:d0000000-0000-4000-8000-000000000002:sale:d2000000-0000-4000-8000-000000000002", "revision": 1}'),
  (9, 'the refused comment''s replay gets its first answer',
   pg_temp.event(33, 'operation_note:d0000000-0000-4000-8000-000000000009:order:d2000000-0000-4000-8000-000000000001', '0', '{"text": "x"}'),
   '{"status": "error", "code": "invalid_note_binding"}');
select is(answer - 'operation', expected, label)
  from pg_temp.answers($$select public.sync_ux_operation_note_v1('b0000000-0000-4000-8000-00000000000a', %L::jsonb)$$)
 order by n;

-- Pages. The directory holds the brand, category, supplier and comment keys, never customers.
reset role;
insert into public.ux_preferences (establishment_id, pref_key, revision, document) values
  ('b0000000-0000-4000-8000-00000000000a', 'brand:d1000000-0000-4000-8000-000000000003', 1, '{"name": "MARCA"}'),
  ('b0000000-0000-4000-8000-00000000000a', 'category:d1000000-0000-4000-8000-000000000004', 3, '{"name": "DOCES", "deleted": true}'),
  ('b0000000-0000-4000-8000-00000000000b', 'category:d1000000-0000-4000-8000-000000000005', 1, '{"name": "DE B"}'),
  ('b0000000-0000-4000-8000-00000000000b', 'customer:d0000000-0000-4000-8000-000000000000', 1, '{"name": "DE B"}');
set local role authenticated;
select pg_temp.act_as('a0000000-0000-4000-8000-000000000001');

create function pg_temp.keys(_page jsonb, _member text) returns text[] language sql as $$
  select coalesce(array_agg(e ->> _member order by n), '{}') from jsonb_array_elements(_page) with ordinality as x(e, n)
$$;
select is(pg_temp.keys(public.ux_directory_page_v1('b0000000-0000-4000-8000-00000000000a', '', 2), 'key'),
  array['brand:d1000000-0000-4000-8000-000000000003', 'category:d1000000-0000-4000-8000-000000000001'],
  'the first directory page starts at the smallest key');
select is(pg_temp.keys(public.ux_directory_page_v1('b0000000-0000-4000-8000-00000000000a',
    'category:d1000000-0000-4000-8000-000000000001', 2), 'key'),
  array['category:d1000000-0000-4000-8000-000000000004',
        'operation_note:d0000000-0000-4000-8000-000000000001:sale:d2000000-0000-4000-8000-000000000001'],
  'the next page resumes after the cursor, passing over the customers');
select is(pg_temp.keys(public.ux_directory_page_v1('b0000000-0000-4000-8000-00000000000a',
    'operation_note:d0000000-0000-4000-8000-000000000001:sale:d2000000-0000-4000-8000-000000000001', 3), 'key'),
  array['operation_note:d0000000-0000-4000-8000-000000000002:sale:d2000000-0000-4000-8000-000000000002',
        'supplier:d1000000-0000-4000-8000-000000000002'], 'the last page is short');
select is(public.ux_directory_page_v1('b0000000-0000-4000-8000-00000000000a', 'supplier:d1000000-0000-4000-8000-000000000002', 2),
  '[]'::jsonb, 'after the last key the page is an empty array');
select is(public.ux_directory_page_v1('b0000000-0000-4000-8000-00000000000a', '', 200) -> 2,
  '{"key": "category:d1000000-0000-4000-8000-000000000004", "revision": 3, "document": {"name": "DOCES", "deleted": true}}',
  'a directory entry carries its key, revision and document, a deleted one included');

select is(pg_temp.keys(public.ux_customers_page_v4('b0000000-0000-4000-8000-00000000000a', null, 1), 'id'),
  array['d0000000-0000-4000-8000-000000000001'], 'the first customers page starts at the smallest id');
select is(pg_temp.keys(public.ux_customers_page_v4('b0000000-0000-4000-8000-00000000000a', 'd0000000-0000-4000-8000-000000000001', 200), 'id'),
  array['d0000000-0000-4000-8000-000000000003', 'd0000000-0000-4000-8000-000000000005'],
  'the next resumes after the id sent');
select is(public.ux_customers_page_v4('b0000000-0000-4000-8000-00000000000a', null, 200) -> 0,
  '{"id": "d0000000-0000-4000-8000-000000000001", "revision": 2, "document": {"name": "MARIA S", "phone": "(11) 98888-7777"}}',
  'a customer carries its id, revision and document');

-- A customer written between two pages with an id past the cursor is on a later page.
reset role;
insert into public.ux_preferences (establishment_id, pref_key, revision, document) values
  ('b0000000-0000-4000-8000-00000000000a', 'customer:d0000000-0000-4000-8000-000000000002', 1, '{"name": "NOVA"}');
set local role authenticated;
select pg_temp.act_as('a0000000-0000-4000-8000-000000000001');
select is(pg_temp.keys(public.ux_customers_page_v4('b0000000-0000-4000-8000-00000000000a', 'd0000000-0000-4000-8000-000000000001', 200), 'id'),
  array['d0000000-0000-4000-8000-000000000002', 'd0000000-0000-4000-8000-000000000003',
        'd0000000-0000-4000-8000-000000000005'],
  'a customer written during a pull is seen by the next page');

select is(public.ux_snapshot_v4('b0000000-0000-4000-8000-00000000000a'),
  '{"settings_contract": "store_defaults_v1", "profile_common_contract": "store_profile_common_v1",
    "profile_base": {"revision": 1, "document": {"name": "LOJA A"}},
    "preferences": [
      {"key": "pricing", "revision": 1, "document": {"markup_basis_points": 3500}},
      {"key": "printing", "revision": 1, "document": {"printer_name": "X"}},
      {"key": "shortcuts:f0000000-0000-4000-8000-000000000001", "revision": 1,
       "document": {"shortcuts": ["sale", "cash", "rapid", "order", "orders", "product"]}},
      {"key": "store_profile", "revision": 1, "document": {"name": "LOJA A"}}]}'::jsonb,
  'the snapshot carries the store''s own preferences and the profile as its base, not the directory or customers');

-- Another user of another store sees nothing of this one.
select pg_temp.act_as('a0000000-0000-4000-8000-000000000002');
select throws_ok(format('select public.%s', c), '42501', null, 'another store''s user is refused: ' || c)
  from unnest(array[
    $$ux_snapshot_v4('b0000000-0000-4000-8000-00000000000a')$$,
    $$ux_directory_page_v1('b0000000-0000-4000-8000-00000000000a', '', 200)$$,
    $$ux_customers_page_v4('b0000000-0000-4000-8000-00000000000a', null, 200)$$,
    $$sync_ux_operation_zip23('b0000000-0000-4000-8000-00000000000a', '{"operation": "x"}')$$,
    $$sync_ux_operation_note_v1('b0000000-0000-4000-8000-00000000000a', '{"operation": "x"}')$$]) as c;
select is(pg_temp.keys(public.ux_customers_page_v4('b0000000-0000-4000-8000-00000000000b', null, 200), 'id'),
  array['d0000000-0000-4000-8000-000000000000'], 'and its own store''s pages hold only its own rows');
select throws_ok($$ select 1 from public.ux_preferences $$, '42501', null, 'the table is not readable directly');
select throws_ok($$ select vexul_private.ux_write('b0000000-0000-4000-8000-00000000000a', 'printing', 1, '{}', 'x') $$,
  '42501', null, 'nor its writer callable directly');

-- Where the store markup's and the catalogue's own writers are installed, the "pricing" key and
-- the categories go through them. Stand-ins record the calls when they are not installed.
reset role;
create temp table writer_calls (n serial, call text, store uuid, id text, revision bigint, document jsonb);
select to_regprocedure('vexul_private.store_markup_put(uuid,bigint,jsonb)') is null as stand_ins \gset
do $do$
begin
  if to_regprocedure('vexul_private.store_markup_put(uuid,bigint,jsonb)') is null then
    create function vexul_private.store_markup_current(_store uuid, out revision bigint, out document jsonb)
    language sql as $f$
      select coalesce(max(c.revision), 0), (array_agg(c.document order by c.n desc))[1]
        from pg_temp.writer_calls c where c.call = 'markup' and c.store = _store
    $f$;
    create function vexul_private.store_markup_put(_store uuid, _expected bigint, _document jsonb) returns bigint
    language sql as $f$
      insert into pg_temp.writer_calls (call, store, revision, document)
      select 'markup', _store, _expected + 1, _document
       where (vexul_private.store_markup_current(_store)).revision = _expected
      returning revision
    $f$;
    create function vexul_private.catalog_put_category(_store uuid, _id uuid, _name text) returns void
    language sql as $f$
      insert into pg_temp.writer_calls (call, store, id, document) values ('put', _store, _id::text, to_jsonb(_name))
    $f$;
    create function vexul_private.catalog_remove_category(_store uuid, _id uuid) returns void
    language sql as $f$
      insert into pg_temp.writer_calls (call, store, id) values ('remove', _store, _id::text)
    $f$;
  end if;
end
$do$;
set local role authenticated;
select pg_temp.act_as('a0000000-0000-4000-8000-000000000002');
select is(public.sync_ux_operation_zip23('b0000000-0000-4000-8000-00000000000b',
    pg_temp.event(40, 'pricing', '0', '{"markup_basis_points": 2000}')) - 'operation',
  '{"status": "accepted", "key": "pricing", "revision": 1}', 'the markup is accepted through the store markup''s writer');
select is(public.sync_ux_operation_zip23('b0000000-0000-4000-8000-00000000000b',
    pg_temp.event(41, 'pricing', '0', '{"markup_basis_points": 2500}')) - 'operation',
  '{"status": "conflict", "code": "revision_conflict", "key": "pricing", "remote_revision": 1}',
  'which tells an outdated change by its revision');
select is(public.ux_snapshot_v4('b0000000-0000-4000-8000-00000000000b') -> 'preferences',
  '[{"key": "pricing", "revision": 1, "document": {"markup_basis_points": 2000}}]',
  'and the snapshot shows the markup it keeps');
select public.sync_ux_operation_zip23('b0000000-0000-4000-8000-00000000000b',
    pg_temp.event(42, 'category:d1000000-0000-4000-8000-000000000009', '0', '{"name": "LATICINIOS ", "deleted": false}'));
select public.sync_ux_operation_zip23('b0000000-0000-4000-8000-00000000000b',
    pg_temp.event(43, 'category:d1000000-0000-4000-8000-000000000009', '1', '{"name": "LATICINIOS", "deleted": true}'));
reset role;
\if :stand_ins
select is(array(select call || ' ' || coalesce(id, '') || ' ' || coalesce(document::text, '') from writer_calls
                 where call <> 'markup' order by n),
  array['put d1000000-0000-4000-8000-000000000009 "LATICINIOS"', 'remove d1000000-0000-4000-8000-000000000009 '],
  'a saved category is put in the catalogue, a deleted one removed');
\else
select ok(not exists (select 1 from public.categories where id = 'd1000000-0000-4000-8000-000000000009')
          and exists (select 1 from public.catalog_deletions where entity_id = 'd1000000-0000-4000-8000-000000000009'),
  'a saved category is put in the catalogue, a deleted one removed');
\endif

select * from finish();
rollback;
