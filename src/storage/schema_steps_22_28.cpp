// Schema steps 22 to 28: the cash replicas and outbox, customer aliases, operational records with
// their outbox and per-operator offline access, local finance with the bank view of cash
// movements, the profile and support documents, and the immutable card-settlement ledgers.
//
// Every text literal below is single-quoted. Some of these enumerations are usually written with
// double quotes; connections here run with SQLite's double-quoted-string fallback turned off, so
// "open" would be read as a column name and the CHECK would refuse every valid row (or the
// statement would not even compile). Single quotes keep them literals on every connection.
//
// None of these steps changes a stored row: they only create objects and add one nullable column.

#include "storage/schema_steps.h"

namespace vexul::schema_steps {

namespace {

constexpr std::string_view step_22 = R"sql(
CREATE TABLE cash_configuration (
  establishment_id TEXT PRIMARY KEY,
  terminal_id TEXT NOT NULL,
  revision INTEGER NOT NULL,
  document TEXT NOT NULL
);
CREATE TABLE cash_sessions (
  establishment_id TEXT NOT NULL,
  id TEXT NOT NULL,
  terminal_id TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('open', 'closed', 'review')),
  revision INTEGER NOT NULL,
  document TEXT NOT NULL,
  review_reason TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (establishment_id, id)
);
CREATE UNIQUE INDEX cash_one_open ON cash_sessions (establishment_id) WHERE status = 'open';
CREATE TABLE cash_movements (
  establishment_id TEXT NOT NULL,
  id TEXT NOT NULL,
  session_id TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  terminal_id TEXT NOT NULL,
  operator_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  occurred_at TEXT NOT NULL,
  description TEXT NOT NULL,
  components TEXT NOT NULL,
  sale_id TEXT,
  mixed INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (establishment_id, id),
  UNIQUE (establishment_id, operation_id),
  FOREIGN KEY (establishment_id, session_id) REFERENCES cash_sessions (establishment_id, id)
);
CREATE INDEX cash_session_ledger ON cash_movements (establishment_id, session_id, occurred_at, id);
CREATE TABLE cash_operations (
  establishment_id TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  session_id TEXT,
  action TEXT NOT NULL,
  event TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'synced', 'conflict', 'error')),
  last_error TEXT,
  sequence INTEGER NOT NULL,
  PRIMARY KEY (establishment_id, operation_id),
  UNIQUE (establishment_id, sequence)
);
CREATE TABLE cash_financial_context (
  establishment_id TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  session_id TEXT NOT NULL,
  sale_id TEXT NOT NULL,
  context TEXT NOT NULL,
  PRIMARY KEY (establishment_id, operation_id)
);
ALTER TABLE local_sales ADD COLUMN cash_session_id TEXT;
CREATE TABLE cash_sync_metadata (
  establishment_id TEXT PRIMARY KEY,
  terminals TEXT NOT NULL DEFAULT '[]'
);
)sql";

constexpr std::string_view step_23 = R"sql(
CREATE TABLE customer_aliases (
  establishment_id TEXT NOT NULL,
  alias_id TEXT NOT NULL,
  customer_id TEXT NOT NULL,
  phone TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  PRIMARY KEY (establishment_id, alias_id)
);
CREATE INDEX customer_alias_target ON customer_aliases (establishment_id, customer_id);
)sql";

