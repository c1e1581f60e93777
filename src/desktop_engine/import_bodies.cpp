#include "desktop_engine/import_bodies.h"

#include "catalog/catalog_import.h"
#include "catalog/catalog_import_chunks.h"
#include "catalog/catalog_import_rows.h"
#include "catalog/directory_entries.h"
#include "customers/ux_preferences.h"
#include "platform/data_folders.h"
#include "storage/catalog_tables.h"
#include "storage/engine_helpers.h"
#include "storage/local_store.h"
#include "storage/scoped_pragma.h"
#include "support/failure.h"
#include "support/json_read.h"
#include "support/json_text.h"
#include "support/log_sink.h"
#include "support/text.h"
#include "support/uuid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

namespace vexul::import_bodies {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view products_manage = "products.manage";
constexpr engine_frame::Access import_access{.permission = products_manage, .transaction = false};

// The page cache of the connection a job's chunks run on. In SQLite's usual 2 MiB most pages a chunk
// changes were written to the log before its commit (and again at it) and read back from it; 16 MiB
// holds them. The next chunk reads the same index pages again, so the size stays from one chunk of
// a job to the next, as the job's identity index does; after the last chunk, or a chunk that
// fails, the connection gets its own size back, which frees the pages above it.
class JobPageCache {
 public:
  explicit JobPageCache(sqlite::Connection& db) : db_(db) {
    try {
      const auto current = sqlite::query_int64(db_, "PRAGMA cache_size");
      if (!current) return;
      const std::lock_guard hold(lock());
      auto& sizes = own_sizes();
      const auto kept = sizes.find(db_.handle());
      // A size found for this handle counts only while the connection still has the job's size: a
      // connection opened later at the same address has its own.
      own_ = kept != sizes.end() && *current == job_size ? kept->second : *current;
      sizes.erase(db_.handle());
      if (*current != job_size) db_.exec("PRAGMA cache_size = " + std::to_string(job_size));
    } catch (const sqlite::Error&) {
      own_.reset();
    }
  }
  JobPageCache(const JobPageCache&) = delete;
  JobPageCache& operator=(const JobPageCache&) = delete;

  // The job has more chunks: the size stays until its next one.
  void keep() {
    if (!own_) return;
    const std::lock_guard hold(lock());
    own_sizes()[db_.handle()] = *own_;
    own_.reset();
  }

  ~JobPageCache() {
    if (!own_) return;
    try {
      db_.exec("PRAGMA cache_size = " + std::to_string(*own_));
    } catch (const sqlite::Error&) {
      // The connection keeps the size until it closes.
    }
  }

 private:
  static constexpr std::int64_t job_size = -16384;  // KiB
  static std::mutex& lock() {
    static std::mutex mutex;
    return mutex;
  }
  static std::map<sqlite3*, std::int64_t>& own_sizes() {
    static auto* sizes = new std::map<sqlite3*, std::int64_t>();
    return *sizes;
  }

  sqlite::Connection& db_;
  std::optional<std::int64_t> own_;
};

// After a job's last chunk: its log copied into the file and emptied. A reader still on an older
// state is not waited for: then what it allows is copied, and a later commit copies the rest.
void copy_and_empty_log(sqlite::Connection& db) {
  sqlite3_busy_timeout(db.handle(), 0);
  const int status = sqlite3_wal_checkpoint_v2(db.handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db.handle(), local_store::busy_timeout_ms);
  if (status != SQLITE_OK && status != SQLITE_BUSY) {
    // The job is committed; the log is copied by a later commit instead.
    log_sink::write_log_line(std::string("import: log not copied: ") + sqlite3_errstr(status));
  }
}

void require_admin(engine_frame::Frame& frame, std::string_view refusal) {
  if (!frame.session().admin) throw Failure(std::string(refusal));
}

void require_import_admin(engine_frame::Frame& frame) { require_admin(frame, "Somente administrador pode importar"); }

fs::path data_folder(const desktop_state::DesktopState& state) {
  const fs::path folder = state.database_path.parent_path();
  // The copy's path is stored and answered as text: a folder that is not UTF-8 cannot be.
  if (folder.empty() || !text::every_character(folder.native(), [](char32_t) { return true; }))
    throw Failure("Diretório indisponível");
  return folder;
}

// The empty file VACUUM INTO fills, made here so that nothing already there is ever reused.
void create_exclusively(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) throw Failure("Snapshot já existe para este lote; selecione uma nova operação");
    throw Failure(std::system_category().message(errno));
  }
  ::close(fd);
}

}  // namespace

