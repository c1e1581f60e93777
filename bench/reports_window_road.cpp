// The native half of bench/reports_window_bench.mjs: the data folder of a shop that an
// administrator opens the reports screen of in the real window. Not a Google Benchmark: it only
// writes the folder (a process of its own: building it is not measured).
//
//   reports_window_road FOLDER SALES
//     writes FOLDER/vexul.sqlite3: this computer bound to the store as "Caixa Frente", Ana (an
//     administrator with the reports rights) able to sign in offline as ana@loja.com with
//     "senha-da-ana", and a history of SALES sales (none for 0) spread evenly over the 365 days
//     before now, with 20,000 products and 2,000 customers.

#include "storage/establishment_storage.h"
#include "support/sqlite.h"

#include "app/window_store.h"
#include "reports_shop.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  using namespace vexul;
  if (argc != 3) {
    std::cerr << "usage: reports_window_road FOLDER SALES\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const int sales = std::atoi(argv[2]);
  std::filesystem::create_directories(folder);
  auto db = establishment_storage::open_establishment_database(folder / "vexul.sqlite3", window_store::store);
  const std::string terminal = window_store::prepare_signed_in_store(db, {"reports.read", "sales.read"});
  sqlite::Transaction transaction(db);
  const std::time_t now = std::time(nullptr);
  const double step = sales > 0 ? 365.0 * 86400.0 / sales : 0;
  bench::add_report_history(db, terminal, window_store::cashier, {.sales = sales}, [&](int s) {
    const std::time_t at = now - static_cast<std::time_t>(step * s);
    std::tm utc{};
    gmtime_r(&at, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
    return std::string(text);
  });
  transaction.commit();
  return 0;
}
