#pragma once

// The command modules and their registrations. A new module adds its two lines here once (one
// line each, so modules added side by side merge cleanly); its commands are then found by name.

#include "commands/command_registration.h"

#include <array>
#include <span>

namespace vexul::command_modules {

using Module = std::span<const command_registration::Registration>;

Module session_commands();
Module cash_commands();
Module update_commands();
Module catalog_commands();
Module pdv_commands();
Module operational_commands();
Module sync_commands();
Module printing_commands();
Module offline_sale_commands();
Module cash_closing_commands();
Module sale_commands();
Module window_commands();
Module finance_commands();
Module product_admin_commands();
Module advance_commands();
Module customer_commands();
Module export_commands();
Module whatsapp_commands();
Module report_commands();
Module import_commands();
Module scope_commands();
Module readiness_commands();

inline auto modules() {
  // clang-format off
  return std::to_array<Module>({
      session_commands(),
      cash_commands(),
      update_commands(),
      catalog_commands(),
      pdv_commands(),
      operational_commands(),
      sync_commands(),
      printing_commands(),
      offline_sale_commands(),
      cash_closing_commands(),
      sale_commands(),
      window_commands(),
      finance_commands(),
      product_admin_commands(),
      advance_commands(),
      customer_commands(),
      export_commands(),
      whatsapp_commands(),
      report_commands(),
      import_commands(),
      scope_commands(),
      readiness_commands(),
  });
  // clang-format on
}

}  // namespace vexul::command_modules
