#pragma once

// The catalogue every search benchmark types into: a bound store with 50,000 confirmed products
// (one in ten with an administration document), an operator allowed to read sales, signed in;
// and the keystrokes typed into it, each prefix as the search box holds it after one more key.

#include "storage/establishment_storage.h"

#include "bench_shop.h"
#include "common/temp_dir.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vexul::bench {

inline constexpr int product_count = 50'000;

constexpr std::array<const char*, 30> common_words = {
    "Arroz",   "Feijão",   "Café",         "Açúcar",  "Leite",    "Óleo",     "Sabão",      "Macarrão",
    "Farinha", "Biscoito", "Refrigerante", "Suco",    "Água",     "Cerveja",  "Detergente", "Papel",
    "Sal",     "Molho",    "Chocolate",    "Queijo",  "Presunto", "Manteiga", "Iogurte",    "Pão",
    "Creme",   "Shampoo",  "Sabonete",     "Vinagre", "Tempero",  "Milho"};
constexpr std::array<const char*, 12> brands = {"Tio Zé",    "Boa Vista", "Camponesa", "Serra Azul",
                                                "Dona Ana",  "Ouro",      "Primavera", "Santa Fé",
                                                "Bom Preço", "Aurora",    "Vale",      "Estrela"};
constexpr std::array<const char*, 8> sizes = {"1 kg", "500 g", "2 L", "350 ml", "5 kg", "200 g", "1 L", "12 un"};
// Words a single product has.
constexpr std::array<const char*, 3> rare_words = {"Jabuticaba", "Pequi", "Canastra"};

// The name of the catalogue's product `n` (from 0), as it is built.
inline std::string product_name(int n) {
  std::string name = std::string(common_words[n % common_words.size()]) + " " + brands[(n / 30) % brands.size()] + " " +
                     sizes[(n / 360) % sizes.size()];
  if (n % 16'667 == 1) name += std::string(" ") + rare_words[static_cast<std::size_t>(n / 16'667)];
  return name;
}

// The keystrokes, each prefix as the search box holds it after one more key.
inline std::vector<std::string> keystrokes() {
  std::vector<std::string> out;
  for (const std::string word : {"arroz", "feijao", "jabuticaba", "pequi", "p01234", "7891234567"}) {
    for (std::size_t n = 1; n <= word.size(); ++n) out.push_back(word.substr(0, n));
  }
  return out;
}

// Every repetition types the whole sequence once, so each keystroke is measured as often as the
// others (an iteration count of the library's own choosing would stop after the first words).
inline std::int64_t keystroke_count() { return static_cast<std::int64_t>(keystrokes().size()); }

// Its store file lies in the program's data folder under `dir`, where the real application finds
// it when LOCALAPPDATA names `dir`.
struct Catalogue {
  testing::TempDir dir;
  std::filesystem::path legacy = data_folder_in(dir.path()) / "vexul.sqlite3";
  desktop_state::DesktopState state = desktop_state::make_desktop_state(legacy, nullptr);
  sqlite::Connection db;

  Catalogue() {
    db = establishment_storage::open_establishment_database(legacy, store);
    bind_terminal(db);
    mark_catalogue_pulled(db);
    sqlite::Transaction transaction(db);
    auto product = db.prepare(
        "INSERT INTO products(establishment_id,id,internal_code,barcode,name,unit,price_cents,cost_cents,"
        "stock_milliunits,status,version,updated_at,catalog_details_valid,storage_location,supplier_code) "
        "VALUES(?1,?2,?3,?4,?5,'un',?6,?7,10000,'active',1,'2026-01-01T00:00:00Z',1,?8,?9)");
    auto document = db.prepare("INSERT INTO product_admin_cache VALUES(?1,?2,1,?3)");
    for (int n = 0; n < product_count; ++n) {
      char id[37];
      std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
      char code[16];
      std::snprintf(code, sizeof code, "P%05d", n);
      char barcode[16];
      std::snprintf(barcode, sizeof barcode, "789%010d", n * 7919 % 1'000'000'000);
      const std::string name = product_name(n);
      const std::string location = "Corredor " + std::to_string(n % 40);
      const std::string supplier = "F-" + std::to_string(n % 900);
      product
          .bind_all(store, id, code, barcode, name, static_cast<std::int64_t>(100 + n % 9000),
                    static_cast<std::int64_t>(50 + n % 4000), location, supplier)
          .run();
      product.reset();
      if (n % 10 == 0) {
        const nlohmann::json admin = {{"supplier_code", supplier}, {"external_sku", "SKU-" + std::to_string(n)}};
        document.bind_all(store, id, admin.dump()).run();
        document.reset();
      }
    }
    add_operator(db, {{"sales.read", true}});
    transaction.commit();
    db.exec("ANALYZE");
    sign_in(state);
  }
};

inline Catalogue& catalogue() {
  static auto* shared = new Catalogue();  // built once for every benchmark of the run
  return *shared;
}

}  // namespace vexul::bench
