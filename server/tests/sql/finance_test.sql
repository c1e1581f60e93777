-- The finance book: each pushed operation applied once with the checks of the book (revisions,
-- balances, accounts, reversals), its receipt numbered in the store's order, replays answered
-- with the first receipt, and the pages of receipts resumed by their sequence.
begin;
select plan(47);

\ir fixtures/two_stores.sql

-- The members of `_answer` that `_expected` names (null for those it lacks).
create function pg_temp.members(_answer jsonb, _expected jsonb) returns jsonb language sql as $$
  select jsonb_object_agg(k, _answer -> k) from jsonb_object_keys(_expected) as k
$$;

-- Operations in the order the terminal pushes them; the members of each receipt named.
insert into cases values
  (1, 'a new account is accepted with the first sequence, its record at revision 1',
   '{"before": null, "captured_at": "2026-12-29T10:00:00Z", "intent": {"command": {"action": "save", "document": {"name": "CAIXA", "active": true}, "expected": 0, "id": "d3000000-0000-4000-8000-000000000001", "kind": "account", "operation": "e0000000-0000-4000-8000-000000000001"}, "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001"}, "operation": "e0000000-0000-4000-8000-000000000001", "protocol": "finance_local_patch29", "store": "b0000000-0000-4000-8000-00000000000a"}',
   '{"status": "accepted", "sequence": 1, "records": [{"kind": "account", "id": "d3000000-0000-4000-8000-000000000001", "revision": 1, "document": {"name": "CAIXA", "active": true}}], "entries": []}'),
  (2, 'a second account takes the next sequence',
   '{"before": null, "captured_at": "2026-12-29T10:00:00Z", "intent": {"command": {"action": "save", "document": {"name": "BANCO", "active": true}, "expected": 0, "id": "d3000000-0000-4000-8000-000000000002", "kind": "account", "operation": "e0000000-0000-4000-8000-000000000002"}, "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001"}, "operation": "e0000000-0000-4000-8000-000000000002", "protocol": "finance_local_patch29", "store": "b0000000-0000-4000-8000-00000000000a"}',
   '{"status": "accepted", "sequence": 2}'),
  (3, 'a payable is accepted',
   '{"before": null, "captured_at": "2026-12-29T10:00:00Z", "intent": {"command": {"action": "save", "document": {"name": "ALUGUEL", "amount_cents": 10000, "status": "open", "due_on": "2026-01-10"}, "expected": 0, "id": "d4000000-0000-4000-8000-000000000001", "kind": "payable", "operation": "e0000000-0000-4000-8000-000000000003"}, "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001"}, "operation": "e0000000-0000-4000-8000-000000000003", "protocol": "finance_local_patch29", "store": "b0000000-0000-4000-8000-00000000000a"}',
   '{"status": "accepted", "sequence": 3, "records": [{"kind": "payable", "id": "d4000000-0000-4000-8000-000000000001", "revision": 1, "document": {"name": "ALUGUEL", "amount_cents": 10000, "status": "open", "due_on": "2026-01-10"}}]}'),
  (4, 'a save on an outdated revision is a conflict',
   '{"before": null, "captured_at": "2026-12-29T10:00:00Z", "intent": {"command": {"action": "save", "document": {"name": "ALUGUEL", "amount_cents": 10000, "status": "open", "due_on": "2026-01-10"}, "expected": 0, "id": "d4000000-0000-4000-8000-000000000001", "kind": "payable", "operation": "e0000000-0000-4000-8000-000000000004"}, "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001"}, "operation": "e0000000-0000-4000-8000-000000000004", "protocol": "finance_local_patch29", "store": "b0000000-0000-4000-8000-00000000000a"}',
   '{"status": "conflict", "code": "finance_revision_conflict"}'),
  (5, 'a title due on a day the calendar lacks is refused',
   '{"before": null, "captured_at": "2026-12-29T10:00:00Z", "intent": {"command": {"action": "save", "document": {"name": "ALUGUEL", "amount_cents": 10000, "status": "open", "due_on": "2026-02-30"}, "expected": 0, "id": "d4000000-0000-4000-8000-000000000002", "kind": "payable", "operation": "e0000000-0000-4000-8000-000000000005"}, "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001"}, "operation": "e0000000-0000-4000-8000-000000000005", "protocol": "finance_local_patch29", "store": "b0000000-0000-4000-8000-00000000000a"}',
   '{"status": "rejected", "code": "finance_invalid_record"}'),
  (6, 'a settlement of a payable writes an outgoing entry and raises the title''s revision',
   '{"before": null, "captured_at": "2026-12-29T10:00:00Z", "intent": {"command": {"action": "settle", "document": {"account_id": "d3000000-0000-4000-8000-000000000001", "amount_cents": 4000, "discount_cents": 0, "interest_cents": 0, "fine_cents": 0, "date": "2026-01-05", "method": "pix", "notes": ""}, "expected": 1, "id": "d4000000-0000-4000-8000-000000000001", "kind": "payable", "operation": "e0000000-0000-4000-8000-000000000006"}, "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001"}, "operation": "e0000000-0000-4000-8000-000000000006", "protocol": "finance_local_patch29", "store": "b0000000-0000-4000-8000-00000000000a"}',
   '{"status": "accepted", "sequence": 4, "records": [{"kind": "payable", "id": "d4000000-0000-4000-8000-000000000001", "revision": 2, "document": {"name": "ALUGUEL", "amount_cents": 10000, "status": "open", "due_on": "2026-01-10"}}], "entries": [{"id": "e0000000-0000-4000-8000-000000000006", "operation": "e0000000-0000-4000-8000-000000000006", "account_id": "d3000000-0000-4000-8000-000000000001", "title_kind": "payable", "title_id": "d4000000-0000-4000-8000-000000000001", "amount_cents": -4000, "principal_cents": 4000, "date": "2026-01-05", "document": {"account_id": "d3000000-0000-4000-8000-000000000001", "amount_cents": 4000, "discount_cents": 0, "interest_cents": 0, "fine_cents": 0, "date": "2026-01-05", "method": "pix", "notes": ""}, "reverses": null}]}'),
  (7, 'a settlement on the title''s older revision is a conflict',
   '{"before": null, "captured_at": "2026-12-29T10:00:00Z", "intent": {"command": {"action": "settle", "document": {"account_id": "d3000000-0000-4000-8000-000000000001", "amount_cents": 4000, "discount_cents": 0, "interest_cents": 0, "fine_cents": 0, "date": "2026-01-05", "method": "pix", "notes": ""}, "expected": 1, "id": "d4000000-0000-4000-8000-000000000001", "kind": "payable", "operation": "e0000000-0000-4000-8000-000000000007"}, "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001"}, "operation": "e0000000-0000-4000-8000-000000000007", "protocol": "finance_local_patch29", "store": "b0000000-0000-4000-8000-00000000000a"}',
   '{"status": "conflict", "code": "finance_title_changed"}'),
  (8, 'a settlement above the balance is refused',
   '{"before": null, "captured_at": "2026-12-29T10:00:00Z", "intent": {"command": {"action": "settle", "document": {"account_id": "d3000000-0000-4000-8000-000000000001", "amount_cents": 6001, "discount_cents": 0, "interest_cents": 0, "fine_cents": 0, "date": "2026-01-05", "method": "pix", "notes": ""}, "expected": 2, "id": "d4000000-0000-4000-8000-000000000001", "kind": "payable", "operation": "e0000000-0000-4000-8000-000000000008"}, "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001"}, "operation": "e0000000-0000-4000-8000-000000000008", "protocol": "finance_local_patch29", "store": "b0000000-0000-4000-8000-00000000000a"}',
   '{"status": "rejected", "code": "finance_balance_exceeded"}'),
  (9, 'a settlement whose discount takes it above the balance is refused too',
   '{"before": null, "captured_at": "2026-12-29T10:00:00Z", "intent": {"command": {"action": "settle", "document": {"account_id": "d3000000-0000-4000-8000-000000000001", "amount_cents": 5000, "discount_cents": 1001, "interest_cents": 0, "fine_cents": 0, "date": "2026-01-05", "method": "pix", "notes": ""}, "expected": 2, "id": "d4000000-0000-4000-8000-000000000001", "kind": "payable", "operation": "e0000000-0000-4000-8000-000000000009"}, "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001"}, "operation": "e0000000-0000-4000-8000-000000000009", "protocol": "finance_local_patch29", "store": "b0000000-0000-4000-8000-00000000000a"}',
   '{"status": "rejected", "code": "finance_balance_exceeded"}'),
  (10, 'a settlement into an unknown account is refused',
   '{"before": null, "captured_at": "2026-12-29T10:00:00Z", "intent": {"command": {"action": "settle", "document": {"account_id": "d3000000-0000-4000-8000-000000000003", "amount_cents": 4000, "discount_cents": 0, "interest_cents": 0, "fine_cents": 0, "date": "2026-01-05", "method": "pix", "notes": ""}, "expected": 2, "id": "d4000000-0000-4000-8000-000000000001", "kind": "payable", "operation": "e0000000-0000-4000-8000-000000000010"}, "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001"}, "operation": "e0000000-0000-4000-8000-000000000010", "protocol": "finance_local_patch29", "store": "b0000000-0000-4000-8000-00000000000a"}',
   '{"status": "rejected", "code": "finance_account_unavailable"}'),
  (11, 'a settlement with an unknown method is refused',
   '{"before": null, "captured_at": "2026-12-29T10:00:00Z", "intent": {"command": {"action": "settle", "document": {"account_id": "d3000000-0000-4000-8000-000000000001", "amount_cents": 4000, "discount_cents": 0, "interest_cents": 0, "fine_cents": 0, "date": "2026-01-05", "method": "boleto", "notes": ""}, "expected": 2, "id": "d4000000-0000-4000-8000-000000000001", "kind": "payable", "operation": "e0000000-0000-4000-8000-000000000011"}, "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001"}, "operation": "e0000000-0000-4000-8000-000000000011", "protocol": "finance_local_patch29", "store": "b0000000-0000-4000-8000-00000000000a"}',
   '{"status": "rejected", "code": "finance_invalid_command"}'),
  (12, 'a reversal writes the opposite entry naming the settlement',
   '{"before": null, "captured_at": "2026-12-29T10:00:00Z", "intent": {"command": {"action": "reverse", "document": {"reason": "lançado errado", "date": "2026-01-06"}, "expected": 2, "id": "e0000000-0000-4000-8000-000000000006", "kind": "payable", "operation": "e0000000-0000-4000-8000-000000000012"}, "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001"}, "operation": "e0000000-0000-4000-8000-000000000012", "protocol": "finance_local_patch29", "store": "b0000000-0000-4000-8000-00000000000a"}',
   '{"status": "accepted", "sequence": 5, "records": [{"kind": "payable", "id": "d4000000-0000-4000-8000-000000000001", "revision": 3, "document": {"name": "ALUGUEL", "amount_cents": 10000, "status": "open", "due_on": "2026-01-10"}}], "entries": [{"id": "e0000000-0000-4000-8000-000000000012", "operation": "e0000000-0000-4000-8000-000000000012", "account_id": "d3000000-0000-4000-8000-000000000001", "title_kind": "payable", "title_id": "d4000000-0000-4000-8000-000000000001", "amount_cents": 4000, "principal_cents": -4000, "date": "2026-01-06", "document": {"original": {"account_id": "d3000000-0000-4000-8000-000000000001", "amount_cents": 4000, "discount_cents": 0, "interest_cents": 0, "fine_cents": 0, "date": "2026-01-05", "method": "pix", "notes": ""}, "reason": "lançado errado"}, "reverses": "e0000000-0000-4000-8000-000000000006"}]}'),
  (13, 'a settlement reversed once is not reversed again',
   '{"before": null, "captured_at": "2026-12-29T10:00:00Z", "intent": {"command": {"action": "reverse", "document": {"reason": "lançado errado", "date": "2026-01-06"}, "expected": 3, "id": "e0000000-0000-4000-8000-000000000006", "kind": "payable", "operation": "e0000000-0000-4000-8000-000000000013"}, "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001"}, "operation": "e0000000-0000-4000-8000-000000000013", "protocol": "finance_local_patch29", "store": "b0000000-0000-4000-8000-00000000000a"}',
   '{"status": "conflict", "code": "finance_already_reversed"}'),
  (14, 'a reversal is not reversed',
   '{"before": null, "captured_at": "2026-12-29T10:00:00Z", "intent": {"command": {"action": "reverse", "document": {"reason": "lançado errado", "date": "2026-01-06"}, "expected": 3, "id": "e0000000-0000-4000-8000-000000000012", "kind": "payable", "operation": "e0000000-0000-4000-8000-000000000014"}, "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001"}, "operation": "e0000000-0000-4000-8000-000000000014", "protocol": "finance_local_patch29", "store": "b0000000-0000-4000-8000-00000000000a"}',
   '{"status": "rejected", "code": "finance_settlement_not_found"}'),
  (15, 'the balance a reversal gave back can be settled again in full',
   '{"before": null, "captured_at": "2026-12-29T10:00:00Z", "intent": {"command": {"action": "settle", "document": {"account_id": "d3000000-0000-4000-8000-000000000001", "amount_cents": 10000, "discount_cents": 0, "interest_cents": 0, "fine_cents": 0, "date": "2026-01-05", "method": "pix", "notes": ""}, "expected": 3, "id": "d4000000-0000-4000-8000-000000000001", "kind": "payable", "operation": "e0000000-0000-4000-8000-000000000015"}, "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001"}, "operation": "e0000000-0000-4000-8000-000000000015", "protocol": "finance_local_patch29", "store": "b0000000-0000-4000-8000-00000000000a"}',
   '{"status": "accepted", "sequence": 6}'),
  (16, 'a transfer writes two legs with ids derived from the operation',
   '{"before": null, "captured_at": "2026-12-29T10:00:00Z", "intent": {"command": {"action": "transfer", "document": {"from_account": "d3000000-0000-4000-8000-000000000001", "to_account": "d3000000-0000-4000-8000-000000000002", "amount_cents": 500, "date": "2026-01-07", "notes": ""}, "expected": 1, "id": "d3000000-0000-4000-8000-000000000001", "kind": "account", "operation": "e0000000-0000-4000-8000-000000000016"}, "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001"}, "operation": "e0000000-0000-4000-8000-000000000016", "protocol": "finance_local_patch29", "store": "b0000000-0000-4000-8000-00000000000a"}',
   '{"status": "accepted", "sequence": 7, "records": [], "entries": [{"id": "727e9355-5925-505a-993a-17254b9a3a7d", "operation": "e0000000-0000-4000-8000-000000000016", "account_id": "d3000000-0000-4000-8000-000000000001", "title_kind": null, "title_id": null, "amount_cents": -500, "principal_cents": 0, "date": "2026-01-07", "document": {"from_account": "d3000000-0000-4000-8000-000000000001", "to_account": "d3000000-0000-4000-8000-000000000002", "amount_cents": 500, "date": "2026-01-07", "notes": ""}, "reverses": null}, {"id": "0f401628-54fc-509d-a0ab-40e7846e350d", "operation": "e0000000-0000-4000-8000-000000000016", "account_id": "d3000000-0000-4000-8000-000000000002", "title_kind": null, "title_id": null, "amount_cents": 500, "principal_cents": 0, "date": "2026-01-07", "document": {"from_account": "d3000000-0000-4000-8000-000000000001", "to_account": "d3000000-0000-4000-8000-000000000002", "amount_cents": 500, "date": "2026-01-07", "notes": ""}, "reverses": null}]}'),
  (17, 'a transfer to the same account is refused',
   '{"before": null, "captured_at": "2026-12-29T10:00:00Z", "intent": {"command": {"action": "transfer", "document": {"from_account": "d3000000-0000-4000-8000-000000000001", "to_account": "d3000000-0000-4000-8000-000000000001", "amount_cents": 500, "date": "2026-01-07", "notes": ""}, "expected": 1, "id": "d3000000-0000-4000-8000-000000000001", "kind": "account", "operation": "e0000000-0000-4000-8000-000000000017"}, "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001"}, "operation": "e0000000-0000-4000-8000-000000000017", "protocol": "finance_local_patch29", "store": "b0000000-0000-4000-8000-00000000000a"}',
   '{"status": "rejected", "code": "finance_invalid_command"}'),
  (18, 'a transfer from an account on an outdated revision is a conflict',
   '{"before": null, "captured_at": "2026-12-29T10:00:00Z", "intent": {"command": {"action": "transfer", "document": {"from_account": "d3000000-0000-4000-8000-000000000001", "to_account": "d3000000-0000-4000-8000-000000000002", "amount_cents": 500, "date": "2026-01-07", "notes": ""}, "expected": 0, "id": "d3000000-0000-4000-8000-000000000001", "kind": "account", "operation": "e0000000-0000-4000-8000-000000000018"}, "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001"}, "operation": "e0000000-0000-4000-8000-000000000018", "protocol": "finance_local_patch29", "store": "b0000000-0000-4000-8000-00000000000a"}',
   '{"status": "conflict", "code": "finance_account_changed"}'),
  (19, 'installments are accepted, each at revision 1',
   '{"before": null, "captured_at": "2026-12-29T10:00:00Z", "intent": {"command": {"action": "save_batch", "document": {"installments": [{"id": "d5000000-0000-4000-8000-000000000001", "document": {"name": "VENDA 1/2", "amount_cents": 5000, "status": "open", "due_on": "2026-02-01"}}, {"id": "d5000000-0000-4000-8000-000000000002", "document": {"name": "VENDA 2/2", "amount_cents": 5000, "status": "open", "due_on": "2026-03-01"}}]}, "expected": 0, "id": "d5000000-0000-4000-8000-000000000001", "kind": "receivable", "operation": "e0000000-0000-4000-8000-000000000019"}, "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001"}, "operation": "e0000000-0000-4000-8000-000000000019", "protocol": "finance_local_patch29", "store": "b0000000-0000-4000-8000-00000000000a"}',
   '{"status": "accepted", "sequence": 8, "records": [{"kind": "receivable", "id": "d5000000-0000-4000-8000-000000000001", "revision": 1, "document": {"name": "VENDA 1/2", "amount_cents": 5000, "status": "open", "due_on": "2026-02-01"}}, {"kind": "receivable", "id": "d5000000-0000-4000-8000-000000000002", "revision": 1, "document": {"name": "VENDA 2/2", "amount_cents": 5000, "status": "open", "due_on": "2026-03-01"}}]}'),
  (20, 'installments already stored are a conflict',
   '{"before": null, "captured_at": "2026-12-29T10:00:00Z", "intent": {"command": {"action": "save_batch", "document": {"installments": [{"id": "d5000000-0000-4000-8000-000000000001", "document": {"name": "VENDA 1/2", "amount_cents": 5000, "status": "open", "due_on": "2026-02-01"}}, {"id": "d5000000-0000-4000-8000-000000000002", "document": {"name": "VENDA 2/2", "amount_cents": 5000, "status": "open", "due_on": "2026-03-01"}}]}, "expected": 0, "id": "d5000000-0000-4000-8000-000000000001", "kind": "receivable", "operation": "e0000000-0000-4000-8000-000000000020"}, "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001"}, "operation": "e0000000-0000-4000-8000-000000000020", "protocol": "finance_local_patch29", "store": "b0000000-0000-4000-8000-00000000000a"}',
   '{"status": "conflict", "code": "finance_installment_exists"}'),
  (21, 'an action the book does not know is refused',
   '{"before": null, "captured_at": "2026-12-29T10:00:00Z", "intent": {"command": {"action": "merge", "document": {}, "expected": 3, "id": "d4000000-0000-4000-8000-000000000001", "kind": "payable", "operation": "e0000000-0000-4000-8000-000000000021"}, "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001"}, "operation": "e0000000-0000-4000-8000-000000000021", "protocol": "finance_local_patch29", "store": "b0000000-0000-4000-8000-00000000000a"}',
   '{"status": "rejected", "code": "finance_invalid_command"}'),
  (22, 'an event of another terminal is refused',
   '{"before": null, "captured_at": "2026-12-29T10:00:00Z", "intent": {"command": {"action": "save", "document": {"name": "X"}, "expected": 0, "id": "d6000000-0000-4000-8000-000000000001", "kind": "category", "operation": "e0000000-0000-4000-8000-000000000022"}, "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000009"}, "operation": "e0000000-0000-4000-8000-000000000022", "protocol": "finance_local_patch29", "store": "b0000000-0000-4000-8000-00000000000a"}',
   '{"status": "rejected", "code": "finance_event_invalid"}'),
  (23, 'a replayed acceptance gets its first receipt, marked duplicate',
   '{"before": null, "captured_at": "2026-12-29T10:00:00Z", "intent": {"command": {"action": "save", "document": {"name": "ALUGUEL", "amount_cents": 10000, "status": "open", "due_on": "2026-01-10"}, "expected": 0, "id": "d4000000-0000-4000-8000-000000000001", "kind": "payable", "operation": "e0000000-0000-4000-8000-000000000003"}, "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001"}, "operation": "e0000000-0000-4000-8000-000000000003", "protocol": "finance_local_patch29", "store": "b0000000-0000-4000-8000-00000000000a"}',
   '{"status": "accepted", "sequence": 3, "duplicate": true}'),
  (24, 'a replayed refusal gets its first answer',
   '{"before": null, "captured_at": "2026-12-29T10:00:00Z", "intent": {"command": {"action": "save", "document": {"name": "ALUGUEL", "amount_cents": 10000, "status": "open", "due_on": "2026-01-10"}, "expected": 0, "id": "d4000000-0000-4000-8000-000000000001", "kind": "payable", "operation": "e0000000-0000-4000-8000-000000000004"}, "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001"}, "operation": "e0000000-0000-4000-8000-000000000004", "protocol": "finance_local_patch29", "store": "b0000000-0000-4000-8000-00000000000a"}',
   '{"status": "conflict", "code": "finance_revision_conflict", "sequence": null}'),
  (25, 'an operation id sent again with other content is refused',
   '{"before": null, "captured_at": "2026-12-29T10:00:00Z", "intent": {"command": {"action": "save", "document": {"name": "OUTRO", "amount_cents": 10000, "status": "open", "due_on": "2026-01-10"}, "expected": 0, "id": "d4000000-0000-4000-8000-000000000001", "kind": "payable", "operation": "e0000000-0000-4000-8000-000000000003"}, "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001"}, "operation": "e0000000-0000-4000-8000-000000000003", "protocol": "finance_local_patch29", "store": "b0000000-0000-4000-8000-00000000000a"}',
   '{"status": "rejected", "code": "finance_operation_reused", "sequence": null}'),
  (26, 'a record without a name is refused',
   '{"before": null, "captured_at": "2026-12-29T10:00:00Z", "intent": {"command": {"action": "save", "document": {"active": true}, "expected": 0, "id": "d6000000-0000-4000-8000-000000000002", "kind": "category", "operation": "e0000000-0000-4000-8000-000000000026"}, "operator": "f0000000-0000-4000-8000-000000000001", "terminal": "c0000000-0000-4000-8000-000000000001"}, "operation": "e0000000-0000-4000-8000-000000000026", "protocol": "finance_local_patch29", "store": "b0000000-0000-4000-8000-00000000000a"}',
   '{"status": "rejected", "code": "finance_invalid_record"}');
