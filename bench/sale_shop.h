#pragma once

// The shop every sale-commit benchmark sells in: a new store with five products and an open cash
// session, the same once that session holds 1,500 sales, the sale they commit (5 lines, 2
// payments), and the floor of a durable commit, one fsync.

#include "desktop_engine/pdv_bodies.h"
#include "engine/engine_frame.h"
#include "storage/establishment_storage.h"
#include "storage/local_store.h"
#include "support/uuid.h"

#include "bench_shop.h"
#include "common/temp_dir.h"

#include <fcntl.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexul::bench {

inline constexpr const char* session_id = "a1111111-1111-4111-8111-111111111111";

inline std::string product_id(int n) {
  return "0a00000" + std::to_string(n) + "-0000-4000-8000-00000000000" + std::to_string(n);
}

// A bound store with a pulled catalogue of five products, an open cash session, an operator allowed
// to sell, and that operator signed in; its file kept under `journal`, in the program's data folder
// under `dir` (where the real application finds it when LOCALAPPDATA names `dir`).
struct Shop {
  testing::TempDir dir;
  std::filesystem::path legacy = data_folder_in(dir.path()) / "vexul.sqlite3";
  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);
  std::filesystem::path file;
  local_store::Journal journal;

  explicit Shop(local_store::Journal journal) : journal(journal) {
    file = establishment_storage::resolve_establishment_database(legacy, store);
    auto db = local_store::open_local_store(file, true, {}, journal);
    const std::string terminal = bind_terminal(db);
    mark_catalogue_pulled(db);
    add_operator(db, {{"sales.write", true}, {"sales.edit", true}});
    for (int n = 1; n <= 5; ++n) {
      db.prepare(
            "INSERT INTO products(establishment_id,id,internal_code,name,unit,price_cents,stock_milliunits,status,"
            "version,updated_at,catalog_details_valid) VALUES(?1,?2,?3,?4,'un',?5,100000,'active',1,"
            "'2026-01-01T00:00:00.000Z',1)")
          .bind_all(store, product_id(n), "P" + std::to_string(n), "Produto " + std::to_string(n), 100 * n)
          .run();
    }
    const nlohmann::json session = {{"id", session_id},
                                    {"terminal_id", terminal},
                                    {"revision", 1},
                                    {"status", "open"},
                                    {"opened_at", "2026-05-01T09:00:00Z"},
                                    {"configuration_revision", 1}};
    db.prepare("INSERT INTO cash_sessions VALUES(?1,?2,?3,'open',1,?4,'')")
        .bind_all(store, session_id, terminal, session.dump())
        .run();
    db.prepare(
          "INSERT INTO cash_movements VALUES(?1,'0be00000-0000-4000-8000-000000000001',?2,"
          "'0be00000-0000-4000-8000-000000000001',?3,?4,'open','2026-05-01T09:00:00Z','Abertura','{\"cash\":10000}',"
          "NULL,0)")
        .bind_all(store, session_id, terminal, operator_id)
        .run();
    sign_in(state);
  }

  // A new sale: 5 lines of one to five units, paid part in cash (with change) and part by pix.
  static pdv_command::Command sale() {
    pdv_command::Command command;
    command.operation = uuid::new_v4();
    command.action = "sale";
    command.entity = command.operation;
    command.operator_ = operator_id;
    std::int64_t total = 0;
    for (int n = 1; n <= 5; ++n) {
      document::Item item;
      item.id = uuid::new_v4();
      item.product_id = product_id(n);
      item.quantity_milliunits = 1000 * n;
      item.unit_price_cents = 100 * n;
      total += 100 * n * n;
      command.document.items.push_back(item);
    }
    command.document.payments = {{"cash", 1000, 2000}, {"pix", total - 1000, total - 1000}};
    return command;
  }
};

// A shop made once per run by `make` and kept as one file (whatever the journal), which each
// repetition copies in place of its own. The copy is page for page, as the shop's selling left
// them: VACUUM INTO would pack every index page full, and then each insert of a random id splits
// its page and its neighbours until the pages are half full again: the first sales on such a copy
// write about twice the pages of a sale in a shop's own file, which is never vacuumed.
template <class Make>
void copy_kept_shop(Shop& shop, const char* name, Make make) {
  static testing::TempDir kept;
  const auto path = kept / name;
  if (!std::filesystem::exists(path)) {
    Shop made(local_store::store_journal);
    make(made);
    auto from = local_store::open_local_store(made.file, true, {}, made.journal);
    auto to = sqlite::Connection::open(path, sqlite::default_open_flags, 5000);
    sqlite3_backup* copy = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
    if (copy == nullptr || sqlite3_backup_step(copy, -1) != SQLITE_DONE) {
      sqlite3_backup_finish(copy);
      throw std::runtime_error("the kept shop could not be copied");
    }
    to.check(sqlite3_backup_finish(copy));
    to.exec("PRAGMA journal_mode = DELETE");
  }
  std::filesystem::copy_file(path, shop.file, std::filesystem::copy_options::overwrite_existing);
}

// The shop once 1,500 sales were committed in today's cash session: a busy counter's evening.
struct BusySessionShop : Shop {
  BusySessionShop() : Shop(local_store::store_journal) {
    copy_kept_shop(*this, "busy.sqlite3", [](Shop& shop) {
      for (int n = 0; n < 1500; ++n) {
        const auto command = Shop::sale();
        engine_frame::in_store(shop.state, store, {.permission = pdv_bodies::commit_permission(command.action)},
                               [&](engine_frame::Frame& frame) { return pdv_bodies::commit(frame, command); });
      }
    });
  }
};

// One 4 KiB write and its fsync, on a file of its own in a temporary folder: the floor of a
// durable commit.
class FsyncProbe {
 public:
  FsyncProbe() : fd_(::open((dir_ / "fsync.bin").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
  ~FsyncProbe() {
    if (fd_ >= 0) ::close(fd_);
  }
  FsyncProbe(const FsyncProbe&) = delete;
  FsyncProbe& operator=(const FsyncProbe&) = delete;

  // False when the write or the fsync failed.
  bool once() {
    return fd_ >= 0 && ::pwrite(fd_, block_.data(), block_.size(), 0) == static_cast<ssize_t>(block_.size()) &&
           ::fsync(fd_) == 0;
  }

  // The median of a few, in milliseconds; a negative time when one failed.
  double median_ms(int samples = 9) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> times;
    for (int n = 0; n < samples; ++n) {
      const auto started = Clock::now();
      if (!once()) return -1;
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  }

 private:
  testing::TempDir dir_;
  int fd_;
  std::string block_ = std::string(4096, 'x');
};

}  // namespace vexul::bench
