/*
 * Takes the process from a bare data folder to a main window, in an order where each step relies
 * on the one before. The folder is checked and made private first, then the lock is taken, and
 * only its holder opens the databases and puts interrupted work back in the queues. The lock then
 * moves into the registered state, which the update steps and the window come after. A throw at
 * any point leaves the later steps undone, so no window appears over storage that did not open.
 */
#include "app/setup_hook.h"

#include "app/main_window.h"
#include "app/resource_check.h"
#include "app/startup_log.h"
#include "engine/desktop_state.h"
#include "pdv/offline_sales.h"
#include "platform/data_folders.h"
#include "platform/process_lock.h"
#include "platform/update_entry.h"
#include "storage/establishment_storage.h"
#include "storage/local_store.h"
#include "storage/outbox.h"
#include "support/failure.h"
#include "updates/update_start.h"

#include <unistd.h>
#include <cstdio>
#include <filesystem>

namespace vexul::setup_hook {

using startup_log::append_startup_log;

namespace {

// The second instance leaves at once: nothing of this process has been opened that needs closing,
// and running the normal end would log "shutdown: normal".
[[noreturn]] void end_second_instance() {
  append_startup_log(
      "instance: VEXUL já está aberto neste terminal; second execution blocked; no SQLite or WebView created");
  const std::string line = std::string(already_running) + "\n";
  // `_exit` does not flush the C streams, so what they still hold is written out first.
  std::fflush(nullptr);
  (void)::write(STDERR_FILENO, line.data(), line.size());
  ::_exit(0);
}

}  // namespace

void reset_syncing_pdv_operations(sqlite::Connection& db) { outbox::reset_claimed(db, outbox::pdv_operations); }

void setup_hook(desktop::Application& app) {
  append_startup_log("setup: resolving isolated storage");
  const std::filesystem::path folder = app.local_data_folder();
  const std::string& identifier = app.context().identifier;
  append_startup_log("setup: identifier=" + identifier + " directory=" + startup_log::debug_quoted(folder.string()));

  // Checked on the name alone, before anything is created on disk.
  resource_check::enforce_environment_isolation(identifier, folder);
  data_folders::create_folder_tree(folder);
  std::error_code ec;
  // Resolving needs an existing path, so it follows the creation. A correctly named link that
  // leads to a folder called `other` passes the first check and is refused by the second.
  const auto canonical = std::filesystem::canonical(folder, ec);
  if (ec) throw Failure(folder.string() + ": " + ec.message());
  resource_check::enforce_environment_isolation(identifier, canonical);
  // Only a folder that passed both checks is ours to make private.
  data_folders::ensure_private_folder(folder);

  append_startup_log("setup: storage validated; acquiring process lock");
  auto acquired = process_lock::acquire_process_lock(folder / std::string(lock_file_name));
  // Must come before any database is opened: the resets below would otherwise put back to pending
  // the rows the running instance is sending at that moment.
  if (acquired.outcome == process_lock::Outcome::held) end_second_instance();

  append_startup_log("setup: opening homologation SQLite and applying migrations");
  const auto legacy_path = folder / std::string(establishment_storage::database_file_name);
  sqlite::errors_as_failure([&] {
    auto legacy = local_store::open_local_store(legacy_path);
    offline_sales::reset_syncing_offline_sales(legacy);
    for (const auto& file : establishment_storage::list_establishment_databases(legacy_path)) {
      // The legacy file is already open above and has its own resets, so it is not opened a second
      // time if the listing includes it.
      if (file == legacy_path) continue;
      // Listed files are real files in real folders; opened without following links.
      auto db = local_store::open_local_store(file, true);
      offline_sales::reset_syncing_offline_sales(db);
      reset_syncing_pdv_operations(db);
    }
    reset_syncing_pdv_operations(legacy);
    append_startup_log("setup: SQLite ready; recovering queue complete");

    // Moving the lock into the state keeps it beyond this function; left in `acquired`, it would
    // end when the hook returns.
    auto state = desktop_state::make_desktop_state(legacy_path, std::move(acquired.lock));
    if (!app.manage(std::make_shared<desktop_state::DesktopState>(state))) {
      throw Failure("Estado do aplicativo já registrado");
    }
    // Loaded before the check is spawned, because that task may start running at once beside this
    // thread.
    update_start::load_update_entry_state(*state.session_state, folder);
    app.runtime().spawn([&app] { update_start::startup_update_check(app); });

    main_window::create_main_window(app);
    append_startup_log("setup: complete");
  });
}

}  // namespace vexul::setup_hook