set local role authenticated;
select pg_temp.act_as('a0000000-0000-4000-8000-000000000001');
create temp table receipts as
  select n, answer as receipt, label, expected from pg_temp.answers($$select public.vexul_finance_sync_v1(
    'b0000000-0000-4000-8000-00000000000a', 'c0000000-0000-4000-8000-000000000001', %L::jsonb)$$);
select is(pg_temp.members(receipt, expected), expected, label) from receipts order by n;

select is(r.receipt - 'records' - 'entries',
  jsonb_build_object('protocol', 'vexul_finance_receipt_v1', 'store', 'b0000000-0000-4000-8000-00000000000a',
                     'operation', 'e0000000-0000-4000-8000-000000000003', 'status', 'accepted', 'sequence', 3,
                     'event', c.event),
  'an acceptance carries its protocol, store, operation, sequence and the event as pushed')
  from receipts r join cases c using (n) where n = 3;
select is(r.receipt, jsonb_build_object('protocol', 'vexul_finance_receipt_v1',
                                        'store', 'b0000000-0000-4000-8000-00000000000a',
                                        'operation', 'e0000000-0000-4000-8000-000000000004',
                                        'status', 'conflict', 'code', 'finance_revision_conflict'),
  'a refusal carries its protocol, store, operation, status and code only')
  from receipts r where n = 4;

