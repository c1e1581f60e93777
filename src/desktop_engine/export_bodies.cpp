/*
 * Maps an export's file name to a permission key and runs an empty body in the store's frame, so
 * the checks made on entering the frame are the whole effect.
 */
#include "desktop_engine/export_bodies.h"

#include "engine/engine_frame.h"

namespace vexul::export_bodies {

std::string_view export_permission(std::string_view name) {
  const bool pdf = name.ends_with(".pdf");
  if (name.starts_with("documento-") && pdf) return "sales.read";
  // Tested before the plain "relatorio-" prefix, which matches these names too:
  // "relatorio-vendedores-maio.pdf" would otherwise ask for reports.read.
  if (name.starts_with("relatorio-vendedores-") && pdf) return "sellers.manage";
  if (name.starts_with("relatorio-") && pdf) return "reports.read";
  if (name.starts_with("taxas-maquininha-") && name.ends_with(".xlsx")) return "cash.manage";
  return "products.manage";
}

void authorize_export_file(const desktop_state::DesktopState& state, std::string_view store, std::string_view name) {
  engine_frame::in_store(state, store, {.permission = export_permission(name), .transaction = false},
                         [](engine_frame::Frame&) {});
}

}  // namespace vexul::export_bodies
