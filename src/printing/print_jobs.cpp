/*
 * Guards each print request with a row in local_document_print_jobs that goes from 'claimed' to
 * 'spooled' or 'failed'. A claim succeeds only when the job id is new and no recent row exists for
 * the same document. The caller prints between the two calls, so a row still 'claimed' means that
 * no outcome has been recorded.
 */
#include "printing/print_jobs.h"

#include "support/failure.h"
#include "support/single_row.h"
#include "support/uuid.h"

namespace vexul::print_jobs {

namespace {

inline constexpr sqlite::RowQuery<2, sqlite::Text, sqlite::Text, sqlite::Text> query_registered_job{
    "SELECT kind,entity_id,fingerprint FROM local_document_print_jobs WHERE establishment_id=?1 AND job_id=?2"};
// Any row blocks for 2 seconds, a 'claimed' one for 60: after 30 seconds a spooled or failed job
// no longer stands in the way, while a claimed one still does.
inline constexpr sqlite::RowQuery<3, sqlite::Flag> query_recent_job{
    "SELECT EXISTS(SELECT 1 FROM local_document_print_jobs WHERE establishment_id=?1 AND kind=?2 AND entity_id=?3 AND "
    "(created_at>=CAST(strftime('%s','now') AS INTEGER)-2 OR (state='claimed' AND "
    "created_at>=CAST(strftime('%s','now') AS INTEGER)-60)))"};

}  // namespace

bool claim_document_print_job(sqlite::Connection& db, std::string_view store, std::string_view job,
                              std::string_view kind, std::string_view entity, std::string_view fingerprint) {
  if (!uuid::is_uuid(job)) throw Failure("Identificador da impressão inválido");
  db.exec(create_table_sql);
  // Must come before the recent-print check, because a repeat of the same job would find its own
  // fresh row there and be refused instead of answering false.
  if (const auto registered = sqlite::read_optional_row(db, query_registered_job, store, job)) {
    const auto& [k, e, f] = *registered;
    if (k == kind && e == entity && f == fingerprint) return false;
    throw Failure("Identificador de impressão reutilizado com outro documento");
  }
  if (sqlite::read_single_row(db, query_recent_job, store, kind, entity)) {
    throw Failure(
        "Há uma impressão recente ou em andamento deste documento. Confira a fila antes de solicitar outra via");
  }
  db.prepare(
        "INSERT INTO local_document_print_jobs(establishment_id,job_id,kind,entity_id,fingerprint,state) "
        "VALUES(?1,?2,?3,?4,?5,'claimed')")
      .bind_all(store, job, kind, entity, fingerprint)
      .run();
  return true;
}

void finish_document_print_job(sqlite::Connection& db, std::string_view store, std::string_view job,
                               const std::optional<std::string>& error) {
  // The state test keeps the first outcome: a second call matches no row and changes nothing.
  db.prepare(
        "UPDATE local_document_print_jobs SET state=?3,error=?4 WHERE establishment_id=?1 AND job_id=?2 AND "
        "state='claimed'")
      .bind_all(store, job, error ? "failed" : "spooled", error)
      .run();
}

}  // namespace vexul::print_jobs
