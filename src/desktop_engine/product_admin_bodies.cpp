/*
 * Puts one administrator gate in front of reading and saving a product inside a store frame. Each
 * body passes that gate before its first catalog call, so a refused operator reaches neither the
 * edit view nor the save. The read returns the edit view as JSON, while the save joins the
 * caller's fields with the session's operator and this installation's id into one request.
 */
#include "desktop_engine/product_admin_bodies.h"

#include "catalog/product_admin_read.h"
#include "catalog/product_admin_save.h"
#include "engine/engine_frame.h"
#include "storage/catalog_tables.h"
#include "support/failure.h"

namespace vexul::product_admin_bodies {

namespace {

// The administrator flag is looked at before any permission: a user record granting
// `products.manage` does not make an operator an administrator.
void require_product_administrator(engine_frame::Frame& frame) {
  if (!frame.session().admin) throw Failure(std::string(administrator_only));
  frame.require_permission("products.manage");
}

}  // namespace

nlohmann::json product_admin_read(const DesktopState& state, std::string_view store, std::string_view product) {
  return engine_frame::in_store(state, store, {.transaction = false}, [&](engine_frame::Frame& frame) {
    require_product_administrator(frame);
    return product_admin::prepare_offline_product_edit(frame.db(), store, product);
  });
}

void product_admin_save(const DesktopState& state, const ProductSave& save) {
  // The save begins a transaction of its own, and SQLite refuses a BEGIN while another is open, so
  // the frame must not hold one.
  engine_frame::in_store(state, save.store, {.transaction = false}, [&](engine_frame::Frame& frame) {
    require_product_administrator(frame);
    // Sending 5000 and 5000 needs no stock permission; 5000 and 7000 does, and a refusal comes
    // before the save starts.
    if (save.available != save.target) frame.require_permission("stock.adjust");
    const std::string terminal = catalog::read_installation_id(frame.db());
    // Operator and terminal come from the session and the database, not from `ProductSave`, so a
    // request cannot choose them.
    product_admin::save_product_admin_transaction(frame.db(), {.store = save.store,
                                                               .operator_id = frame.session().operator_id,
                                                               .terminal = terminal,
                                                               .product = save.product,
                                                               .operation = save.operation,
                                                               .expected = save.expected,
                                                               .available = save.available,
                                                               .target = save.target,
                                                               .document = save.document});
  });
}

}  // namespace vexul::product_admin_bodies
