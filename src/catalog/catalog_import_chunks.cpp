#include "catalog/catalog_import_chunks.h"

#include "catalog/catalog_import.h"
#include "catalog/catalog_import_plan_text.h"
#include "catalog/catalog_import_queries.h"
#include "support/failure.h"
#include "support/file_identity.h"
#include "support/json_read.h"
#include "support/json_text.h"
#include "support/json_writer.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>

#include <string>
#include <utility>
#include <vector>

namespace vexul::catalog_import {

using nlohmann::json;

namespace {

// ---------------------------------------------------------------------------------------------
// The plan's rows. A recorded plan never changes, so its rows are found once per job and kept as
// byte ranges of the stored text; a chunk parses only its own hundred rows.

struct PlanRows {
  std::string key;
  std::string text;
  std::vector<Span> spans;
};

std::mutex plan_rows_lock;

// The rows of the job's plan, from the kept ones when they are this job's.
std::shared_ptr<const PlanRows> job_plan_rows(sqlite::Connection& db, const ChunkRequest& request,
                                              std::int64_t job_rowid) {
  static std::shared_ptr<const PlanRows> kept;
  const char* file = sqlite3_db_filename(db.handle(), "main");
  std::string key = std::string(file ? file : "") + '\0' + std::string(request.store) + '\0' +
                    std::string(request.operator_id) + '\0' + std::string(request.job) + '\0' +
                    std::to_string(job_rowid);
  {
    const std::lock_guard hold(plan_rows_lock);
    if (kept && kept->key == key) return kept;
  }
  const auto job = read_import_job(db, request.store, request.operator_id, request.job);
  if (!job) throw Failure("Importação não encontrada neste estabelecimento/usuário");
  auto rows = std::make_shared<PlanRows>();
  rows->key = std::move(key);
  rows->spans = plan_row_spans(job->plan);
  rows->text = std::move(job->plan);
  const std::lock_guard hold(plan_rows_lock);
  kept = rows;
  return rows;
}

// ---------------------------------------------------------------------------------------------
// The identity index between the chunks of an import. Building it reads and normalises every
// cached product, which grows with the import itself; so the index a chunk ends with is kept and
// taken by the next chunk when nothing was committed to the database in between. A watching
// connection of its own tells: its data version moves with every commit of any other connection,
// the chunks' own included, so the version read right after a chunk's commit (the gate still held)
// is the one the next chunk must find. The file is also checked to be the same file.

using file_identity::FileIdentity;
using file_identity::identity_of;

std::int64_t data_version(sqlite::Connection& watcher) {
  auto read = watcher.prepare("PRAGMA data_version");
  read.step();
  return read.column_int64(0);
}

class KeptIndex {
 public:
  // The kept index of this file and store when the database is as the last chunk left it.
  std::optional<ProductIdentityIndex> take(const std::string& file, std::string_view store) {
    const std::lock_guard hold(lock_);
    if (!index_ || file.empty() || file != file_ || store != store_) return std::nullopt;
    std::optional<ProductIdentityIndex> taken = std::move(index_);
    index_.reset();
    try {
      if (identity_of(file) != identity_ || data_version(watcher_) != version_) return std::nullopt;
    } catch (const sqlite::Error&) {
      return std::nullopt;
    }
    return taken;
  }

