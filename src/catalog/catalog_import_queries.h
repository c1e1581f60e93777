#pragma once

// The single-row statements of the catalogue import, read through the one single-row routine.

#include "support/single_row.h"

namespace vexul::catalog::import_queries {

using sqlite::Integer;
using sqlite::RowQuery;
using sqlite::Text;

// The plan (JSON) and backup path of one of the operator's import jobs; no row: no such job.
inline constexpr RowQuery<3, Text, Text> read_import_job{
    "SELECT plan,backup_path FROM catalog_import_jobs WHERE establishment_id=?1 AND operator=?2 AND id=?3"};

// Whether the job exists, without reading its plan: the key's index answers it alone.
inline constexpr RowQuery<3, Integer> import_job_rowid{
    "SELECT rowid FROM catalog_import_jobs WHERE establishment_id=?1 AND operator=?2 AND id=?3"};

// The stored result of a chunk already processed; no row: the chunk is new.
inline constexpr RowQuery<4, Text> import_chunk_result{
    "SELECT result FROM catalog_import_chunks WHERE establishment_id=?1 AND operator=?2 AND job=?3 AND offset=?4"};

// Chunks stored for the job: a new chunk is processed only at offset / 100 equal to it.
inline constexpr RowQuery<3, Integer> import_chunk_count{
    "SELECT count(*) FROM catalog_import_chunks WHERE establishment_id=?1 AND operator=?2 AND job=?3"};

}  // namespace vexul::catalog::import_queries
