#pragma once

// The body of the reports screen: the report snapshot of one establishment.

#include "engine/desktop_state.h"

#include <optional>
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

// `reports_period_read`: the same checks and snapshot, for the reports of the shop's days `from` to
// `to` (either may be absent; each given must be a calendar day, "Data inválida" otherwise): of what
// grows with the history, only the rows those reports and the period before (as many days, just
// before `from`) can show or look up. Those are the rows whose time is written with a date from the
// day before that earlier period to three days after `to` (any offset then falls in): the sale
// views, stock and cash movements and cash sessions so dated, the audit log's events of an id and
// kind whose kept event is undated or so dated, and the sales those rows name. The reports' own
// filters then keep exactly what they kept from the whole snapshot; the catalogue and customers
// are whole.
std::string reports_period_read(const desktop_state::DesktopState& state, std::string_view store,
                                const std::optional<std::string>& from, const std::optional<std::string>& to);

}  // namespace vexul::report_bodies
