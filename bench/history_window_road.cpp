// The native half of bench/history_window_bench.mjs: the data folder of the shop in its second
// year (bench/history_shop.h) that the cashier sells in through the real windows. Not a Google
// Benchmark: it only writes the folder (a process of its own: making the store is not measured).
//
//   history_window_road FOLDER SALES
//     writes into FOLDER (the program's data folder, LOCALAPPDATA/br.com.vexul.desktop) a copy of
//     the kept store of SALES sales (made first when today's is missing; 0 for a shop without
//     sales), Ana's standing checked a minute ago, and the printer settings of a terminal that
//     does not print directly (80 mm): a receipt is laid out in the print window.

#include "printing/printer_settings.h"

#include "history_shop.h"

#include <cstdlib>
#include <exception>
#include <iostream>

int main(int argc, char** argv) {
  using namespace vexul;
  if (argc != 3) {
    std::cerr << "usage: history_window_road FOLDER SALES\n";
    return 2;
  }
  try {
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const auto legacy = folder / "vexul.sqlite3";
    const auto file = establishment_storage::resolve_establishment_database(legacy, bench::store);
    std::filesystem::create_directories(file.parent_path());
    bench::history_shop::copy_store(bench::history_shop::kept_store(std::atoi(argv[2])), file);
    auto db = establishment_storage::open_establishment_database(legacy, bench::store);
    db.prepare("UPDATE operational_policy_state SET checked_at=?1").bind_all(clock::unix_seconds_now() - 60).run();
    auto settings = printer_settings::default_printer_settings();
    settings.direct = false;
    settings.width_mm = 80;
    printer_settings::save_printer_settings(db, bench::store, settings);
  } catch (const std::exception& error) {
    std::cerr << "history_window_road: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
