// Schema steps 12 to 21: interface preferences and the customer replica with their outbox, price
// overrides and the document discount of local sales, administrative product snapshots with their
// outbox and stock deltas (and the third form of operational_stock), customer documents, quotes as
// PDV heads, supplier codes, products outside stock control, catalog imports, purchase-list
// previews, the pricing audit and the receipt print jobs.
//
// Every text literal below is single-quoted, including the ones usually written with double quotes
// ("pending", "quote", "$.external_sku", "{}"): with SQLite's double-quoted-string fallback off they
// would be read as column names.
//
// The rebuilt tables (steps 16 and 18) carry every row and value over; only the named constraint
// changes.

#include "storage/schema_steps.h"

namespace vexul::schema_steps {

namespace {

// AUTOINCREMENT keeps a sequence number from being used again even after the newest rows are
// deleted, so ordering by it gives the order of queueing. operation is unique over the whole
// table, not within an establishment, so queueing the same one twice fails. expected_revision has
// no constraint linking it to ux_preferences.revision; comparing them is left to the code.
constexpr std::string_view step_12 = R"sql(
CREATE TABLE ux_preferences (
  establishment_id TEXT NOT NULL,
  pref_key TEXT NOT NULL,
  revision INTEGER NOT NULL,
  document TEXT NOT NULL,
  PRIMARY KEY (establishment_id, pref_key)
);
CREATE TABLE ux_customers (
  establishment_id TEXT NOT NULL,
  id TEXT NOT NULL,
  name TEXT NOT NULL,
  phone TEXT NOT NULL DEFAULT '',
  active INTEGER NOT NULL DEFAULT 1,
  revision INTEGER NOT NULL DEFAULT 1,
  PRIMARY KEY (establishment_id, id)
);
CREATE TABLE ux_outbox (
  sequence INTEGER PRIMARY KEY AUTOINCREMENT,
  establishment_id TEXT NOT NULL,
  operation TEXT NOT NULL UNIQUE,
  operator TEXT NOT NULL,
  pref_key TEXT NOT NULL,
  expected_revision INTEGER NOT NULL,
  document TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'synced', 'conflict', 'error')),
  last_error TEXT
);
)sql";

// Items already stored take 0 and read as not overridden. The flag says nothing about the price it
// replaced: unit_price_cents holds just the price charged. Step 18 rebuilds this table and has to
// name the column in its copy, or the flags set since this step would fall back to 0.
constexpr std::string_view step_13 = R"sql(
ALTER TABLE local_sale_items ADD COLUMN price_override INTEGER NOT NULL DEFAULT 0 CHECK (price_override IN (0, 1));
)sql";

// From here on operational_stock also counts the stock deltas of product edits; this third form
// stays in force up to the current version.
constexpr std::string_view step_14 = R"sql(
CREATE TABLE product_admin_cache (
  establishment_id TEXT NOT NULL,
  id TEXT NOT NULL,
  revision INTEGER NOT NULL,
  document TEXT NOT NULL CHECK (json_valid(document)),
  PRIMARY KEY (establishment_id, id)
);
CREATE TABLE product_admin_outbox (
  sequence INTEGER PRIMARY KEY AUTOINCREMENT,
  establishment_id TEXT NOT NULL,
  operation TEXT NOT NULL UNIQUE,
  operator TEXT NOT NULL,
  terminal TEXT NOT NULL,
  product TEXT NOT NULL,
  expected_revision INTEGER NOT NULL,
  document TEXT NOT NULL CHECK (json_valid(document)),
  state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'synced', 'error', 'conflict')),
  last_error TEXT
);
CREATE TABLE product_admin_movements (
  establishment_id TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  product_id TEXT NOT NULL,
  delta_milliunits INTEGER NOT NULL CHECK (delta_milliunits <> 0),
  PRIMARY KEY (establishment_id, operation_id, product_id),
  FOREIGN KEY (operation_id) REFERENCES product_admin_outbox (operation)
);
DROP VIEW operational_stock;
CREATE VIEW operational_stock AS
WITH movements (establishment_id, operation_id, product_id, delta) AS (
  SELECT establishment_id, sale_id, product_id, delta_milliunits FROM local_stock_movements
  UNION ALL
  SELECT s.establishment_id, s.operation_id, s.product_id,
         CASE WHEN s.delta_milliunits > 0 AND o.state IN ('error', 'conflict') THEN 0
              ELSE s.delta_milliunits END
    FROM pdv_stock_movements s
    JOIN pdv_operations o ON o.establishment_id = s.establishment_id AND o.operation_id = s.operation_id
  UNION ALL
  SELECT a.establishment_id, a.operation_id, a.product_id,
         CASE WHEN a.delta_milliunits > 0 AND o.state IN ('error', 'conflict') THEN 0
              ELSE a.delta_milliunits END
    FROM product_admin_movements a
    JOIN product_admin_outbox o ON o.establishment_id = a.establishment_id AND o.operation = a.operation_id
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
)sql";

