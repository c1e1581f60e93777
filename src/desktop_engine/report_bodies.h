#pragma once

// The body of the reports screen: the report snapshot of one establishment.

#include "engine/desktop_state.h"

#include <string>
#include <string_view>

namespace vexul::report_bodies {

// `reports_read`: `reports.read` first ("Sem permissão: reports.read"), then the administrator
// flag ("Relatórios gerenciais disponíveis somente ao administrador"); then, inside one read
// transaction that is always rolled back, the report data with `sales` (the sale views, an
// excluded local sale's `sync_status` "excluded"), `store` (as given) and `company` (the session's
// store name). Answered as its compact JSON text, written as it is read (a large shop's report is
// tens of megabytes, and a whole value of it several times that).
std::string reports_read(const desktop_state::DesktopState& state, std::string_view store);

}  // namespace vexul::report_bodies
