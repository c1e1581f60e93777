// Schema steps 1 to 11: the file's installation identity and terminal binding, the catalog replica
// with its pull cursors, the store-level offline access, the local (offline) sales with their sync
// control, stock receipts and the operational_stock view, and the PDV revision log, drafts and
// remote audit.
//
// Every text literal below is single-quoted. Several of these enumerations are usually written with
// double quotes ("pending", "cash", ...); connections here run with SQLite's double-quoted-string
// fallback turned off, so such a word would be read as a column name and the CHECK would refuse
// every valid row. Single quotes keep them literals on every connection.

#include "storage/schema_steps.h"

namespace vexul::schema_steps {

namespace {

// The CHECK together with the primary key limits installation_identity to one row: a second row
// numbered 1 breaks the key, any other number breaks the CHECK. In terminal_bindings the primary
// key gives an establishment one binding, and terminal_id cannot serve two establishments. The
// pair (establishment_id, terminal_id) is declared UNIQUE although each column is already unique
// alone, because SQLite wants a unique key on exactly the columns a composite foreign key names.
// sync_events, local_sales, local_sale_outbox and pdv_operations all point at that pair; without
// it their writes would fail with a foreign key mismatch.
constexpr std::string_view step_01 = R"sql(
CREATE TABLE installation_identity (
  singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
  installation_id TEXT NOT NULL UNIQUE,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
CREATE TABLE terminal_bindings (
  establishment_id TEXT PRIMARY KEY,
  terminal_id TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  bound_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  UNIQUE (establishment_id, terminal_id)
);
)sql";

// While foreign keys are enforced, rows go in from parent to child: the binding, then categories,
// then products. A product with a null category_id is accepted, since a composite key with a null
// column is not checked. An internal_code is unique within one establishment, so INSERT OR REPLACE
// with a code held by another id deletes that other product; the collision triggers in
// sale_history_changes exist for such writes. Barcodes are indexed but may repeat, and
// stock_milliunits has no lower bound, unlike price_cents. In sync_events the second unique key
// refuses to queue an operation twice for the same establishment.
constexpr std::string_view step_02 = R"sql(
CREATE TABLE categories (
  establishment_id TEXT NOT NULL,
  id TEXT NOT NULL,
  name TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (establishment_id, id),
  FOREIGN KEY (establishment_id) REFERENCES terminal_bindings (establishment_id)
);
CREATE TABLE products (
  establishment_id TEXT NOT NULL,
  id TEXT NOT NULL,
  category_id TEXT,
  internal_code TEXT NOT NULL,
  barcode TEXT,
  name TEXT NOT NULL,
  unit TEXT NOT NULL,
  price_cents INTEGER NOT NULL CHECK (price_cents >= 0),
  stock_milliunits INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL,
  version INTEGER NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (establishment_id, id),
  UNIQUE (establishment_id, internal_code),
  FOREIGN KEY (establishment_id) REFERENCES terminal_bindings (establishment_id),
  FOREIGN KEY (establishment_id, category_id) REFERENCES categories (establishment_id, id)
);
CREATE INDEX products_by_name ON products (establishment_id, name);
CREATE INDEX products_by_barcode ON products (establishment_id, barcode);
CREATE TABLE sync_events (
  establishment_id TEXT NOT NULL,
  id TEXT NOT NULL,
  terminal_id TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  payload TEXT NOT NULL CHECK (json_valid(payload)),
  status TEXT NOT NULL DEFAULT 'pending',
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  PRIMARY KEY (establishment_id, id),
  UNIQUE (establishment_id, operation_id),
  FOREIGN KEY (establishment_id, terminal_id) REFERENCES terminal_bindings (establishment_id, terminal_id)
);
CREATE INDEX sync_events_by_store ON sync_events (establishment_id, created_at);
)sql";

// revoked_at has no default, so bindings that already exist read null there. Each cursor in
// catalog_state is a time and an id, which have to be moved together: the id tells apart rows that
// share one time. A row inserted with nothing but its establishment_id starts both cursors at 1970
// and leaves last_completed_at null, the same position to which step 6 returns the products
// cursor. Later steps rewind with an UPDATE, which reaches the rows present at that moment;
// establishments added afterwards depend on these defaults instead.
constexpr std::string_view step_03 = R"sql(
ALTER TABLE terminal_bindings ADD COLUMN revoked_at TEXT;
CREATE TABLE catalog_state (
  establishment_id TEXT PRIMARY KEY REFERENCES terminal_bindings (establishment_id),
  categories_time TEXT NOT NULL DEFAULT '1970-01-01T00:00:00+00:00',
  categories_id TEXT NOT NULL DEFAULT '00000000-0000-0000-0000-000000000000',
  products_time TEXT NOT NULL DEFAULT '1970-01-01T00:00:00+00:00',
  products_id TEXT NOT NULL DEFAULT '00000000-0000-0000-0000-000000000000',
  last_completed_at TEXT
);
)sql";

