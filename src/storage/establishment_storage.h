#pragma once

// Which database file on this computer belongs to which establishment (store). All paths hang
// from the legacy database L (`vexul.sqlite3` in the data folder): beside it the folder
// `establishments` holds one folder per store, named by the store id's canonical text, each with
// its own `vexul.sqlite3`. L serves a store only when it holds exactly that one binding.
//
// Every refusal is a vexul::Failure whose text is the answer of the command; database errors are
// answered with SQLite's own message (or local_store's "Query is not read-only").

#include "support/sqlite.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::establishment_storage {

inline constexpr std::string_view database_file_name = "vexul.sqlite3";
inline constexpr std::string_view establishments_folder_name = "establishments";

// A (establishment id, store name) pair, as stored.
struct Binding {
  std::string establishment_id;
  std::string name;
  bool operator==(const Binding&) const = default;
};

// The path of the store's database file (which need not exist yet). Creates the store's folder
// (0700, with missing parents) when L is not the store's file. Refusals: "Estabelecimento
// inválido", "Banco legado contém múltiplos estabelecimentos; preservar e revisar migração antes
// de continuar", "Diretório local indisponível", "Diretório local não autorizado" (a link),
// "Banco local não autorizado" (the file is a link), "Banco pertence a outro estabelecimento;
// nenhum dado alterado", or the system's description of a folder error.
std::filesystem::path resolve_establishment_database(const std::filesystem::path& legacy, std::string_view store);

// The store's database for one command, with the refusals of resolve_establishment_database, in
// two schema loads at most: L read-only for its bindings, then the store's own file opened once,
// read-write and without following links, its bindings checked on that connection before it is
// migrated or written. L, when it serves the store, is opened as start-up opens it (a link to it
// is followed). Database errors are answered with SQLite's own text.
sqlite::Connection open_establishment_database(const std::filesystem::path& legacy, std::string_view store);

// Where a store's database is and how it is opened, as open_establishment_database finds it, for
// a caller that keeps its connections: every refusal of resolve_establishment_database but the
// store file's own bindings, which `open_check` reads on the connection it is given (to run before
// anything is migrated or written). L's bindings are read by `legacy_bindings` (the path of L,
// which exists).
struct StoreFile {
  std::filesystem::path file;
  // L itself serves the store: opened as start-up opens it, links followed, no check of its own.
  bool legacy = false;
  std::function<void(sqlite::Connection&)> open_check;  // a local_store::BeforeMigration
  // The store id's canonical text.
  std::string canonical;
  // The store's own file: `establishments` and the store's folder in it.
  std::filesystem::path establishments;
  std::filesystem::path store_folder;
};
using BindingsReader = std::function<std::vector<Binding>(const std::filesystem::path&)>;
StoreFile locate_establishment_database(const std::filesystem::path& legacy, std::string_view store,
                                        const BindingsReader& legacy_bindings);

// For a caller that keeps what locate_establishment_database found (the store's own file, not L)
// while L's bindings stay as they were: whether it would find the same now with no refusal and no
// folder to create, as far as the folders go (`establishments` and the store's folder are no
// links, the store's folder is there). The file's own link check stays the caller's: the file it
// opened, found again at the path by lstat, is no link.
bool folders_in_place(const StoreFile& located);

// open_check of the store's own file, for a caller that knows whether the file has
// terminal_bindings (from a look at the same schema version on the same connection):
// "Banco pertence a outro estabelecimento; nenhum dado alterado" when it binds another store.
void check_store_bindings(sqlite::Connection& db, std::string_view canonical, bool bindings_table);
// Whether the open file has the table terminal_bindings.
bool has_bindings_table(sqlite::Connection& db);

// The bindings of an open file ordered by establishment_id; none without terminal_bindings. Throws
// sqlite::Error.
std::vector<Binding> read_database_bindings(sqlite::Connection& db);

// The existing file, read-only: no function, pragma or migration.
sqlite::Connection open_database_read_only(const std::filesystem::path& path);

// The bindings of a file ordered by establishment_id; a missing file, or one without
// terminal_bindings, has none.
std::vector<Binding> list_database_bindings(const std::filesystem::path& path);

// The database files present: L first when it exists, then each `establishments/{uuid}/vexul.sqlite3`
// that is a regular file in a real folder (no links), in the order the file system lists them.
// Refusal: "Diretório indisponível", or the system's description of a folder error.
std::vector<std::filesystem::path> list_establishment_databases(const std::filesystem::path& legacy);

// The stores ready on this computer (binding in force, catalog fully pulled): files in
// list_establishment_databases order, by name within a file. Refusal: "Dois bancos para o mesmo
// estabelecimento; revisão necessária" or the error of a file.
std::vector<Binding> stores(const std::filesystem::path& legacy);

// The ready stores of one file, ordered by name. Throws sqlite::Error (e.g. a missing table).
std::vector<Binding> list_bound_establishments(sqlite::Connection& db);

}  // namespace vexul::establishment_storage