void check_preview_document(const json& document) {
  if (json_read::nesting_reaches_budget(document)) throw Failure("Lista inválida");
  const json* rows = nullptr;
  if (document.is_object()) {
    if (const auto it = document.find("rows"); it != document.end()) rows = &*it;
  }
  if (rows == nullptr || !rows->is_array()) throw Failure("Lista inválida");
  if (rows->empty() || rows->size() > 50'000) throw Failure("Lista de impressão inválida");
  if (json_read::compact_text(document).size() > 16'777'216) throw Failure("Lista de impressão inválida");
  const auto short_text = [](const json& value) {
    return value.is_string() && text::count_characters(value.get_ref<const std::string&>()) <= 180;
  };
  // The window shows the supplier label as its heading: the same bound as every other text.
  const auto supplier = document.find("supplier");
  if (supplier != document.end() && !short_text(*supplier)) throw Failure("Texto de impressão inválido");
  // Members are found, never indexed: the rows are const, and a missing key must read as absent.
  const auto member = [](const json& row, const char* key) -> const json* {
    const auto found = row.find(key);
    return found == row.end() ? nullptr : &*found;
  };
  for (const auto& row : *rows) {
    if (!row.is_object()) throw Failure("Texto de impressão inválido");
    for (const char* key : {"code", "product", "brand"}) {
      const json* text = member(row, key);
      if (text == nullptr || !short_text(*text)) throw Failure("Texto de impressão inválido");
    }
    const json* quantity = member(row, "quantity");
    const double value = quantity != nullptr && quantity->is_number() ? quantity->get<double>() : 0;
    if (!std::isfinite(value) || value <= 0 || value > 99'999'999'999.0) throw Failure("Quantidade inválida");
  }
}

fs::path backup_path(const desktop_state::DesktopState& state, std::string_view job) {
  const auto canonical = uuid::parse_any_form(job);
  if (!canonical) throw Failure("Lote inválido");
  return data_folder(state) / backup_folder / ("before-import-" + *canonical + ".sqlite");
}

json begin(const desktop_state::DesktopState& state, std::string_view store, std::string_view job, json plan) {
  if (!uuid::is_uuid(job)) throw Failure("Lote inválido");
  // A plan kept as the text of its call is read row by row; any other is the value itself.
  const std::string canonical = plan.is_binary() ? catalog_import::parse_import_rows_text(json_text::kept_text(plan))
                                                 : catalog_import::parse_import_rows(plan);
  // From here the canonical text is the plan: the copy and SQLite's own copies at the insert
  // need the room.
  plan = nullptr;
  return engine_frame::in_store(state, store, import_access, [&](engine_frame::Frame& frame) {
    require_import_admin(frame);
    const auto& operator_id = frame.session().operator_id;
    auto& db = frame.db();
    if (const auto stored = catalog_import::read_import_job(db, store, operator_id, job)) {
      if (stored->plan != canonical) throw Failure("Lote já utilizado com outro conteúdo");
      return json{{"backup", stored->backup_path}, {"job", job}};
    }
    const fs::path copy = backup_path(state, job);
    try {
      data_folders::ensure_private_folder_tree(copy.parent_path());
    } catch (const fs::filesystem_error& error) {
      throw Failure(error.code().message());
    }
    std::error_code ignored;
    if (fs::exists(fs::symlink_status(copy, ignored)))
      throw Failure("Snapshot já existe para este lote; selecione uma nova operação");
    create_exclusively(copy);
    const std::string path = copy.string();
    try {
      engine_helpers::backup_database_into(db, path);
    } catch (const sqlite::Error& error) {
      // The file is this begin's own: leaving it would refuse the same job for good.
      fs::remove(copy, ignored);
      throw Failure("Backup não criado; importação não iniciada: " + sqlite::database_error_text(error));
    }
    catalog_import::begin_catalog_import_text(db, store, operator_id, job, canonical, path);
    return json{{"backup", path}, {"job", job}};
  });
}

json chunk(const desktop_state::DesktopState& state, std::string_view store, std::string_view job,
           std::uint64_t offset) {
  return engine_frame::in_store(state, store, import_access, [&](engine_frame::Frame& frame) {
    require_import_admin(frame);
    auto& db = frame.db();
    const std::string& operator_id = frame.session().operator_id;
    const std::string terminal = catalog::read_installation_id(db);
    const catalog_import::RowContext context{
        .store = store,
        .operator_id = operator_id,
        .terminal = terminal,
        .may_adjust_stock = frame.has_permission("stock.adjust"),
        .save_registration = [&](sqlite::Connection& connection, std::string_view key, std::string_view operation,
                                 std::int64_t expected, const json& document) {
          ux_preferences::save_preference(connection, store, operator_id, true, key, operation, expected, document);
        }};
    const catalog_import::ChunkServices services{
        .directory =
            [](sqlite::Connection& connection, std::string_view in) {
              return json(directory_entries::list_directory_preferences(connection, in));
            },
        .apply_row =
            [&](const json& row, const catalog_import::ProductIdentityIndex& index,
                catalog_import::RelatedRegistrationMap& related, catalog_import::CreatedRegistrations& created) {
              return catalog_import::apply_import_row(db, context, row, index, related, created);
            }};
    // Every row runs in a savepoint, whose journal of the pages it changes goes to a temporary file
    // past 64 KiB: a row changes pages of several tables and of each of their indexes, so nearly
    // every row wrote its pages there. In memory that journal holds one row's pages at most. No
    // temporary table is ever made on the connection, and the setting changes only outside a
    // transaction: the chunk opens its own.
    const scoped_pragma::ScopedPragma journal_in_memory(db, "temp_store", "MEMORY");
    // A chunk writes about a thousand pages, nearly all of them index pages spread over the eleven
    // indexes its rows touch, and each checkpoint copies into the file nearly every index page the
    // log holds, however many chunks wrote it since the last one. At SQLite's usual 1,000 log pages
    // every chunk's commit copied its log and synced the file; between chunks the log grows to
    // 24,000 pages (94 MiB) before it is copied, and the job's last chunk copies what is left and
    // empties the log, so that no later command's commit does and the file does not stay at that
    // size on disk.
    const scoped_pragma::ScopedPragma log_pages(db, "wal_autocheckpoint", "24000");
    JobPageCache cache(db);
    json result = catalog_import::import_catalog_chunk(db, {store, operator_id, job, offset}, services);
    if (result["next"].get<std::uint64_t>() < result["total"].get<std::uint64_t>()) {
      cache.keep();
    } else {
      copy_and_empty_log(db);
    }
    return result;
  });
}

json jobs(const desktop_state::DesktopState& state, std::string_view store) {
  return engine_frame::in_store(state, store, {.permission = products_manage}, [&](engine_frame::Frame& frame) {
    require_import_admin(frame);
    return catalog_import::list_import_jobs(frame.db(), store, frame.session().operator_id);
  });
}

json mappings(const desktop_state::DesktopState& state, std::string_view store, const std::optional<std::string>& name,
              const std::optional<json>& document) {
  return engine_frame::in_store(state, store, {.permission = products_manage}, [&](engine_frame::Frame& frame) {
    require_import_admin(frame);
    const auto& operator_id = frame.session().operator_id;
    if (name && document) catalog_import::save_import_mapping(frame.db(), store, operator_id, *name, *document);
    return catalog_import::list_import_mappings(frame.db(), store, operator_id);
  });
}

json purchase_preview(const desktop_state::DesktopState& state, std::string_view store,
                      const std::optional<std::string>& id, const std::optional<json>& document) {
  return engine_frame::in_store(state, store, {.permission = products_manage}, [&](engine_frame::Frame& frame) {
    require_admin(frame, "Somente administrador pode imprimir compras");
    auto& db = frame.db();
    if (document) {
      check_preview_document(*document);
      const std::string preview = uuid::new_v4();
      engine_helpers::purge_old_purchase_previews(db);
      db.prepare("INSERT INTO purchase_previews(establishment_id,id,document) VALUES(?1,?2,?3)")
          .bind_all(store, preview, json_read::compact_text(*document))
          .run();
      return json{{"id", preview}};
    }
    if (!id) throw Failure("Impressão inválida");
    std::optional<std::string> stored;
    try {
      auto query = db.prepare("SELECT document FROM purchase_previews WHERE establishment_id=?1 AND id=?2");
      query.bind_all(store, *id);
      if (query.step() && query.column_type(0) == SQLITE_TEXT) stored = query.column_text(0);
    } catch (const sqlite::Error&) {
      stored.reset();
    }
    if (!stored) throw Failure("Visualização não encontrada neste estabelecimento");
    return json_text::parse(*stored);
  });
}

}  // namespace vexul::import_bodies