// A third cursor, for deletions, kept apart from the other two so that rewinding products does not
// move it: steps 6 and 10 reset products_time and products_id and leave these columns alone.
// SQLite accepts a NOT NULL column in ADD COLUMN only with a non-null default, and that default
// also fills the rows already there. An establishment whose categories and products cursors are
// far along therefore still starts its deletions from 1970. Both columns arrive in the same batch,
// so no committed file has the time without the id.
constexpr std::string_view step_04 = R"sql(
ALTER TABLE catalog_state ADD COLUMN deletions_time TEXT NOT NULL DEFAULT '1970-01-01T00:00:00+00:00';
ALTER TABLE catalog_state ADD COLUMN deletions_id TEXT NOT NULL DEFAULT '00000000-0000-0000-0000-000000000000';
)sql";

// Products already stored take cost 0, which reads exactly like a real cost of zero: an item
// priced at 500 cents would seem to have cost nothing. The number alone cannot tell the two apart,
// which is why the next step adds catalog_details_valid, 0 for the rows present then, and rewinds
// the products cursor. The default has to satisfy the CHECK as well, because it becomes the value
// of the existing rows and of any insert that leaves the column out.
constexpr std::string_view step_05 = R"sql(
ALTER TABLE products ADD COLUMN cost_cents INTEGER NOT NULL DEFAULT 0 CHECK (cost_cents >= 0);
)sql";

// Rows stored before this step carry placeholder cost and stock values: mark them untrusted and
// fetch every product again.
constexpr std::string_view step_06 = R"sql(
ALTER TABLE products ADD COLUMN catalog_details_valid INTEGER NOT NULL DEFAULT 0 CHECK (catalog_details_valid IN (0, 1));
UPDATE catalog_state
   SET products_time = '1970-01-01T00:00:00+00:00',
       products_id = '00000000-0000-0000-0000-000000000000',
       last_completed_at = NULL;
)sql";

// The primary key is the establishment alone, so there is one verifier for each establishment and
// not one for each operator; storing access for another operator has to update or replace the row,
// which also replaces operator_id. The attempt count and the lock live in the file and so outlast
// a restart of the program. locked_until is an integer, unlike the text timestamps of other
// tables: SQLite sorts a number before text such as '2024-01-01T00:00:00.000Z', so comparing the
// two would make every lock look past. Step 10 adds the role, 'operator' for rows already stored.
constexpr std::string_view step_07 = R"sql(
CREATE TABLE offline_access (
  establishment_id TEXT PRIMARY KEY REFERENCES terminal_bindings (establishment_id),
  verifier TEXT NOT NULL,
  operator_id TEXT NOT NULL,
  failed_attempts INTEGER NOT NULL DEFAULT 0,
  locked_until INTEGER NOT NULL DEFAULT 0
);
)sql";

