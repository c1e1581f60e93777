/*
 * Prepares print data, prints a sale's automatic receipt and handles printer settings. The receipt
 * runs in three steps: it claims a job inside a frame, prints with that frame closed, then enters
 * the store connections again to record the outcome. The claim decides which call may print, so it
 * must come first. The other functions read or save on a frame, and the printer list uses one only
 * to check the session.
 */
#include "desktop_engine/print_bodies.h"

#include "advances/order_advance_state.h"
#include "desktop_engine/sale_read_model.h"
#include "pdv_store/pdv_heads.h"
#include "printing/customer_block.h"
#include "printing/printed_documents.h"
#include "printing/printer_settings.h"
#include "printing/receipt_printing.h"
#include "profile/scope_documents.h"
#include "storage/engine_queries.h"
#include "support/failure.h"
#include "support/uuid.h"

namespace vexul::print_bodies {

using nlohmann::json;

json print_context(engine_frame::Frame& frame, std::string_view kind, std::string_view entity) {
  if (kind != "sale" && kind != "order" && kind != "quote") throw Failure("Documento inválido");
  if (!uuid::is_uuid(entity)) throw Failure("Documento inválido");
  auto& db = frame.db();
  const std::string& store = frame.store();
  // Filled only for orders; sales and quotes send an empty object.
  json locations = json::object();
  if (kind == "sale") {
    // The sales the history shows, with the history's refusals: a sale the history cannot list is
    // not printed from here either.
    if (!sale_read_model::lists_sale(db, store, entity)) throw Failure("Venda não encontrada");
  } else if (kind == "quote") {
    // The head is not kept: the read is made so that a quote that cannot be read is refused before
    // the context is built.
    pdv_operations::read_pdv_head(db, store, "quote", entity);
  } else {
    const auto head = pdv_operations::read_pdv_head(db, store, "order", entity);
    for (const auto& item : head.document.items) {
      // Keyed by product, so two lines of the same product share one entry. A product with no row
      // gets an empty text instead of failing the print.
      locations[item.product_id] =
          sqlite::read_optional_row(db, engine_queries::query_product_storage_location, store, item.product_id)
              .value_or("");
    }
  }
  const auto settings = printer_settings::load_printer_settings(db, store);
  json context = json::object();
  context["profile"] = patch30::read_scope_documents(db, frame.session(), "profile");
  context["settings"] = patch30::read_scope_documents(db, frame.session(), "a4");
  context["printer_name"] = settings.printer_name;
  context["local_printer_settings"] = printer_settings::printer_settings_to_json_value(settings);
  context["locations"] = std::move(locations);
  const auto head = pdv_operations::read_pdv_head(db, store, kind, entity);
  context["customer_address"] = receipt_printing::customer_address_lines(db, store, head.document.customer_id);
  // Null for sales and quotes, so the member is present for every kind.
  context["funding"] = kind == "order" ? order_advances::order_advance_state(db, store, entity) : json(nullptr);
  return context;
}

json receipt_print(const desktop_state::DesktopState& state, std::string_view store, std::string_view sale) {
  if (!uuid::is_uuid(sale)) throw Failure("Venda inválida");
  // True means this call claimed the job and must print; false means an earlier call already
  // spooled the receipt.
  const bool created = engine_frame::in_store(
      state, store, {.permission = "sales.read", .transaction = false}, [&](engine_frame::Frame& frame) {
        const auto head = pdv_operations::read_pdv_head(frame.db(), store, "sale", sale);
        // This check and the direct-printing one come before the claim, so a refused attempt
        // leaves no job behind to block a later one.
        if (head.document.status != "completed") throw Failure("Venda não concluída");
        const auto settings = printer_settings::load_printer_settings(frame.db(), store);
        if (!settings.direct) {
          throw Failure("Impressão direta desabilitada. Use a impressão manual ou A4");
        }
        if (receipt_printing::claim_receipt_print_job(frame.db(), store, sale, settings.printer_name)) {
          return true;
        }
        // Reached only when the claim failed because a job exists. Any state other than "spooled"
        // is refused, since whether that earlier attempt reached the printer is not known.
        const std::string job_state =
            sqlite::read_single_row(frame.db(), engine_queries::query_receipt_print_job_state, store, sale);
        if (job_state != "spooled") {
          throw Failure(
              "Tentativa de impressão já registrada. Confira a fila e use reimpressão "
              "manual no Histórico.");
        }
        return false;
      });
  if (!created) return json{{"duplicate", true}, {"state", "spooled"}};

  // Empty means the print was handed over. A refusal is held back here rather than thrown, so that
  // the job can first be closed with its text.
  std::optional<std::string> failure;
  try {
    printed_documents::document_print(state, store, "sale", sale, sale);
  } catch (const Failure& refused) {
    failure = refused.what();
  }
  try {
    engine_frame::with_store_connections(state, [&](const local_session::StoreConnection& connection) {
      auto& db = connection(std::string(store));
      receipt_printing::finish_receipt_print_job(db, store, sale, failure);
    });
  } catch (...) {
    // The receipt may be on paper: never an answer that invites printing it again.
    if (!failure) throw Failure(std::string(printed_documents::unconfirmed_record));
  }
  // When both the print and its recording fail, the print's own message is the one reported.
  if (failure) throw Failure(*failure);
  // Spooling shows only that the job was handed over, not that paper came out, hence the false
  // confirmation.
  return json{{"duplicate", false}, {"physical_output_confirmed", false}, {"state", "spooled"}};
}

command_records::PrinterSettings printer_settings(engine_frame::Frame& frame,
                                                  const std::optional<command_records::PrinterSettings>& value) {
  // Only saving needs the permission. Both paths end in the same read, so a save answers with the
  // settings as stored.
  if (value) {
    frame.require_permission("settings.manage");
    printer_settings::save_printer_settings(frame.db(), frame.store(), *value);
  }
  return printer_settings::load_printer_settings(frame.db(), frame.store());
}

std::vector<std::string> receipt_printers(const desktop_state::DesktopState& state, std::string_view store) {
  // The frame serves only the administrator check, and a refusal leaves the function before the
  // printers are listed.
  engine_frame::in_store(state, store, {}, [](engine_frame::Frame& frame) {
    if (!frame.session().admin) throw Failure("Somente administrador pode configurar impressoras");
  });
  return receipt_printing::list_installed_printers();
}

}  // namespace vexul::print_bodies
