#pragma once

// What the real-window tests share: the store they sign in to, written straight into its file as
// the sync would leave it, and the readings of what the program logged and photographed.

#include "access/offline_access.h"
#include "access/terminal_queries.h"
#include "storage/establishment_storage.h"
#include "support/sqlite.h"

#include "common/subprocess.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include <unistd.h>

namespace vexul::window_store {

constexpr const char* store = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
constexpr const char* cashier = "11111111-1111-4111-8111-111111111111";

// The JSON of the last log line that carries `prefix` followed by JSON, or null; other lines of
// the same prefix ("... snapshot written") are passed over.
inline nlohmann::json logged(const std::string& log, const std::string& prefix) {
  std::istringstream in(log);
  nlohmann::json found = nullptr;
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(prefix);
    if (at == std::string::npos) continue;
    auto value = nlohmann::json::parse(line.substr(at + prefix.size()), nullptr, false);
    if (!value.is_discarded()) found = std::move(value);
  }
  return found;
}

// The path of an executable on PATH, if there is one.
inline std::optional<std::string> program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// The payments of the sale both PDV window tests ring up: R$ 28,20, R$ 10,00 by PIX and the rest
// in cash from R$ 20,00.
inline nlohmann::json misto_sale_payments() {
  return nlohmann::json::array({{{"amount_cents", 1820},
                                 {"change_cents", 180},
                                 {"confirmation", "manual_offline"},
                                 {"method", "cash"},
                                 {"tendered_cents", 2000}},
                                {{"amount_cents", 1000},
                                 {"change_cents", 0},
                                 {"confirmation", "manual_offline"},
                                 {"method", "pix"},
                                 {"tendered_cents", 1000}}});
}

// The program's data and roaming folders under `home`, and none of the probe settings a developer's
// shell may carry that this test does not set itself.
inline void aim_at_home(testing::ProcessOptions& options, const std::filesystem::path& home) {
  options.env["LOCALAPPDATA"] = home.string();
  options.env["XDG_CONFIG_HOME"] = (home / "roaming").string();
  options.env["VEXUL_TEST_SNAPSHOT"] = std::nullopt;
  options.env["VEXUL_TEST_STAY_OPEN"] = std::nullopt;
}

// The last line of a WebDriver client's output that begins a JSON object, parsed (a discarded
// value when none parses): the client's report.
inline nlohmann::json last_json_line(const std::string& out) {
  std::string last;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("{")) last = line;
  }
  return nlohmann::json::parse(last, nullptr, false);
}

// Runs the WebDriver client `script` (a file of ui/e2e) under node with `options`: its report,
// with its error output and the program's start-up log (`startup_log`), or an object whose
// `error` says why there is none.
inline nlohmann::json run_window_client(const std::string& script, const testing::ProcessOptions& options,
                                        const std::filesystem::path& startup_log) {
  const auto node = program("node");
  if (!node) return {{"error", "node missing"}};
  const auto result = testing::run_process(*node, {std::string(VEXUL_SOURCE_DIR) + "/ui/e2e/" + script}, options);
  const std::string log = testing::read_text_file(startup_log.string());
  if (result.timed_out) return {{"error", "timed out"}, {"out", result.out}, {"err", result.err}, {"log", log}};
  nlohmann::json report = last_json_line(result.out);
  if (!report.is_object()) return {{"error", "no report"}, {"out", result.out}, {"err", result.err}};
  report["stderr"] = result.err;
  report["log"] = log;
  return report;
}

// A PNG's width is the big-endian word at 16, its height the one at 20.
inline std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Runs one statement with its text values bound in order.
inline void run(sqlite::Connection& db, const std::string& sql, std::initializer_list<std::string> values) {
  auto statement = db.prepare(sql);
  int i = 0;
  for (const auto& value : values) statement.bind(++i, value);
  statement.run();
}

// This computer bound to the store as "Caixa Frente" with its catalogue pulled, and Ana, an
// administrator with `permissions` whose standing was checked a minute ago, able to sign in
// offline as ana@loja.com. Answers the terminal id.
inline std::string prepare_signed_in_store(sqlite::Connection& db, std::initializer_list<const char*> permissions) {
  const std::string terminal = terminal_queries::read_installation_id(db);
  run(db, "INSERT INTO terminal_bindings(establishment_id,terminal_id,name) VALUES(?1,?2,'Caixa Frente')",
      {store, terminal});
  run(db, "INSERT INTO catalog_state(establishment_id,last_completed_at) VALUES(?1,'2026-12-01T10:00:00.000Z')",
      {store});
  nlohmann::json granted = nlohmann::json::object();
  for (const char* key : permissions) granted[key] = true;
  const nlohmann::json user = {
      {"name", "Ana"}, {"login", "ana"}, {"role", "admin"}, {"active", true}, {"permissions", granted}};
  run(db, "INSERT INTO operational_records(establishment_id,kind,id,revision,document) VALUES(?1,'user',?2,1,?3)",
      {store, cashier, user.dump()});
  run(db, "INSERT INTO operational_policy_state VALUES(?1,?2,?3)",
      {store, cashier, std::to_string(static_cast<std::int64_t>(std::time(nullptr)) - 60)});
  offline_access::save_operator_offline_password(db, store, cashier, "ana@loja.com", "senha-da-ana");
  return terminal;
}