// The sale is inserted first, as items, payments, stock movements and the outbox row all refer to
// it. The outbox operation_id is the sale's own id, which lets later joins match operation_id with
// sale_id. local_stock_movements holds one row for a product in a sale, so two items of 2000 and
// 500 milliunits of one product become a single delta of -2500. tendered_cents may exceed
// amount_cents, as when 10000 is handed over for 7550 and 2450 goes back. No constraint ties
// local_sales.status to the outbox state: code that changes one must change the other itself.
constexpr std::string_view step_08 = R"sql(
CREATE TABLE local_sales (
  establishment_id TEXT NOT NULL,
  id TEXT NOT NULL,
  terminal_id TEXT NOT NULL,
  operator_id TEXT NOT NULL,
  total_cents INTEGER NOT NULL CHECK (total_cents >= 0),
  status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'synced', 'error')),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  synced_at TEXT,
  error_code TEXT,
  PRIMARY KEY (establishment_id, id),
  UNIQUE (id),
  FOREIGN KEY (establishment_id, terminal_id) REFERENCES terminal_bindings (establishment_id, terminal_id)
);
CREATE TABLE local_sale_items (
  establishment_id TEXT NOT NULL,
  sale_id TEXT NOT NULL,
  id TEXT NOT NULL,
  product_id TEXT NOT NULL,
  quantity_milliunits INTEGER NOT NULL CHECK (quantity_milliunits > 0),
  unit_price_cents INTEGER NOT NULL CHECK (unit_price_cents >= 0),
  discount_cents INTEGER NOT NULL DEFAULT 0 CHECK (discount_cents >= 0),
  catalog_version INTEGER NOT NULL CHECK (catalog_version > 0),
  stock_at_capture_milliunits INTEGER NOT NULL CHECK (stock_at_capture_milliunits >= 0),
  PRIMARY KEY (establishment_id, sale_id, id),
  FOREIGN KEY (establishment_id, sale_id) REFERENCES local_sales (establishment_id, id)
);
CREATE TABLE local_payments (
  establishment_id TEXT NOT NULL,
  sale_id TEXT NOT NULL,
  id TEXT NOT NULL,
  method TEXT NOT NULL CHECK (method IN ('cash', 'pix', 'debit', 'credit')),
  amount_cents INTEGER NOT NULL CHECK (amount_cents > 0),
  tendered_cents INTEGER NOT NULL CHECK (tendered_cents >= amount_cents),
  PRIMARY KEY (establishment_id, sale_id, id),
  FOREIGN KEY (establishment_id, sale_id) REFERENCES local_sales (establishment_id, id)
);
CREATE TABLE local_stock_movements (
  establishment_id TEXT NOT NULL,
  sale_id TEXT NOT NULL,
  product_id TEXT NOT NULL,
  delta_milliunits INTEGER NOT NULL CHECK (delta_milliunits < 0),
  PRIMARY KEY (establishment_id, sale_id, product_id),
  FOREIGN KEY (establishment_id, sale_id) REFERENCES local_sales (establishment_id, id)
);
CREATE TABLE local_sale_outbox (
  establishment_id TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  terminal_id TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'synced', 'error')),
  attempts INTEGER NOT NULL DEFAULT 0 CHECK (attempts >= 0),
  last_error TEXT,
  PRIMARY KEY (establishment_id, operation_id),
  UNIQUE (operation_id),
  FOREIGN KEY (establishment_id, operation_id) REFERENCES local_sales (establishment_id, id),
  FOREIGN KEY (establishment_id, terminal_id) REFERENCES terminal_bindings (establishment_id, terminal_id)
);
CREATE INDEX local_sales_status ON local_sales (establishment_id, status, created_at);
)sql";

// Sales queued before this step must be reviewed before anything sends them; sales queued from now
// on start pending through the trigger.
constexpr std::string_view step_09 = R"sql(
CREATE TABLE local_sale_sync_control (
  establishment_id TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  display_state TEXT NOT NULL DEFAULT 'pending' CHECK (display_state IN ('pending', 'syncing', 'synced', 'conflict', 'error', 'excluded')),
  excluded INTEGER NOT NULL DEFAULT 0 CHECK (excluded IN (0, 1)),
  requires_review INTEGER NOT NULL DEFAULT 0 CHECK (requires_review IN (0, 1)),
  excluded_by TEXT,
  excluded_at TEXT,
  exclusion_reason TEXT,
  last_attempt_at TEXT,
  receipt_sale_id TEXT,
  last_error TEXT,
  PRIMARY KEY (establishment_id, operation_id),
  FOREIGN KEY (establishment_id, operation_id) REFERENCES local_sale_outbox (establishment_id, operation_id)
);
INSERT INTO local_sale_sync_control (establishment_id, operation_id, display_state, requires_review, last_error)
  SELECT establishment_id, operation_id, 'conflict', 1, 'review_required' FROM local_sale_outbox;