constexpr std::string_view step_24 = R"sql(
CREATE TABLE operational_records (
  establishment_id TEXT NOT NULL REFERENCES terminal_bindings (establishment_id),
  kind TEXT NOT NULL CHECK (kind IN ('user', 'seller', 'goal', 'release', 'payment')),
  id TEXT NOT NULL,
  revision INTEGER NOT NULL CHECK (revision >= 0),
  document TEXT NOT NULL CHECK (json_valid(document)),
  PRIMARY KEY (establishment_id, kind, id)
);
CREATE TABLE operational_outbox (
  sequence INTEGER PRIMARY KEY AUTOINCREMENT,
  establishment_id TEXT NOT NULL REFERENCES terminal_bindings (establishment_id),
  operation TEXT NOT NULL UNIQUE,
  operator TEXT NOT NULL,
  terminal TEXT NOT NULL,
  kind TEXT NOT NULL,
  entity TEXT NOT NULL,
  expected_revision INTEGER NOT NULL,
  document TEXT NOT NULL CHECK (json_valid(document)),
  state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'synced', 'conflict', 'error')),
  last_error TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  FOREIGN KEY (establishment_id, kind, entity) REFERENCES operational_records (establishment_id, kind, id)
);
CREATE INDEX operational_delivery ON operational_outbox (establishment_id, state, sequence);
CREATE TABLE operator_offline_access (
  establishment_id TEXT NOT NULL,
  operator_id TEXT NOT NULL,
  verifier TEXT NOT NULL,
  failed_attempts INTEGER NOT NULL DEFAULT 0,
  locked_until INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (establishment_id, operator_id),
  FOREIGN KEY (establishment_id) REFERENCES terminal_bindings (establishment_id)
);
CREATE TABLE operational_policy_state (
  establishment_id TEXT NOT NULL REFERENCES terminal_bindings (establishment_id),
  operator_id TEXT NOT NULL,
  checked_at INTEGER NOT NULL,
  PRIMARY KEY (establishment_id, operator_id)
);
)sql";

// The first form of the bank view: a movement is confirmed by the receipt of the operation behind
// it (a PDV operation, else a local sale and its sync control); a movement that only has a
// financial context is not confirmed; any other movement is.
constexpr std::string_view step_25 = R"sql(
CREATE TABLE finance_records (
  establishment_id TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('payable', 'receivable', 'account', 'category')),
  id TEXT NOT NULL,
  revision INTEGER NOT NULL CHECK (revision > 0),
  document TEXT NOT NULL CHECK (json_valid(document)),
  PRIMARY KEY (establishment_id, kind, id)
);
CREATE TABLE finance_outbox (
  operation TEXT PRIMARY KEY,
  establishment_id TEXT NOT NULL,
  event TEXT NOT NULL CHECK (json_valid(event)),
  state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'syncing', 'synced', 'conflict', 'error')),
  error TEXT,
  sequence INTEGER NOT NULL,
  UNIQUE (establishment_id, sequence)
);
CREATE TABLE finance_entries (
  establishment_id TEXT NOT NULL,
  id TEXT NOT NULL,
  operation TEXT NOT NULL,
  account_id TEXT NOT NULL,
  title_kind TEXT,
  title_id TEXT,
  amount_cents INTEGER NOT NULL CHECK (amount_cents BETWEEN -9007199254740991 AND 9007199254740991 AND amount_cents <> 0),
  principal_cents INTEGER NOT NULL DEFAULT 0 CHECK (principal_cents BETWEEN -9007199254740991 AND 9007199254740991),
  occurred_on TEXT NOT NULL,
  document TEXT NOT NULL CHECK (json_valid(document)),
  reverses TEXT,
  PRIMARY KEY (establishment_id, id),
  UNIQUE (establishment_id, reverses),
  FOREIGN KEY (operation) REFERENCES finance_outbox (operation)
);
CREATE INDEX finance_title_entries ON finance_entries (establishment_id, title_kind, title_id);
CREATE INDEX finance_account_entries ON finance_entries (establishment_id, account_id, occurred_on);
CREATE TABLE cash_bank_checks (
  establishment_id TEXT NOT NULL,
  session_id TEXT NOT NULL,
  operation TEXT NOT NULL,
  document TEXT NOT NULL CHECK (json_valid(document)),
  PRIMARY KEY (establishment_id, session_id),
  UNIQUE (establishment_id, operation),
  FOREIGN KEY (establishment_id, session_id) REFERENCES cash_sessions (establishment_id, id)
);
CREATE VIEW patch29_bank_movements AS
SELECT
  m.establishment_id, m.id, m.session_id, m.operation_id, m.terminal_id, m.operator_id, m.kind,
  m.occurred_at, m.description, m.components, m.sale_id, m.mixed,
  CASE
    WHEN EXISTS (SELECT 1 FROM pdv_operations p
                 WHERE p.establishment_id = m.establishment_id AND p.operation_id = m.operation_id)
      THEN (SELECT CASE WHEN p.state = 'synced' THEN 1 ELSE 0 END FROM pdv_operations p
            WHERE p.establishment_id = m.establishment_id AND p.operation_id = m.operation_id)
    WHEN EXISTS (SELECT 1 FROM local_sales s
                 WHERE s.establishment_id = m.establishment_id AND s.id = m.operation_id)
      THEN EXISTS (SELECT 1 FROM local_sales s
                   JOIN local_sale_sync_control c
                     ON c.establishment_id = s.establishment_id AND c.operation_id = s.id
                   WHERE s.establishment_id = m.establishment_id AND s.id = m.operation_id
                     AND s.status = 'synced' AND c.display_state = 'synced'
                     AND c.excluded = 0 AND c.requires_review = 0)
    WHEN EXISTS (SELECT 1 FROM cash_financial_context f
                 WHERE f.establishment_id = m.establishment_id AND f.operation_id = m.operation_id)
      THEN 0
    ELSE 1
  END AS confirmed