-- Pages of receipts.
create temp table pages (n int, after bigint, page_limit int, sequences bigint[]);
insert into pages values
  (1, 0, 2, '{1,2}'), (2, 2, 2, '{3,4}'), (3, 7, 2, '{8}'), (4, 8, 2, '{}'), (5, 0, 50, '{1,2,3,4,5,6,7,8}'),
  (6, 3, 0, '{4}');
select is(array(select (row ->> 'sequence')::bigint
                  from jsonb_array_elements(public.vexul_finance_page_v1('b0000000-0000-4000-8000-00000000000a',
                         'c0000000-0000-4000-8000-000000000001', p.after, p.page_limit) -> 'rows') as row),
          p.sequences, format('the page after %s of at most %s rows', p.after, p.page_limit))
  from pages p order by p.n;
select is(public.vexul_finance_page_v1('b0000000-0000-4000-8000-00000000000a', 'c0000000-0000-4000-8000-000000000001', 3, 1),
  jsonb_build_object('protocol', 'vexul_finance_page_v1', 'store', 'b0000000-0000-4000-8000-00000000000a',
    'rows', jsonb_build_array(jsonb_build_object('sequence', 4, 'receipt', (select receipt from receipts where n = 6)))),
  'a page row holds its sequence and the receipt the push answered');
