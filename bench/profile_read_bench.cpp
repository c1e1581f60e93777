// The store-profile read the settings screen makes: `read_scope_documents` "profile" over a queue of
// 2,000 profile edits of mixed states (pending, sending, confirmed common events with their
// receipts, refused plain edits the history examines, errors), answered as compact JSON as the
// command answers it. A fifth of the edits are refusals, half of them settled by the remote base
// and a later accepted event. The floor is one schema load of the same file.
// bench-deps: vexul_profile vexul_storage vexul_access vexul_support

#include "profile/scope_documents.h"
#include "storage/establishment_storage.h"

#include "bench_main.h"
#include "bench_shop.h"
#include "common/temp_dir.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>

namespace {

using namespace vexul;
using nlohmann::json;

using bench::operator_id;
using bench::store;

// A multiple of ten, so the modulus choices below split evenly: 400 edits in each of the five
// states, and the 400 conflicts into 200 and 200.
constexpr int operations = 2'000;

// The buffer holds the 36 characters of a UUID and the terminating zero. The number is padded to
// twelve digits, so id(7) ends in 000000000007 and distinct numbers give distinct ids.
std::string id(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "0b000000-0000-4000-8000-%012d", n);
  return text;
}

// Name, complement and phone vary with n, so neighbouring edits differ in all three. Up to 2,000
// the phone does not wrap (n = 2000 gives 3333-3000), which keeps every profile distinct.
json profile(int n) {
  return {{"name", "LOJA DA ANA " + std::to_string(n % 7)},
          {"legal_name", "ANA COMÉRCIO DE ALIMENTOS LTDA"},
          {"tax_id", "12.345.678/0001-90"},
          {"state_registration", "123.456.789.012"},
          {"address", "RUA DAS FLORES"},
          {"addressNumber", "120"},
          {"complement", "SALA " + std::to_string(n % 13)},
          {"province", "BOA VISTA"},
          {"city", "Recife"},
          {"state", "PE"},
          {"postalCode", "50050-000"},
          {"phone", "(81) 3333-" + std::to_string(1000 + n % 9000)},
          {"email", "contato@loja-da-ana.com.br"},
          {"logo", ""}};
}

// Takes its argument by value, so the caller's document keeps its tax_id.
json without_tax_id(json document) {
  document.erase("tax_id");
  return document;
}

// Member order matters: the paths are built from `dir`, the connection from `legacy`, and the
// terminal from the connection. Destruction runs in reverse, so the connection goes before the
// directory. Each benchmark builds its own instance.
struct Shop {
  testing::TempDir dir;
  std::filesystem::path legacy = dir / "vexul.sqlite3";
  std::filesystem::path file = establishment_storage::resolve_establishment_database(legacy, store);
  sqlite::Connection db = establishment_storage::open_establishment_database(legacy, store);
  std::string terminal = bench::bind_terminal(db);
  local_session::LocalSession session{store, "Loja", operator_id, true, 1};