// json_object keeps the keys in the order given: name, phone, active.
constexpr std::string_view step_15 = R"sql(
ALTER TABLE ux_customers ADD COLUMN document TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(document));
UPDATE ux_customers
   SET document = json_object('name', name, 'phone', phone,
                              'active', json(CASE WHEN active = 1 THEN 'true' ELSE 'false' END));
CREATE INDEX ux_customer_phone ON ux_customers (establishment_id, phone);
)sql";

// SQLite cannot alter a CHECK in place, so admitting 'quote' takes a new table. The rows are
// copied before the old table is dropped, and the rename comes last, once the name is free.
// Dropping a table also drops its triggers, so the ones sale_history_changes puts on pdv_heads
// have to be created after this step. ux_outbox.terminal_id stays null for entries queued earlier.
constexpr std::string_view step_16 = R"sql(
CREATE TABLE pdv_heads_zip13 (
  establishment_id TEXT NOT NULL,
  entity_kind TEXT NOT NULL CHECK (entity_kind IN ('sale', 'order', 'quote')),
  entity_id TEXT NOT NULL,
  revision INTEGER NOT NULL CHECK (revision > 0),
  document TEXT NOT NULL,
  PRIMARY KEY (establishment_id, entity_kind, entity_id)
);
INSERT INTO pdv_heads_zip13 (establishment_id, entity_kind, entity_id, revision, document)
  SELECT establishment_id, entity_kind, entity_id, revision, document FROM pdv_heads;
DROP TABLE pdv_heads;
ALTER TABLE pdv_heads_zip13 RENAME TO pdv_heads;
ALTER TABLE ux_outbox ADD COLUMN terminal_id TEXT;
)sql";

// The index folds ASCII letters only: 'ab-1' and 'AB-1' match, 'é' and 'É' do not. The column
// itself compares by exact bytes, so a query must write COLLATE NOCASE to ignore case and to use
// this index. It is not unique, because products without a code all share the empty string and
// suppliers may repeat one.
constexpr std::string_view step_17 = R"sql(
ALTER TABLE products ADD COLUMN supplier_code TEXT NOT NULL DEFAULT '';
CREATE INDEX IF NOT EXISTS products_supplier_code_zip14 ON products (establishment_id, supplier_code COLLATE NOCASE);
)sql";

// The rebuild lifts the lower bound on stock_at_capture_milliunits, so an item captured when stock
// stood at -500 can be stored. Columns added by steps 10 and 13 (unit, notes, price_override) are
// part of the new definition and of both column lists; one left out of the copy would silently
// take its default. No table refers to local_sale_items, so the drop leaves no orphaned rows.
// total_discount_cents belongs to the sale and is separate from the discount_cents of its items.
constexpr std::string_view step_18 = R"sql(
ALTER TABLE local_sales ADD COLUMN total_discount_cents INTEGER NOT NULL DEFAULT 0 CHECK (total_discount_cents >= 0);
CREATE TABLE local_sale_items_zip16 (
  establishment_id TEXT NOT NULL,
  sale_id TEXT NOT NULL,
  id TEXT NOT NULL,
  product_id TEXT NOT NULL,
  quantity_milliunits INTEGER NOT NULL CHECK (quantity_milliunits > 0),
  unit_price_cents INTEGER NOT NULL CHECK (unit_price_cents >= 0),
  discount_cents INTEGER NOT NULL DEFAULT 0 CHECK (discount_cents >= 0),
  catalog_version INTEGER NOT NULL CHECK (catalog_version > 0),
  stock_at_capture_milliunits INTEGER NOT NULL,
  unit TEXT NOT NULL DEFAULT '',
  notes TEXT NOT NULL DEFAULT '',
  price_override INTEGER NOT NULL DEFAULT 0 CHECK (price_override IN (0, 1)),
  PRIMARY KEY (establishment_id, sale_id, id),
  FOREIGN KEY (establishment_id, sale_id) REFERENCES local_sales (establishment_id, id)
);
INSERT INTO local_sale_items_zip16 (establishment_id, sale_id, id, product_id, quantity_milliunits,
                                    unit_price_cents, discount_cents, catalog_version,
                                    stock_at_capture_milliunits, unit, notes, price_override)
  SELECT establishment_id, sale_id, id, product_id, quantity_milliunits,
         unit_price_cents, discount_cents, catalog_version,
         stock_at_capture_milliunits, unit, notes, price_override
    FROM local_sale_items;