select is(public.vexul_finance_page_v1('b0000000-0000-4000-8000-00000000000a', 'c0000000-0000-4000-8000-000000000001', 0, 2)
            #> '{rows,0,receipt}',
  (select receipt from receipts where n = 1), 'and never the duplicate mark of a replay');

select throws_ok($$ select public.vexul_finance_sync_v1('b0000000-0000-4000-8000-00000000000a',
    'c0000000-0000-4000-8000-000000000002', (select event from cases where n = 1)) $$,
  '42501', 'terminal revoked', 'a revoked terminal cannot push');
select throws_ok($$ select public.vexul_finance_page_v1('b0000000-0000-4000-8000-00000000000a',
    'c0000000-0000-4000-8000-000000000002', 0, 2) $$, '42501', 'terminal revoked', 'nor pull');
select throws_ok($$ select public.vexul_finance_sync_v1('b0000000-0000-4000-8000-00000000000a',
    'c0000000-0000-4000-8000-000000000001', '{"protocol": "finance_local_patch29"}') $$,
  'P0001', 'finance_event_invalid', 'an event without an operation id is refused');

reset role;
update public.user_roles set role = 'manager' where user_id = 'a0000000-0000-4000-8000-000000000003';
set local role authenticated;
select pg_temp.act_as('a0000000-0000-4000-8000-000000000003');
select throws_ok($$ select public.vexul_finance_sync_v1('b0000000-0000-4000-8000-00000000000a',
    'c0000000-0000-4000-8000-000000000001', (select event from cases where n = 1)) $$,
  '42501', null, 'a manager who is no administrator cannot push into the book');
