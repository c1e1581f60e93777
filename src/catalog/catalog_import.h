#pragma once

// Catalogue import plans, jobs and column mappings. The interface reads the spreadsheet and turns
// it into a plan (one planned action per line); the backend never sees the file. A job records
// the plan once, beside the path of the database copy taken before it; its chunks are applied by
// catalog_import_chunks.h. Jobs and mappings belong to the pair (establishment, operator): another
// operator of the same establishment neither sees nor continues them. Every refusal is a Failure
// carrying its Portuguese text, and leaves the tables as they were.

#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::catalog_import {

inline constexpr std::size_t plan_row_limit = 50'000;
inline constexpr std::size_t plan_text_limit = 33'554'432;
inline constexpr std::size_t mapping_name_limit = 80;
inline constexpr std::size_t mapping_text_limit = 32'000;

// Checks a plan before anything is written, first failure wins: "Plano inválido" (no `rows`
// array, or nesting 128 levels deep), "Importe de 1 a 50.000 linhas, até 32 MB de dados", then row
// by row "Ação de importação inválida", and for "create" and "update" rows "Produto inválido",
// "Operação inválida" and the first message of the product document check. Returns the plan's
// canonical text (compact, members in byte order), the form it is stored and compared in.
std::string parse_import_rows(const nlohmann::json& plan);

// The same checks and text for the plan written as `text` (valid JSON, as a call's kept argument
// is), never built whole: each row is read, written and checked by itself.
std::string parse_import_rows_text(std::string_view text);

struct ImportJob {
  std::string plan;  // canonical text as stored
  std::string backup_path;
};

// The operator's job with this id exactly as given; none when there is no such job.
std::optional<ImportJob> read_import_job(sqlite::Connection& db, std::string_view store, std::string_view operator_id,
                                         std::string_view job);

// Records a job: "Lote inválido" for a job that is not a UUID, the plan's own refusals, nothing
// written for the same job with the same canonical plan (the stored path is kept), "Lote já
// utilizado com outro conteúdo" for another plan; otherwise one row with the job text as given.
void begin_catalog_import(sqlite::Connection& db, std::string_view store, std::string_view operator_id,
                          std::string_view job, const nlohmann::json& plan, std::string_view backup_path);
// The same with the plan's canonical text, as parse_import_rows answered it.
void begin_catalog_import_text(sqlite::Connection& db, std::string_view store, std::string_view operator_id,
                               std::string_view job, const std::string& canonical, std::string_view backup_path);

// Stores a mapping under its name trimmed of white space, replacing one of the same name. The name
// as given holds at most 80 characters, the trimmed one at least one; the document is an object of
// at most 32,000 bytes of canonical text. Otherwise "Mapeamento inválido".
void save_import_mapping(sqlite::Connection& db, std::string_view store, std::string_view operator_id,
                         std::string_view name, const nlohmann::json& document);

// The operator's mappings in byte order of their names: [{name, document}], the document null when
// its stored text no longer parses.
nlohmann::json list_import_mappings(sqlite::Connection& db, std::string_view store, std::string_view operator_id);

// The operator's ten newest jobs (creation time, then id, both descending): [{id, plan, backup,
// date}], the plan null when its stored text does not parse.
nlohmann::json list_import_jobs(sqlite::Connection& db, std::string_view store, std::string_view operator_id);

}  // namespace vexul::catalog_import
