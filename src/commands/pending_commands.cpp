// The commands whose bodies are not in this version yet. Each is read by the command table like
// any other, so a malformed call still gets its argument text; a well-formed one is refused with
// one Portuguese line. A later body removes its name here and adds its binding to the wired list.

#include "commands/command_function.h"

#include "commands/command_origin.h"
#include "support/failure.h"

#include <array>

namespace vexul::command_function {

namespace {

constexpr std::array<std::string_view, 69> pending = {
    "card_fees_commit",
    "card_fees_commit_batch",
    "card_fees_read",
    "cash_closing",
    "cash_commit",
    "cash_details",
    "cash_read",
    "catalog_import_begin",
    "catalog_import_chunk",
    "catalog_import_jobs",
    "catalog_import_mapping",
    "check_desktop_update",
    "connect",
    "create_offline_sale",
    "customer_history",
    "desktop_update_status",
    "document_print",
    "download_desktop_update",
    "enroll_operator_offline",
    "exclude_offline_sales",
    "export_file",
    "finance_commit",
    "finance_read",
    "install_desktop_update",
    "lookup",
    "open_local_session",
    "operation_note_read",
    "operational_access",
    "operational_payment",
    "operational_read",
    "operational_save",
    "order_advance_print",
    "order_advances_commit",
    "order_advances_read",
    "order_advances_resolve",
    "patch30_read",
    "patch30_save",
    "pdv_audit",
    "pdv_commit",
    "pdv_draft",
    "pdv_head",
    "pdv_open",
    "pdv_operation_exists",
    "pdv_orders",
    "print_context",
    "print_open",
    "printer_settings",
    "product_admin_open",
    "product_admin_read",
    "product_admin_save",
    "purchase_preview_open",
    "purchase_preview_read",
    "receipt_print",
    "receipt_printers",
    "refresh",
    "reports_read",
    "sale_history",
    "sale_operation",
    "sale_products",
    "sale_status",
    "seller_list",
    "sync_cycle",
    "sync_offline_sales",
    "ux_conflict_preview",
    "ux_customers",
    "ux_read",
    "ux_resolve_conflict",
    "ux_save",
    "whatsapp_open",
};

}  // namespace

std::span<const std::string_view> pending_commands() { return pending; }

std::string pending_text(std::string_view command) {
  return "Função ainda não disponível nesta versão: " + std::string(command);
}

// The caller's origin is checked first, as every command function does.
std::string pending_command(const CommandContext& context) {
  command_origin::verify_caller_origin(context.call);
  throw Failure(pending_text(context.call.command()));
}

}  // namespace vexul::command_function
