#pragma once

// The file export's permission: the key an export's file name calls for, tested before the Save As
// dialog may open.

#include "engine/desktop_state.h"

#include <string_view>

namespace vexul::export_bodies {

// The permission key of an export, by its file name (byte for byte): a name beginning "documento-"
// and ending ".pdf" needs `sales.read`; beginning "relatorio-vendedores-" and ending ".pdf"
// `sellers.manage`; any other "relatorio-" name ending ".pdf" `reports.read`; beginning
// "taxas-maquininha-" and ending ".xlsx" (the card fees) `cash.manage`; every other name
// `products.manage`.
std::string_view export_permission(std::string_view name);

// Gate, store, session guard, then that permission ("Sem permissão: {key}").
void authorize_export_file(const desktop_state::DesktopState& state, std::string_view store, std::string_view name);

}  // namespace vexul::export_bodies
