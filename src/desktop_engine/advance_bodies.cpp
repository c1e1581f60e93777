#include "desktop_engine/advance_bodies.h"

#include "advances/advance_commit.h"
#include "advances/advance_resolution.h"
#include "advances/order_advance_state.h"
#include "printing/advance_receipt.h"
#include "printing/printer_settings.h"
#include "printing/receipt_frame.h"
#include "printing/receipt_printing.h"
#include "printing/thermal_layout.h"
#include "storage/establishment_storage.h"
#include "support/failure.h"

#include <optional>
#include <string>
#include <vector>

namespace vexul::advance_bodies {

using nlohmann::json;

json read(engine_frame::Frame& frame, std::string_view order) {
  return order_advances::order_advance_summary(frame.db(), frame.store(), order);
}

json commit(engine_frame::Frame& frame, const command_records::order_advance::Command& command) {
  frame.require_permission("cash.manage");
  frame.require_permission("orders.manage");
  const std::int64_t now = frame.now();
  return order_advances::commit_order_advance(frame.db(), frame.session(), command, now);
}

json resolve(engine_frame::Frame& frame, std::string_view operation, std::string_view source, bool confirmed,
             std::string_view reason) {
  const std::int64_t now = frame.now();
  return order_advances::apply_order_advance_resolution(frame.db(), frame.session(), operation, source, confirmed,
                                                        reason, now);
}

json print(const desktop_state::DesktopState& state, std::string_view store, std::string_view operation, bool manual) {
  struct Prepared {
    command_records::PrinterSettings settings;
    std::vector<std::string> lines;
    bool claimed = false;
  };
  // Claims run in autocommit, so a claim is kept whatever the print does.
  const Prepared prepared = engine_frame::in_store(
      state, store, {.permission = "orders.manage", .transaction = false}, [&](engine_frame::Frame& frame) {
        Prepared out;
        out.settings = printer_settings::load_printer_settings(frame.db(), store);
        const auto columns = printer_settings::receipt_columns(out.settings);
        out.lines = thermal_layout::wrap_receipt_lines(
            receipt_printing::append_brand_footer(
                advance_receipt::order_advance_receipt_lines(frame.db(), store, operation), columns),
            columns);
        if (!out.settings.direct || manual) return out;
        frame.db()
            .prepare(
                "INSERT OR IGNORE INTO order_advance_print_jobs VALUES(?1,?2,strftime('%Y-%m-%dT%H:%M:%SZ','now'),"
                "'claimed')")
            .bind_all(store, operation)
            .run();
        out.claimed = frame.db().changes() == 1;
        return out;
      });
  if (!prepared.settings.direct) return json{{"printed", false}, {"lines", prepared.lines}};
  if (!manual && !prepared.claimed) {
    return json{{"printed", false}, {"already_claimed", true}, {"lines", prepared.lines}};
  }

  std::optional<std::string> failure;
  try {
    receipt_printing::print_receipt_lines(prepared.settings, prepared.lines);
  } catch (const Failure& refused) {
    failure = refused.what();
  }
  // The receipt is out whoever holds the session now, so its result is recorded without the session
  // guard, on a store opened again under the gate: the frame's connection was let go for the printer.
  engine_frame::with_gate(state, [&] {
    auto db = establishment_storage::open_establishment_database(state.database_path, store);
    db.prepare("UPDATE order_advance_print_jobs SET result=?3 WHERE establishment_id=?1 AND operation_id=?2")
        .bind_all(store, operation, failure ? "error" : "printed")
        .run();
  });
  return json{{"printed", !failure}, {"error", failure ? json(*failure) : json(nullptr)}, {"lines", prepared.lines}};
}

}  // namespace vexul::advance_bodies
