#pragma once

// The record of every print of a document (local_document_print_jobs, made on first need): one row
// per print request, and the guard that keeps a repeat, a double click or a crash from printing a
// second copy. Statements run in autocommit, under the caller's database gate; database failures
// throw sqlite::Error.

#include "support/sqlite.h"

#include <optional>
#include <string>
#include <string_view>

namespace vexul::print_jobs {

inline constexpr std::string_view create_table_sql =
    "CREATE TABLE IF NOT EXISTS local_document_print_jobs(establishment_id TEXT NOT NULL,job_id TEXT NOT NULL,kind "
    "TEXT NOT NULL,entity_id TEXT NOT NULL,fingerprint TEXT NOT NULL,state TEXT NOT NULL CHECK(state "
    "IN('claimed','spooled','failed')),error TEXT,created_at INTEGER NOT NULL DEFAULT (CAST(strftime('%s','now') AS "
    "INTEGER)),PRIMARY KEY(establishment_id,job_id));";

// True when this call claimed the job; false when the same job id is registered for the very same
// document. Refusals: "Identificador da impressão inválido", "Identificador de impressão
// reutilizado com outro documento", "Há uma impressão recente ou em andamento deste documento.
// Confira a fila antes de solicitar outra via".
bool claim_document_print_job(sqlite::Connection& db, std::string_view store, std::string_view job,
                              std::string_view kind, std::string_view entity, std::string_view fingerprint);

// 'spooled' (no error) or 'failed' with the message, only while the row is 'claimed'.
void finish_document_print_job(sqlite::Connection& db, std::string_view store, std::string_view job,
                               const std::optional<std::string>& error);

}  // namespace vexul::print_jobs