select is(jsonb_array_length(public.vexul_finance_page_v1('b0000000-0000-4000-8000-00000000000a',
    'c0000000-0000-4000-8000-000000000001', 0, 20) -> 'rows'), 8, 'but reads its receipts');

select pg_temp.act_as('a0000000-0000-4000-8000-000000000002');
select throws_ok($$ select public.vexul_finance_page_v1('b0000000-0000-4000-8000-00000000000a',
    'c0000000-0000-4000-8000-000000000001', 0, 2) $$, '42501', null, 'another store''s user cannot read the receipts');
select throws_ok($$ select public.vexul_finance_sync_v1('b0000000-0000-4000-8000-00000000000a',
    'c0000000-0000-4000-8000-000000000001', (select event from cases where n = 1)) $$,
  '42501', null, 'nor push into the book');
select is(public.vexul_finance_page_v1('b0000000-0000-4000-8000-00000000000b', 'c0000000-0000-4000-8000-000000000003', 0, 20) -> 'rows',
  '[]', 'and their own store''s pages hold none of the first store''s receipts');
select throws_ok($$ select vexul_private.finance_apply('b0000000-0000-4000-8000-00000000000a', 'x', '{}') $$,
  '42501', null, 'and nobody calls the book''s writer directly');

reset role;
select is((select array_agg(sequence order by sequence) from public.finance_receipts
            where establishment_id = 'b0000000-0000-4000-8000-00000000000a'), '{1,2,3,4,5,6,7,8}'::bigint[],
  'each accepted operation was kept once, with no sequence skipped');
select is((select sum(principal_cents) from public.finance_entries where title_id = 'd4000000-0000-4000-8000-000000000001'),
  10000::numeric, 'the payable is paid in full once its reversal and second settlement are counted');

select * from finish();
rollback;
