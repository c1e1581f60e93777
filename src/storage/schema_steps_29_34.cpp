// Schema steps 29 to 34: the terminal's device keys for the central service, and the order-advance
// tables with the second form of the bank view and the view of superseded resolution proposals.
// Steps 29, 30, 31 and 33 have no statements: crossing them only moves user_version.
//
// Text literals are single-quoted for the same reason as in steps 22 to 28: with SQLite's
// double-quoted-string fallback off, "vexul-gestao" would be a column name, not a value.

#include "storage/schema_steps.h"

namespace vexul::schema_steps {

namespace {

constexpr std::string_view step_32 = R"sql(
CREATE TABLE central_device_keys (
  product TEXT NOT NULL CHECK (product = 'vexul-gestao'),
  environment TEXT NOT NULL CHECK (environment IN ('sandbox', 'production')),
  establishment_id TEXT NOT NULL,
  terminal_id TEXT NOT NULL,
  public_key_hex TEXT NOT NULL CHECK (length(public_key_hex) = 64),
  protected_identity BLOB NOT NULL,
  PRIMARY KEY (product, environment, establishment_id, terminal_id)
);
)sql";

// The second form of the bank view follows the cash receipt first: an operation queued in
// cash_operations is confirmed by that row's state alone, whatever else shares its id.
constexpr std::string_view step_34 = R"sql(
CREATE TABLE order_advance_events (
  establishment_id TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  order_id TEXT NOT NULL,
  action TEXT NOT NULL,
  customer_id TEXT,
  document TEXT NOT NULL CHECK (json_valid(document)),
  server_revision INTEGER,
  PRIMARY KEY (establishment_id, operation_id)
);
CREATE INDEX order_advance_history ON order_advance_events (establishment_id, order_id);
CREATE TABLE order_advance_settlements (
  establishment_id TEXT NOT NULL,
  order_id TEXT NOT NULL,
  sale_id TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  document TEXT NOT NULL CHECK (json_valid(document)),
  PRIMARY KEY (establishment_id, order_id),
  UNIQUE (establishment_id, sale_id)
);
CREATE TABLE order_advance_remote (
  establishment_id TEXT NOT NULL,
  order_id TEXT NOT NULL,
  revision INTEGER NOT NULL,
  document TEXT NOT NULL CHECK (json_valid(document)),
  PRIMARY KEY (establishment_id, order_id)
);
CREATE TABLE order_advance_print_jobs (
  establishment_id TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  claimed_at TEXT NOT NULL,
  result TEXT NOT NULL DEFAULT 'claimed',
  PRIMARY KEY (establishment_id, operation_id)
);
DROP VIEW patch29_bank_movements;
CREATE VIEW patch29_bank_movements AS
SELECT
  m.establishment_id, m.id, m.session_id, m.operation_id, m.terminal_id, m.operator_id, m.kind,
  m.occurred_at, m.description, m.components, m.sale_id, m.mixed,
  CASE
    WHEN EXISTS (SELECT 1 FROM cash_operations o
                 WHERE o.establishment_id = m.establishment_id AND o.operation_id = m.operation_id)
      THEN (SELECT CASE WHEN o.state = 'synced' THEN 1 ELSE 0 END FROM cash_operations o
            WHERE o.establishment_id = m.establishment_id AND o.operation_id = m.operation_id)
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
WHERE m.kind IN ('sale', 'edit', 'cancel', 'order_advance', 'order_refund');
CREATE TABLE order_advance_resolutions (
  establishment_id TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  source_operation TEXT NOT NULL,
  original_state TEXT NOT NULL,
  original_error TEXT,
  document TEXT NOT NULL,
  approved INTEGER NOT NULL DEFAULT 0,
  receipt TEXT,
  PRIMARY KEY (establishment_id, operation_id)
);
CREATE VIEW order_advance_superseded_proposals AS
SELECT x.establishment_id, x.operation_id
FROM order_advance_resolutions x
WHERE x.approved = 0
  AND EXISTS (SELECT 1 FROM cash_operations own
              WHERE own.establishment_id = x.establishment_id AND own.operation_id = x.operation_id
                AND own.state IN ('error', 'conflict'))
  AND EXISTS (SELECT 1 FROM order_advance_resolutions a
              JOIN cash_operations source
                ON source.establishment_id = a.establishment_id
               AND source.operation_id = a.source_operation
              WHERE a.establishment_id = x.establishment_id
                AND a.source_operation = x.source_operation
                AND a.approved = 1
                AND source.state = 'synced'
                AND json_extract(a.document, '$.original_event') = json_extract(x.document, '$.original_event'));
)sql";

}  // namespace

const std::string_view steps_29_34[6] = {"", "", "", step_32, "", step_34};

}  // namespace vexul::schema_steps