CREATE TRIGGER local_sale_sync_control_insert AFTER INSERT ON local_sale_outbox FOR EACH ROW
BEGIN
  INSERT INTO local_sale_sync_control (establishment_id, operation_id, requires_review)
    VALUES (NEW.establishment_id, NEW.operation_id, 0);
END;
CREATE INDEX local_sale_sync_ready ON local_sale_sync_control (establishment_id, excluded, display_state, operation_id);
)sql";

// products.stock_milliunits becomes the confirmed cloud snapshot; a local movement stays reserved
// until a receipt proves the snapshot includes it.
constexpr std::string_view step_10 = R"sql(
ALTER TABLE local_sales ADD COLUMN notes TEXT NOT NULL DEFAULT '';
ALTER TABLE local_sale_items ADD COLUMN unit TEXT NOT NULL DEFAULT '';
UPDATE local_sale_items
   SET unit = coalesce((SELECT p.unit FROM products p
                         WHERE p.establishment_id = local_sale_items.establishment_id
                           AND p.id = local_sale_items.product_id), '');
ALTER TABLE local_sale_items ADD COLUMN notes TEXT NOT NULL DEFAULT '';
ALTER TABLE offline_access ADD COLUMN role TEXT NOT NULL DEFAULT 'operator' CHECK (role IN ('admin', 'operator'));
ALTER TABLE local_sale_sync_control ADD COLUMN lease_until INTEGER NOT NULL DEFAULT 0;
ALTER TABLE local_sale_sync_control ADD COLUMN claim_id TEXT;
CREATE TABLE local_stock_receipts (
  establishment_id TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  product_id TEXT NOT NULL,
  applied_version INTEGER NOT NULL CHECK (applied_version > 0),
  delta_milliunits INTEGER NOT NULL CHECK (delta_milliunits < 0),
  PRIMARY KEY (establishment_id, operation_id, product_id)
);
CREATE VIEW operational_stock AS
SELECT p.establishment_id AS establishment_id,
       p.id AS product_id,
       p.stock_milliunits + coalesce((
         SELECT sum(m.delta_milliunits)
           FROM local_stock_movements m
          WHERE m.establishment_id = p.establishment_id
            AND m.product_id = p.id
            AND NOT EXISTS (
              SELECT 1 FROM local_stock_receipts r
               WHERE r.establishment_id = m.establishment_id
                 AND r.operation_id = m.sale_id
                 AND r.product_id = m.product_id
                 AND r.applied_version <= p.version
                 AND r.delta_milliunits = m.delta_milliunits)), 0) AS available_milliunits
  FROM products p;
UPDATE catalog_state
   SET products_time = '1970-01-01T00:00:00.000Z',
       products_id = '00000000-0000-0000-0000-000000000000';
)sql";