FROM cash_movements m
WHERE m.kind IN ('sale', 'edit', 'cancel');
)sql";

constexpr std::string_view step_26 = R"sql(
CREATE TABLE patch30_documents (
  establishment_id TEXT NOT NULL,
  scope TEXT NOT NULL,
  document_key TEXT NOT NULL,
  revision INTEGER NOT NULL CHECK (revision > 0),
  document TEXT NOT NULL CHECK (json_valid(document)),
  PRIMARY KEY (establishment_id, scope, document_key)
);
CREATE TABLE patch30_outbox (
  operation TEXT PRIMARY KEY,
  establishment_id TEXT NOT NULL,
  operator_id TEXT NOT NULL,
  terminal_id TEXT NOT NULL,
  scope TEXT NOT NULL,
  document_key TEXT NOT NULL,
  intent TEXT NOT NULL CHECK (json_valid(intent)),
  captured_at INTEGER NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'sending', 'confirmed', 'error', 'conflict')),
  server_receipt TEXT CHECK (server_receipt IS NULL OR json_valid(server_receipt))
);
CREATE INDEX patch30_queue_store ON patch30_outbox (establishment_id, state, captured_at);
)sql";

constexpr std::string_view step_27 = R"sql(
CREATE TABLE card_settlements (
  establishment_id TEXT NOT NULL,
  id TEXT NOT NULL,
  source_sale TEXT NOT NULL,
  source_session TEXT NOT NULL,
  source_terminal TEXT NOT NULL,
  method TEXT NOT NULL CHECK (method IN ('debit', 'credit')),
  gross_cents INTEGER NOT NULL CHECK (gross_cents > 0 AND gross_cents <= 9000000000000),
  net_cents INTEGER NOT NULL CHECK (net_cents >= 0 AND net_cents <= gross_cents),
  fee_cents INTEGER NOT NULL CHECK (fee_cents = gross_cents - net_cents),
  received_on TEXT NOT NULL,
  reference TEXT NOT NULL,
  captured_at TEXT NOT NULL,
  operator_id TEXT NOT NULL,
  captured_terminal TEXT NOT NULL,
  PRIMARY KEY (establishment_id, id),
  UNIQUE (establishment_id, source_sale, method),
  FOREIGN KEY (establishment_id, source_session) REFERENCES cash_sessions (establishment_id, id)
);
CREATE INDEX card_settlements_period ON card_settlements (establishment_id, received_on, method);
CREATE TABLE card_fee_expenses (
  establishment_id TEXT NOT NULL,
  settlement_id TEXT NOT NULL,
  amount_cents INTEGER NOT NULL CHECK (amount_cents > 0),
  category TEXT NOT NULL CHECK (category = 'Taxas de Maquininha'),
  PRIMARY KEY (establishment_id, settlement_id),
  FOREIGN KEY (establishment_id, settlement_id) REFERENCES card_settlements (establishment_id, id)
);
CREATE TABLE card_settlement_outbox (
  operation TEXT PRIMARY KEY,
  establishment_id TEXT NOT NULL,
  intent TEXT NOT NULL CHECK (json_valid(intent)),
  captured_at TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'sending', 'confirmed', 'error', 'conflict')),
  server_receipt TEXT CHECK (server_receipt IS NULL OR json_valid(server_receipt))
);
CREATE TRIGGER card_settlement_immutable_update BEFORE UPDATE ON card_settlements FOR EACH ROW
BEGIN SELECT RAISE(ABORT, 'Settlement is immutable'); END;
CREATE TRIGGER card_settlement_immutable_delete BEFORE DELETE ON card_settlements FOR EACH ROW
BEGIN SELECT RAISE(ABORT, 'Settlement is immutable'); END;
CREATE TRIGGER card_expense_immutable_update BEFORE UPDATE ON card_fee_expenses FOR EACH ROW
BEGIN SELECT RAISE(ABORT, 'Expense is immutable'); END;
CREATE TRIGGER card_expense_immutable_delete BEFORE DELETE ON card_fee_expenses FOR EACH ROW
BEGIN SELECT RAISE(ABORT, 'Expense is immutable'); END;
)sql";