DROP TABLE local_sale_items;
ALTER TABLE local_sale_items_zip16 RENAME TO local_sale_items;
)sql";

// The external SKU is compared trimmed and upper-cased; snapshots without one (missing, null,
// empty or spaces only) are left out of the index.
constexpr std::string_view step_19 = R"sql(
CREATE TABLE catalog_import_jobs (
  establishment_id TEXT NOT NULL,
  operator TEXT NOT NULL,
  id TEXT NOT NULL,
  plan TEXT NOT NULL CHECK (json_valid(plan)),
  backup_path TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (establishment_id, operator, id)
);
CREATE TABLE catalog_import_chunks (
  establishment_id TEXT NOT NULL,
  operator TEXT NOT NULL,
  job TEXT NOT NULL,
  "offset" INTEGER NOT NULL,
  result TEXT NOT NULL CHECK (json_valid(result)),
  PRIMARY KEY (establishment_id, operator, job, "offset"),
  FOREIGN KEY (establishment_id, operator, job) REFERENCES catalog_import_jobs (establishment_id, operator, id)
);
CREATE TABLE catalog_import_mappings (
  establishment_id TEXT NOT NULL,
  operator TEXT NOT NULL,
  name TEXT NOT NULL,
  document TEXT NOT NULL CHECK (json_valid(document)),
  PRIMARY KEY (establishment_id, operator, name)
);
CREATE TABLE purchase_previews (
  establishment_id TEXT NOT NULL,
  id TEXT NOT NULL,
  document TEXT NOT NULL CHECK (json_valid(document)),
  created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (establishment_id, id)
);
CREATE UNIQUE INDEX product_import_sku_zip18
  ON product_admin_cache (establishment_id, upper(trim(json_extract(document, '$.external_sku'))))
  WHERE coalesce(trim(json_extract(document, '$.external_sku')), '') <> '';
)sql";

// One row for each operation, so recording the same one again fails on the key. A basis point is a
// hundredth of a percent: 2500 stands for a markup of 25%. requested_fields is null for entries
// queued before this step, which readers have to accept; any other value must be valid JSON.
constexpr std::string_view step_20 = R"sql(
CREATE TABLE pricing_audit (
  establishment_id TEXT NOT NULL,
  operation TEXT NOT NULL,
  before_document TEXT NOT NULL,
  markup_basis_points INTEGER NOT NULL,
  affected INTEGER NOT NULL,
  changes TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  PRIMARY KEY (establishment_id, operation)
);
ALTER TABLE product_admin_outbox ADD COLUMN requested_fields TEXT CHECK (requested_fields IS NULL OR json_valid(requested_fields));
)sql";

// An item carries its own flag, so changing the product later does not alter sales already stored.
// operational_stock does not read either flag and still gives a figure for such products, so
// callers have to check it themselves. receipt_print_jobs allows one row for a sale: a second
// plain insert fails, which makes 'claimed' work as a lock, and printing again means updating that
// row.
constexpr std::string_view step_21 = R"sql(
ALTER TABLE products ADD COLUMN no_stock_control INTEGER NOT NULL DEFAULT 0 CHECK (no_stock_control IN (0, 1));
ALTER TABLE local_sale_items ADD COLUMN no_stock_control INTEGER NOT NULL DEFAULT 0 CHECK (no_stock_control IN (0, 1));
CREATE TABLE receipt_print_jobs (
  establishment_id TEXT NOT NULL,
  sale_id TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('claimed', 'spooled', 'failed')),
  printer_name TEXT NOT NULL,
  error TEXT,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  PRIMARY KEY (establishment_id, sale_id)
);
)sql";

}  // namespace

// Index 0 is step 12. Changing how many steps this group holds means changing the size here and in
// the header, and the ranges and offsets in step_script; the static_assert sees only the total, so
// it would miss a step moved between groups with the ranges left as they were.
const std::string_view steps_12_21[10] = {
    step_12, step_13, step_14, step_15, step_16, step_17, step_18, step_19, step_20, step_21,
};

}  // namespace vexul::schema_steps
