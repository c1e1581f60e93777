// The record of a sale's one automatic receipt (receipt_print_jobs, made by the schema).

#include "printing/receipt_printing.h"
#include "storage/engine_queries.h"
#include "support/failure.h"

namespace vexul::receipt_printing {

// The row itself is the lock: whoever inserts it prints, and a later call for the same sale gets
// false, whatever state the row has reached.
bool claim_receipt_print_job(sqlite::Connection& db, std::string_view store, std::string_view sale,
                             std::string_view printer_name) {
  if (!sqlite::read_single_row(db, engine_queries::query_local_sale_exists, store, sale)) {
    throw Failure("Venda não confirmada neste terminal");
  }
  // OR IGNORE leaves an existing row untouched, so a failed job is not claimed again either.
  db.prepare(
        "INSERT OR IGNORE INTO receipt_print_jobs(establishment_id,sale_id,state,printer_name) "
        "VALUES(?1,?2,'claimed',?3)")
      .bind_all(store, sale, printer_name)
      .run();
  // Reads the count of the insert just run, 1 when it added the row and 0 when ignored, so no
  // other write may come between.
  return db.changes() == 1;
}

void finish_receipt_print_job(sqlite::Connection& db, std::string_view store, std::string_view sale,
                              const std::optional<std::string>& error) {
  // The state='claimed' condition makes the first outcome final; a second call matches no row and
  // changes nothing.
  db.prepare(
        "UPDATE receipt_print_jobs SET state=?3,error=?4 WHERE establishment_id=?1 AND sale_id=?2 AND "
        "state='claimed'")
      .bind_all(store, sale, error ? "failed" : "spooled", error)
      .run();
}

}  // namespace vexul::receipt_printing