constexpr std::string_view step_28 = R"sql(
CREATE TABLE card_closing_settlements (
  establishment_id TEXT NOT NULL,
  id TEXT NOT NULL,
  source_session TEXT NOT NULL,
  source_terminal TEXT NOT NULL,
  method TEXT NOT NULL CHECK (method IN ('debit', 'credit', 'consolidated')),
  gross_cents INTEGER NOT NULL CHECK (gross_cents > 0 AND gross_cents <= 9000000000000),
  net_cents INTEGER NOT NULL CHECK (net_cents >= 0 AND net_cents <= gross_cents),
  fee_cents INTEGER NOT NULL CHECK (fee_cents = gross_cents - net_cents),
  received_on TEXT NOT NULL,
  reference TEXT NOT NULL,
  captured_at TEXT NOT NULL,
  operator_id TEXT NOT NULL,
  category TEXT NOT NULL CHECK (category = 'Taxas de Maquininha'),
  PRIMARY KEY (establishment_id, id),
  UNIQUE (establishment_id, source_session),
  FOREIGN KEY (establishment_id, source_session) REFERENCES cash_sessions (establishment_id, id)
);
CREATE TABLE card_closing_sources (
  establishment_id TEXT NOT NULL,
  settlement_id TEXT NOT NULL,
  source_sale TEXT NOT NULL,
  method TEXT NOT NULL CHECK (method IN ('debit', 'credit')),
  gross_cents INTEGER NOT NULL CHECK (gross_cents > 0),
  PRIMARY KEY (establishment_id, source_sale, method),
  FOREIGN KEY (establishment_id, settlement_id) REFERENCES card_closing_settlements (establishment_id, id)
);
CREATE TRIGGER card_closing_immutable_update BEFORE UPDATE ON card_closing_settlements FOR EACH ROW
BEGIN SELECT RAISE(ABORT, 'Closing settlement is immutable'); END;
CREATE TRIGGER card_closing_immutable_delete BEFORE DELETE ON card_closing_settlements FOR EACH ROW
BEGIN SELECT RAISE(ABORT, 'Closing settlement is immutable'); END;
CREATE TRIGGER card_closing_source_immutable_update BEFORE UPDATE ON card_closing_sources FOR EACH ROW
BEGIN SELECT RAISE(ABORT, 'Closing source is immutable'); END;
CREATE TRIGGER card_closing_source_immutable_delete BEFORE DELETE ON card_closing_sources FOR EACH ROW
BEGIN SELECT RAISE(ABORT, 'Closing source is immutable'); END;
)sql";

}  // namespace

const std::string_view steps_22_28[7] = {step_22, step_23, step_24, step_25, step_26, step_27, step_28};

}  // namespace vexul::schema_steps