// This computer bound to `shop` as "Caixa Frente", its catalogue never pulled, and `operator_id`,
// whose standing was checked a minute ago, able to open a session with the terminal's local code;
// with its user record when one is given. Answers the terminal id.
inline std::string bind_with_local_code(sqlite::Connection& db, const std::string& shop, const std::string& operator_id,
                                        const std::string& local_code, const nlohmann::json& user = nullptr) {
  const std::string terminal = terminal_queries::read_installation_id(db);
  run(db, "INSERT INTO terminal_bindings(establishment_id,terminal_id,name) VALUES(?1,?2,'Caixa Frente')",
      {shop, terminal});
  run(db, "INSERT INTO catalog_state(establishment_id) VALUES(?1)", {shop});
  run(db, "INSERT INTO operational_policy_state VALUES(?1,?2,?3)",
      {shop, operator_id, std::to_string(static_cast<std::int64_t>(std::time(nullptr)) - 60)});
  if (!user.is_null()) {
    run(db, "INSERT INTO operational_records VALUES(?1,'user',?2,1,?3)", {shop, operator_id, user.dump()});
  }
  offline_access::save_establishment_offline_code(db, shop, operator_id, local_code);
  return terminal;
}

// The store of the sale-window tests: Ana signed in with the sales rights, two products as the
// catalogue pull leaves them (PARAFUSO SEXTAVADO, code P1, R$ 12,50; PORCA ZINCADA, code P2,
// R$ 3,20) and `till_session` open on this terminal with R$ 150,00 in the drawer.
constexpr const char* till_session = "a1111111-1111-4111-8111-111111111111";

inline void prepare_sale_store(const std::filesystem::path& file) {
  auto db = establishment_storage::open_establishment_database(file, store);
  const std::string terminal = prepare_signed_in_store(
      db, {"cash.manage", "sales.write", "sales.read", "sales.edit", "sales.cancel", "orders.manage"});
  run(db,
      "INSERT INTO products(establishment_id,id,internal_code,name,unit,price_cents,stock_milliunits,status,version,"
      "updated_at,storage_location,catalog_details_valid) VALUES(?1,'0a000001-0000-4000-8000-000000000001',"
      "'P1','PARAFUSO SEXTAVADO','un',1250,40000,'active',2,'2026-01-01T00:00:00.000Z','Corredor 1',1)",
      {store});
  run(db,
      "INSERT INTO products(establishment_id,id,internal_code,name,unit,price_cents,stock_milliunits,status,version,"
      "updated_at,storage_location,catalog_details_valid) VALUES(?1,'0a000002-0000-4000-8000-000000000002',"
      "'P2','PORCA ZINCADA','un',320,90000,'active',2,'2026-01-01T00:00:00.000Z','Corredor 2',1)",
      {store});
  const nlohmann::json document = {{"id", till_session},
                                   {"terminal_id", terminal},
                                   {"revision", 3},
                                   {"status", "open"},
                                   {"opened_at", "2026-05-01T11:00:00Z"},
                                   {"configuration_revision", 0}};
  run(db, "INSERT INTO cash_sessions VALUES(?1,?2,?3,'open',3,?4,'')",
      {store, till_session, terminal, document.dump()});
  run(db,
      "INSERT INTO cash_movements VALUES(?1,'0be00000-0000-4000-8000-000000000001',?2,"
      "'0be00000-0000-4000-8000-000000000001',?3,?4,'open','2026-05-01T11:00:00Z','Abertura','{\"cash\":15000}',"
      "NULL,0)",
      {store, till_session, terminal, cashier});
}

// A ticket of Ana on this terminal as the sync leaves it once the Central answered it with
// `answer` and one image `image` (a data address) named `image_name`.
inline void add_answered_ticket(sqlite::Connection& db, const std::string& terminal, const std::string& key,
                                const std::string& answer, const std::string& image_name, const std::string& image) {
  const nlohmann::json ticket = {
      {"subject", "Impressora"},
      {"description", "Não imprime o cupom"},
      {"kind", "technical"},
      {"priority", "high"},
      {"page", "Vendas"},
      {"attachments", nlohmann::json::array()},
      {"status", "in_progress"},
      {"state", "confirmed"},
      {"protocol", "VEXUL-" + key},
      {"operator", cashier},
      {"terminal", terminal},
      {"created_at", "2026-05-01T10:00:00Z"},
      {"responses",
       nlohmann::json::array({{{"text", answer},
                               {"date", "2026-05-01T11:00:00Z"},
                               {"attachments", nlohmann::json::array({{{"name", image_name}, {"data", image}}})}}})}};
  run(db,
      "INSERT INTO patch30_documents(establishment_id,scope,document_key,revision,document) "
      "VALUES(?1,'support',?2,1,?3)",
      {store, key, ticket.dump()});
}

// A stored head of `kind` ("sale", "order", "quote") with its commercial number.
inline void add_head(sqlite::Connection& db, const std::string& kind, const std::string& id, int number,
                     const std::string& document_json) {
  run(db, "INSERT INTO pdv_heads VALUES(?1,?2,?3,1,?4)", {store, kind, id, document_json});
  run(db, "INSERT INTO commercial_numbers VALUES(?1,?2,?3,?4)", {store, kind, id, std::to_string(number)});
}

}  // namespace vexul::window_store
