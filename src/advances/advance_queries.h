#pragma once

// The reads of the advance ledger that more than one of its services makes.

#include "support/single_row.h"

namespace vexul::order_advances::queries {

inline constexpr sqlite::RowQuery<2, sqlite::Text> event_document{
    "SELECT document FROM order_advance_events WHERE establishment_id=?1 AND operation_id=?2"};
inline constexpr sqlite::RowQuery<2, sqlite::Text> resolution_document{
    "SELECT document FROM order_advance_resolutions WHERE establishment_id=?1 AND operation_id=?2"};
// A review of the receipt `?2` sent and not yet answered.
inline constexpr sqlite::RowQuery<2, sqlite::Flag> resolution_pending{
    "SELECT EXISTS(SELECT 1 FROM order_advance_resolutions r JOIN cash_operations c ON "
    "c.establishment_id=r.establishment_id AND c.operation_id=r.operation_id WHERE r.establishment_id=?1 AND "
    "r.source_operation=?2 AND c.state='pending')"};

}  // namespace vexul::order_advances::queries