  Shop() {
    bench::mark_catalogue_pulled(db);
    sqlite::Transaction transaction(db);
    const json base = profile(0);
    // The stored remote revision, 900, is the one the accepted and conflict receipts below carry.
    db.prepare("INSERT INTO patch30_documents VALUES(?1,'profile_remote_base','store_profile',901,?2)")
        .bind_all(store, json{{"document", base}, {"remote_revision", 900}}.dump())
        .run();
    // Edit n expects revision n - 1, so the local profile after the last edit stands at revision
    // 2,000 with that edit's document.
    db.prepare("INSERT INTO ux_preferences VALUES(?1,'store_profile',?2,?3)")
        .bind_all(store, operations, profile(operations).dump())
        .run();
    auto insert = db.prepare(
        "INSERT INTO patch30_outbox(operation,establishment_id,operator_id,terminal_id,scope,document_key,intent,"
        "captured_at,state,server_receipt) VALUES(?1,?2,?3,?4,'profile','store_profile',?5,?6,?7,?8)");
    for (int n = 1; n <= operations; ++n) {
      const std::string operation = id(n);
      // Each edit is based on the document of the one before it, forming a chain. Left mutable
      // because some states below add or replace fields.
      json intent = {
          {"scope", "profile"}, {"operation", operation}, {"operator", operator_id},        {"terminal", terminal},
          {"expected", n - 1},  {"document", profile(n)}, {"base_document", profile(n - 1)}};
      // Unlike the intent, the event is based on the remote base and both its documents lack the
      // tax_id. Only confirmed and sending edits carry it.
      const json event = {{"key", "store_profile"},
                          {"operation", operation},
                          {"operator", operator_id},
                          {"terminal", terminal},
                          {"sync_contract", "store_profile_common_v1"},
                          {"expected_revision", 899},
                          {"document", without_tax_id(profile(n))},
                          {"base_document", without_tax_id(base)}};
      std::string state;
      // Stays empty for pending and sending edits, which have no answer yet.
      std::optional<std::string> receipt;
      switch (n % 5) {
        case 0: state = "pending"; break;
        case 1:
          state = "confirmed";
          intent["common_event"] = event;
          // Repeats the event's operation, operator and documents, and moves the revision from the
          // 899 the event expected to 900. The canonical document is the full base, tax_id
          // included.
          receipt = json{
              {"status", "accepted"},
              {"receipt_contract", "store_profile_common_v1"},
              {"establishment_id", store},
              {"operator", operator_id},
              {"operation", operation},
              {"source_document", event["document"]},
              {"base_document", event["base_document"]},
              {"base_revision", 899},
              {"previous_revision", 899},
              {"revision", 900},
              {"canonical_document",
               base}}.dump();
          break;
        case 2:
          // Half of them change only what the remote base already holds: settled.
          state = "conflict";
          if (n % 10 == 2) intent["document"] = base;
          // Puts every refused edit behind remote revision 900; with the chained value, edit 1502
          // would expect 1501.
          intent["expected"] = 800;
          receipt = json{{"status", "conflict"},
                         {"operation", operation},
                         {"code", "revision_conflict"},
                         {"remote_revision", 900},
                         {"fields", {"phone"}}}
                        .dump();
          break;
        case 3:
          state = "error";
          receipt = json{{"status", "error"}, {"operation", operation}, {"code", "server_error"}}.dump();
          break;
        default:
          state = "sending";
          intent["common_event"] = event;
          break;
      }
      // The statement is prepared once and reused; SQLite refuses new bindings on a statement that
      // has been stepped and not reset.
      insert.reset();
      // The capture time grows with n, so it follows the order of the chain.
      insert.bind_all(operation, store, operator_id, terminal, intent.dump(), 1'777'000'000 + n, state, receipt).run();
    }
    transaction.commit();
  }
};

// SQLite reads the schema when a statement first needs it, not on open, so the query is what
// forces the load. A new connection in each iteration keeps an already parsed schema from being
// reused.
void BM_SchemaLoad(benchmark::State& state) {
  Shop shop;
  for (auto _ : state) {
    auto db = sqlite::Connection::open(shop.file, SQLITE_OPEN_READONLY);
    benchmark::DoNotOptimize(sqlite::query_int64(db, "SELECT count(*) FROM sqlite_master"));
  }
}
BENCHMARK(BM_SchemaLoad)->Unit(benchmark::kMillisecond);

// Serialising the answer is inside the timing. The connection stays open across iterations, and
// the store is filled before the loop, untimed.
void BM_ProfileReadOver2000Edits(benchmark::State& state) {
  Shop shop;
  for (auto _ : state) {
    benchmark::DoNotOptimize(patch30::read_scope_documents(shop.db, shop.session, "profile").dump());
  }
}
BENCHMARK(BM_ProfileReadOver2000Edits)->Unit(benchmark::kMillisecond);

}  // namespace

VEXUL_BENCHMARK_MAIN("BM_SchemaLoad")