// Stock receipts become signed: the table is rebuilt under its own name with delta <> 0, rows
// carried over unchanged. The view names the table, so it goes first and comes back last.
constexpr std::string_view step_11 = R"sql(
ALTER TABLE products ADD COLUMN storage_location TEXT NOT NULL DEFAULT '';
CREATE TABLE pdv_heads (
  establishment_id TEXT NOT NULL,
  entity_kind TEXT NOT NULL CHECK (entity_kind IN ('sale', 'order')),
  entity_id TEXT NOT NULL,
  revision INTEGER NOT NULL CHECK (revision > 0),
  document TEXT NOT NULL,
  PRIMARY KEY (establishment_id, entity_kind, entity_id)
);
CREATE TABLE pdv_operations (
  establishment_id TEXT NOT NULL,
  operation_id TEXT NOT NULL UNIQUE,
  terminal_id TEXT NOT NULL,
  operator_id TEXT NOT NULL,
  entity_kind TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  expected_revision INTEGER NOT NULL,
  action TEXT NOT NULL,
  before_document TEXT NOT NULL,
  after_document TEXT NOT NULL,
  sale_payload TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'syncing', 'synced', 'error', 'conflict')),
  lease_until INTEGER NOT NULL DEFAULT 0,
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  PRIMARY KEY (establishment_id, operation_id),
  FOREIGN KEY (establishment_id, terminal_id) REFERENCES terminal_bindings (establishment_id, terminal_id)
);
CREATE INDEX pdv_operation_queue ON pdv_operations (establishment_id, state, entity_kind, entity_id, expected_revision);
CREATE TABLE pdv_stock_movements (
  establishment_id TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  product_id TEXT NOT NULL,
  delta_milliunits INTEGER NOT NULL CHECK (delta_milliunits <> 0),
  PRIMARY KEY (establishment_id, operation_id, product_id),
  FOREIGN KEY (establishment_id, operation_id) REFERENCES pdv_operations (establishment_id, operation_id)
);
DROP VIEW operational_stock;
ALTER TABLE local_stock_receipts RENAME TO stock_receipts_v2;
CREATE TABLE local_stock_receipts (
  establishment_id TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  product_id TEXT NOT NULL,
  applied_version INTEGER NOT NULL CHECK (applied_version > 0),
  delta_milliunits INTEGER NOT NULL CHECK (delta_milliunits <> 0),
  PRIMARY KEY (establishment_id, operation_id, product_id)
);
INSERT INTO local_stock_receipts (establishment_id, operation_id, product_id, applied_version, delta_milliunits)
  SELECT establishment_id, operation_id, product_id, applied_version, delta_milliunits FROM stock_receipts_v2;
DROP TABLE stock_receipts_v2;
CREATE VIEW operational_stock AS
WITH movements (establishment_id, operation_id, product_id, delta) AS (
  SELECT establishment_id, sale_id, product_id, delta_milliunits FROM local_stock_movements
  UNION ALL
  SELECT s.establishment_id, s.operation_id, s.product_id,
         CASE WHEN s.delta_milliunits > 0 AND o.state IN ('error', 'conflict') THEN 0
              ELSE s.delta_milliunits END
    FROM pdv_stock_movements s
    JOIN pdv_operations o ON o.establishment_id = s.establishment_id AND o.operation_id = s.operation_id
)
SELECT p.establishment_id AS establishment_id,
       p.id AS product_id,
       p.stock_milliunits + coalesce((
         SELECT sum(m.delta)
           FROM movements m
           LEFT JOIN local_stock_receipts r
             ON r.establishment_id = m.establishment_id
            AND r.operation_id = m.operation_id
            AND r.product_id = m.product_id
          WHERE m.establishment_id = p.establishment_id
            AND m.product_id = p.id
            AND (r.operation_id IS NULL
                 OR r.applied_version > p.version
                 OR r.delta_milliunits <> m.delta)), 0) AS available_milliunits
  FROM products p;
CREATE TABLE pdv_drafts (
  establishment_id TEXT NOT NULL,
  operator_id TEXT NOT NULL,
  draft_key TEXT NOT NULL,
  document TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  PRIMARY KEY (establishment_id, operator_id, draft_key)
);
CREATE TABLE pdv_remote_audit (
  establishment_id TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  operator_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  action TEXT NOT NULL,
  before_document TEXT NOT NULL,
  after_document TEXT NOT NULL,
  PRIMARY KEY (establishment_id, operation_id)
);
)sql";

}  // namespace

// The position is the step number less one, so step_11 sits at index 10 and the order here decides
// which script step_script returns. The size is fixed, so a forgotten entry would still compile
// and leave an empty script at the end; the static_assert on the sizes cannot notice it. The
// header's extern declaration gives this const array external linkage, which makes the include
// necessary for other source files to link to it. A file whose user_version has passed a step does
// not run it again, so an edited script reaches only files that have yet to run it.
const std::string_view steps_01_11[11] = {
    step_01, step_02, step_03, step_04, step_05, step_06, step_07, step_08, step_09, step_10, step_11,
};

}  // namespace vexul::schema_steps