  // Keeps the index a committed chunk ended with; the last chunk of a job keeps nothing.
  void keep(const std::string& file, std::string_view store, ProductIdentityIndex index, bool more) {
    const std::lock_guard hold(lock_);
    index_.reset();
    if (file.empty() || !more) {
      watcher_ = {};
      file_.clear();
      return;
    }
    try {
      if (file != file_ || !watcher_.handle()) {
        watcher_ = {};
        watcher_ = sqlite::Connection::open(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
        file_ = file;
      }
      identity_ = identity_of(file);
      version_ = data_version(watcher_);
    } catch (const sqlite::Error&) {
      watcher_ = {};
      file_.clear();
      return;
    }
    if (!identity_) return;
    store_ = std::string(store);
    index_ = std::move(index);
  }

 private:
  std::mutex lock_;
  sqlite::Connection watcher_;
  std::string file_;
  std::string store_;
  std::optional<FileIdentity> identity_;
  std::int64_t version_ = 0;
  std::optional<ProductIdentityIndex> index_;
};

KeptIndex& kept_index() {
  static auto* kept = new KeptIndex();
  return *kept;
}

std::string database_file(sqlite::Connection& db) {
  const char* file = sqlite3_db_filename(db.handle(), "main");
  return file ? file : "";
}

// ---------------------------------------------------------------------------------------------

// The member itself, not a copy of it (a row's document is read for its name alone).
const json& member_or_null(const json& object, std::string_view key) {
  static const json null_value;
  if (!object.is_object()) return null_value;
  const auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

// The four members the identity index reads, taken out of the cached document by the database
// rather than by parsing it whole: a member that is not text is left out, as the index reads it.
constexpr std::string_view identity_columns =
    "SELECT c.id,json_extract(c.document,'$.external_sku'),json_extract(c.document,'$.internal_code'),"
    "json_extract(c.document,'$.barcode'),json_extract(c.document,'$.name')";

json identity_document(sqlite::Statement& row) {
  static constexpr std::array<const char*, 4> members = {"external_sku", "internal_code", "barcode", "name"};
  json document = json::object();
  for (int column = 1; column <= 4; ++column) {
    if (row.column_type(column) == SQLITE_TEXT) document[members[column - 1]] = row.column_text(column);
  }
  return document;
}

// Whether the four members read from `document` as the identity columns read them from its stored
// text: each is absent, not text to the database (a number, a flag, null) or a text it gives back
// unchanged. The database gives an object or an array as its text, and ends a text at an escaped
// NUL; the stored text replaces bytes that are not UTF-8.
bool identity_reads_alike(const json& document) {
  if (!document.is_object()) return false;
  for (const char* member : {"external_sku", "internal_code", "barcode", "name"}) {
    const auto it = document.find(member);
    if (it == document.end()) continue;
    if (it->is_structured() || it->is_binary()) return false;
    if (!it->is_string()) continue;
    const std::string& text = it->get_ref<const std::string&>();
    if (text.find('\0') != std::string::npos || !json_writer::is_utf8(text)) return false;
  }
  return true;
}

// Each row of a chunk runs in a savepoint of its own; the statements are compiled once.
void run_statement(sqlite::Connection& db, std::string_view sql) { db.prepare(sql).run(); }

json row_result(const json& row, std::string_view status, std::string message) {
  return {{"row", member_or_null(row, "row")},
          {"status", status},
          {"message", std::move(message)},
          {"product", member_or_null(member_or_null(row, "document"), "name")}};
}

}  // namespace

void index_saved_product(sqlite::Connection& db, std::string_view store, const std::string& id, const json* saved,
                         ProductIdentityIndex& index) {
  if (saved != nullptr && identity_reads_alike(*saved)) {
    index.index(id, *saved);
    return;
  }
  static const std::string sql =
      std::string(identity_columns) + " FROM product_admin_cache c WHERE c.establishment_id=?1 AND c.id=?2";
  auto row = db.prepare(sql);
  row.bind_all(store, id);
  if (!row.step()) throw sqlite::NoRows();
  index.index(id, identity_document(row));
}

ProductIdentityIndex load_product_identity_index(sqlite::Connection& db, std::string_view store) {
  auto rows = db.prepare(std::string(identity_columns) +
                         " FROM product_admin_cache c JOIN products p ON p.establishment_id=c.establishment_id AND "
                         "p.id=c.id WHERE c.establishment_id=?1");
  rows.bind_all(store);
  ProductIdentityIndex index;
  while (rows.step()) index.index(rows.column_text(0), identity_document(rows));
  return index;
}

json import_catalog_chunk(sqlite::Connection& db, const ChunkRequest& request, const ChunkServices& services) {
  const auto& [store, operator_id, job, offset] = request;
  if (offset % chunk_rows != 0) throw Failure("Posição de lote inválida");
  const auto rowid = sqlite::read_optional_row(db, catalog::import_queries::import_job_rowid, store, operator_id, job);
  if (!rowid) throw Failure("Importação não encontrada neste estabelecimento/usuário");
  const auto plan = job_plan_rows(db, request, *rowid);
  const std::uint64_t total = plan->spans.size();
  if (offset >= total) throw Failure("Lote fora do plano");

  const auto signed_offset = static_cast<std::int64_t>(offset);
  if (const auto stored = sqlite::read_optional_row(db, catalog::import_queries::import_chunk_result, store,
                                                    operator_id, job, signed_offset))
    return json_text::parse(*stored);
  const auto done = sqlite::read_single_row(db, catalog::import_queries::import_chunk_count, store, operator_id, job);
  if (static_cast<std::uint64_t>(done) != offset / chunk_rows) throw Failure("Processe os lotes em ordem");

  sqlite::Transaction transaction(db);
  const std::string file = database_file(db);
  auto kept = kept_index().take(file, store);
  ProductIdentityIndex index = kept ? std::move(*kept) : load_product_identity_index(db, store);
  RelatedRegistrationMap related = RelatedRegistrationMap::from_directory(services.directory(db, store));

  const std::uint64_t next = std::min(offset + chunk_rows, total);
  json result = {{"created", 0},    {"updated", 0},   {"ignored", 0},          {"errors", 0},  {"brands", 0},
                 {"categories", 0}, {"suppliers", 0}, {"rows", json::array()}, {"next", next}, {"total", total}};
  auto count = [&](std::string_view counter) { result[counter] = result[counter].get<std::int64_t>() + 1; };

  for (std::uint64_t n = offset; n < next; ++n) {
    const auto [begin, end] = plan->spans[n];
    const json row = json_text::parse(std::string_view(plan->text).substr(begin, end - begin));
    const json& given = member_or_null(row, "action");
    const std::string action = given.is_string() ? given.get<std::string>() : "error";
    const json& reason = member_or_null(row, "reason");
    if (action == "skip" || action == "error") {
      const bool skip = action == "skip";
      std::string message =
          reason.is_string() ? reason.get<std::string>() : (skip ? "Existente ignorado" : "Linha inválida");
      const std::string_view status = skip ? "ignored" : "errors";
      count(status);
      result["rows"].push_back(row_result(row, status, std::move(message)));
      continue;
    }
    run_statement(db, "SAVEPOINT catalog_row");
    CreatedRegistrations created;
    std::optional<std::string> failure;
    std::optional<json> saved;
    try {
      saved = services.apply_row(row, index, related, created);
    } catch (const Failure& refused) {
      failure = refused.what();
    } catch (const sqlite::Error& error) {
      failure = sqlite::database_error_text(error);
    }
    if (failure) {
      run_statement(db, "ROLLBACK TO catalog_row");
      run_statement(db, "RELEASE catalog_row");
      for (const auto& [key, kind] : created) related.remove(key);
      count("errors");
      result["rows"].push_back(row_result(row, "errors", std::move(*failure)));
      continue;
    }
    index_saved_product(db, store, std::string(text_member(row, "id")), saved ? &*saved : nullptr, index);
    run_statement(db, "RELEASE catalog_row");
    for (const auto& [key, kind] : created) {
      count(kind == "brand" ? "brands" : kind == "category" ? "categories" : "suppliers");
    }
    const std::string_view status = action == "create" ? "created" : "updated";
    count(status);
    result["rows"].push_back(row_result(row, status, ""));
  }

  db.prepare("INSERT INTO catalog_import_chunks VALUES(?1,?2,?3,?4,?5)")
      .bind_all(store, operator_id, job, signed_offset, json_read::compact_text(result))
      .run();
  transaction.commit();
  kept_index().keep(file, store, std::move(index), next < total);
  return result;
}

}  // namespace vexul::catalog_import
