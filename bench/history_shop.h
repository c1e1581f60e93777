#pragma once

// The shop in its second year: a store of `n` sales (100,000 unless told) for the benchmarks of the
// reads that walk the history. Today's sales (`day_sales` of them, or all `n` when fewer) are
// committed through the real sale body, one by one at times spread over the day, in the open cash
// session: 1 to 20 lines of a catalogue of 2,000 products, paid in cash (with change), by PIX, by
// debit or credit card or part cash part PIX or card, a customer on some, and some of them
// cancelled afterwards by an administrator. Those rows are then copied, in one transaction, into
// each earlier day (one closed cash session a day, about two years of days), every id of the day
// and every date written anew in each table a sale writes (heads, lines, payments, stock, queues,
// log, cash movements and their context), synced by now as the cloud's answer leaves them (stock
// receipts, commercial numbers); and 20,000 of those days' card payments settled. A table the
// sale writes that the copy does not know ends the build, so the copies stay true to a real sale.
//
// The store is made once per day, size, schema step and `version` (today's sales must be today's) and kept
// under build/test/bench-stores (VEXUL_BENCH_STORES names another folder); each benchmark opens a
// copy of its own, made with SQLite's backup, page for page.
//
// The store is the one the real-window tests sign in to: this computer bound as "Caixa Frente",
// Ana an administrator with every sale and report right, able to sign in offline as ana@loja.com
// with "senha-da-ana"; beside the catalogue, the five products of bench::Shop::sale().

#include "desktop_engine/pdv_bodies.h"
#include "engine/desktop_state.h"
#include "engine/engine_frame.h"
#include "platform/clock.h"
#include "storage/establishment_storage.h"
#include "storage/schema_steps.h"
#include "support/sqlite.h"

#include "app/window_store.h"
#include "bench_shop.h"
#include "common/temp_dir.h"
#include "sale_shop.h"

#include <sqlite3.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vexul::bench::history_shop {

// Made anew when what the store holds changes, or how its pages hold it.
inline constexpr int version = 2;
inline constexpr int default_sales = 100'000;
// Today's sales, committed through the real body; the earlier days are copies of them: 100,000
// sales make 729 days, about two years.
inline constexpr int day_sales = 137;
inline constexpr int catalogue_products = 2'000;
inline constexpr int customers = 500;
inline constexpr int card_settlements = 20'000;

// The first eight digits of every id of today's sales, their lines, cancellations, cash session and
// movements: a copy writes its own day's digits in their place, wherever the id is written.
inline constexpr const char* today_digits = "b0000000";
inline constexpr const char* open_session = "b0000000-0000-4000-8000-001000000000";
inline constexpr const char* opening_movement = "b0000000-0000-4000-8000-001000000001";

inline std::string sale_id(int n) { return uuid(today_digits, n); }

// The first eight digits of the ids of the copy `d` days before today, and of the ids its body made
// at random: a multiplicative hash of `d`, one to one over the days, never today's digits. A shop's
// own ids are random UUIDs spread over the whole key space, and so are a day's here; digits that
// grew with the day would pack every id of the history into one end of each index, with full
// pages at its edges where each new sale's random id then lands, splitting them.
inline constexpr std::uint64_t day_hash = 2654435761U;
inline constexpr std::uint64_t fresh_hash = 2246822519U;
inline std::string day_digits(int d, std::uint64_t hash = day_hash) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08llx",
                static_cast<unsigned long long>((static_cast<std::uint64_t>(d) * hash) % 4294967296ULL));
  return digits;
}
inline std::string day_digits_sql(std::uint64_t hash) {
  return "printf('%08x',(d*" + std::to_string(hash) + ")%4294967296)";
}
// Today's sale `s` as copied `d` days before (0: today's own).
inline std::string sale_of_day(int d, int s) { return d == 0 ? sale_id(s) : day_digits(d) + sale_id(s).substr(8); }
inline std::string line_id(int sale, int line) { return uuid(today_digits, 1'000'000 + sale * 100 + line); }
inline std::string cancellation_id(int sale) { return uuid(today_digits, 500'000'000 + sale); }

// The words of the catalogue's names: "PARAFUSO SEXTAVADO 0017".
inline std::string catalogue_name(int p) {
  static const char* first[] = {"PARAFUSO", "PORCA",  "ARRUELA", "CABO",   "LAMPADA",  "TOMADA", "FITA",
                                "TINTA",    "PINCEL", "CANO",    "JOELHO", "REGISTRO", "BROCA",  "LIXA"};
  static const char* second[] = {"SEXTAVADO", "ZINCADA", "INOX", "FLEXIVEL", "LED", "BRANCA", "ISOLANTE"};
  char number[8];
  std::snprintf(number, sizeof number, "%04d", p);
  return std::string(first[p % 14]) + " " + second[(p / 14) % 7] + " " + number;
}
inline std::string catalogue_id(int p) { return uuid("9d000000", p); }
inline std::int64_t catalogue_price(int p) { return 150 + (p * 37) % 9850; }
inline std::string customer_id(int c) { return uuid("c0000000", c); }

// A small deterministic generator: the same store every time it is made.
struct Draw {
  std::uint64_t state;
  explicit Draw(std::uint64_t seed) : state(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
  std::uint64_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

// Today's sale `s` (from 1): most have a few lines, a few up to 20; two in five in cash, a quarter
// by PIX, over a quarter by card, the rest part cash part PIX or card; three in ten name a customer.
inline pdv_command::Command day_sale(int s) {
  Draw draw(static_cast<std::uint64_t>(s));
  pdv_command::Command command;
  command.operation = sale_id(s);
  command.action = "sale";
  command.entity = command.operation;
  command.operator_ = operator_id;
  // 1 to 20 lines: over half of the sales 1 or 2, about one in six 10 or more.
  const double u = static_cast<double>(draw.below(1'000'000)) / 1'000'000.0;
  const int lines = std::min(20, 1 + static_cast<int>(20.0 * u * u * u * u));
  std::int64_t total = 0;
  std::vector<int> taken;
  for (int l = 1; l <= lines; ++l) {
    int p = 1 + draw.below(catalogue_products);
    while (std::find(taken.begin(), taken.end(), p) != taken.end()) p = 1 + p % catalogue_products;
    taken.push_back(p);
    document::Item item;
    item.id = line_id(s, l);
    item.product_id = catalogue_id(p);
    item.quantity_milliunits = 1000 * (1 + draw.below(3));
    item.unit_price_cents = catalogue_price(p);
    item.name = catalogue_name(p);
    item.code = "C" + std::to_string(p);
    item.unit = "un";
    total += item.quantity_milliunits / 1000 * item.unit_price_cents;
    command.document.items.push_back(std::move(item));
  }
  const int kind = draw.below(100);
  auto& payments = command.document.payments;
  const auto rounded_up = [](std::int64_t cents) { return (cents + 999) / 1000 * 1000; };
  if (kind < 40) {
    payments = {{"cash", total, rounded_up(total)}};
  } else if (kind < 65) {
    payments = {{"pix", total, total}};
  } else if (kind < 80) {
    payments = {{"debit", total, total}};
  } else if (kind < 92 || total < 200) {
    payments = {{"credit", total, total}};
  } else {
    const std::int64_t cash = total / 2;
    const char* rest = kind < 95 ? "pix" : kind < 98 ? "debit" : "credit";
    payments = {{"cash", cash, rounded_up(cash)}, {rest, total - cash, total - cash}};
  }
  if (draw.below(10) < 3) {
    const int c = 1 + draw.below(customers);
    command.document.customer_id = customer_id(c);
    command.document.customer = "CLIENTE " + std::to_string(c);
  }
  return command;
}

// Whether today's sale `s` is cancelled, and after which later sale: one in 45.
inline bool cancelled(int s) { return s % 45 == 20; }

// The administrator cancelling today's sale `s` whose head is `head`.
inline pdv_command::Command cancellation(int s, const cloud_rows::Head& head) {
  pdv_command::Command command;
  command.operation = cancellation_id(s);
  command.action = "cancel";
  command.entity = sale_id(s);
  command.expected_revision = head.revision;
  command.operator_ = operator_id;
  command.document = head.document;
  command.reason = "Cliente desistiu da compra";
  return command;
}

// The rows of every table, by name.
inline std::map<std::string, std::int64_t> table_rows(sqlite::Connection& db) {
  std::vector<std::string> tables;
  auto list = db.prepare("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
  while (list.step()) tables.push_back(list.column_text(0));
  std::map<std::string, std::int64_t> rows;
  for (const auto& table : tables)
    rows[table] = sqlite::query_int64(db, "SELECT count(*) FROM \"" + table + "\"").value_or(0);
  return rows;
}

// Today's date (UTC) and the second of it each of today's `count` sales is made at: 08:00 to 18:00
// in Brasília, or spread up to now when the day has not gone that far.
struct Day {
  std::string date;
  std::int64_t start;
  std::int64_t step;
};
inline Day today(int count) {
  const std::int64_t now = clock::unix_seconds_now();
  const std::int64_t midnight = now - now % 86400;
  std::int64_t first = midnight + 11 * 3600;
  std::int64_t last = std::min(midnight + 21 * 3600, now - 60);
  if (first >= last) first = midnight;
  if (last < first) last = first;
  char date[16];
  const std::time_t at = static_cast<std::time_t>(midnight);
  std::tm utc{};
  gmtime_r(&at, &utc);
  std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
  return {date, first, count > 1 ? (last - first) / (count - 1) : 0};
}

// One table a sale writes, copied into every earlier day. `sale` names the column that ties a row
// to one of today's sales (empty: the day's own rows, the session and its opening); `fresh` the
// columns of ids the body made at random, given the day's digits too; `set` columns written anew.
struct Copy {
  const char* table;
  const char* sale;
  std::vector<std::string> fresh;
  std::vector<std::pair<std::string, std::string>> set;
};

inline std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Copies today's sales into the `days` days before `day` (`last` of them on the earliest, which
// is partial when the total asks so), every id of the day and every date moved; then marks them
// as the cloud's answer leaves them.
inline void copy_into_earlier_days(sqlite::Connection& db, const Day& day, int days, int last) {
  // The day's digits and date of copy `d` (1: yesterday).
  const std::string digits = day_digits_sql(day_hash);
  const std::string date = "date(" + quoted(day.date) + ",printf('-%d days',d))";
  const auto moved = [&](const std::string& column) {
    return "CASE WHEN typeof(" + column + ")='text' THEN replace(replace(" + column + "," +
           quoted(std::string(today_digits) + "-") + "," + digits + "||'-')," + quoted(day.date) + "," + date +
           ") ELSE " + column + " END";
  };
  const std::vector<Copy> copies = {
      {"cash_sessions",
       "",
       {},
       {{"status", "'closed'"},
        {"document", "replace(" + moved("document") + ",'\"status\":\"open\"','\"status\":\"closed\"')"}}},
      {"cash_movements", "sale_id", {}, {}},
      {"cash_financial_context", "sale_id", {}, {}},
      {"local_sales",
       "id",
       {},
       {{"status", "'synced'"},
        {"synced_at", "strftime('%Y-%m-%dT%H:%M:%fZ'," + moved("created_at") + ",'+90 seconds')"}}},
      {"local_sale_items", "sale_id", {"id"}, {}},
      {"local_payments", "sale_id", {"id"}, {}},
      {"local_stock_movements", "sale_id", {}, {}},
      {"local_sale_outbox", "operation_id", {}, {{"state", "'synced'"}, {"attempts", "1"}}},
      {"pdv_operations", "entity_id", {}, {{"state", "'synced'"}, {"attempts", "1"}}},
      {"pdv_heads", "entity_id", {}, {}},
      {"pdv_stock_movements", "operation_id", {}, {}},
  };
  for (const auto& copy : copies) {
    std::vector<std::string> columns;
    auto info = db.prepare(std::string("SELECT name FROM pragma_table_info('") + copy.table + "') ORDER BY cid");
    while (info.step()) columns.push_back(info.column_text(0));
    if (columns.empty()) continue;
    std::string list;
    std::string values;
    for (const auto& column : columns) {
      list += (list.empty() ? "" : ",") + column;
      values += values.empty() ? "" : ",";
      const auto set = std::find_if(copy.set.begin(), copy.set.end(), [&](const auto& s) { return s.first == column; });
      if (set != copy.set.end()) {
        values += set->second;
      } else if (std::find(copy.fresh.begin(), copy.fresh.end(), column) != copy.fresh.end()) {
        values += day_digits_sql(fresh_hash) + "||substr(" + column + ",9)";
      } else {
        values += moved(column);
      }
    }
    // The earliest day holds only the first `last` of today's sales.
    std::string kept = "d<" + std::to_string(days);
    if (*copy.sale) {
      const std::string column = std::string(copy.table) + "." + copy.sale;
      kept += " OR " + column + " IS NULL OR (SELECT ordinal FROM temp.day_sale WHERE made=" + column +
              ")<=" + std::to_string(last);
    } else {
      kept = "1";
    }
    const auto started = std::chrono::steady_clock::now();
    db.exec("WITH RECURSIVE days(d) AS (SELECT 1 UNION ALL SELECT d+1 FROM days WHERE d<" + std::to_string(days) +
            ") INSERT INTO " + copy.table + "(" + list + ") SELECT " + values + " FROM days," + copy.table +
            " WHERE (" + kept + ")");
    std::fprintf(stderr, "  %s copied in %.1f s\n", copy.table,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  // The cloud's answer: the sales' sync rows (made by the queue's trigger) synced, the stock
  // receipts of their movements, and their commercial numbers in the order they were made.
  const std::string copied = std::string("NOT LIKE '") + today_digits + "-%'";
  db.exec("UPDATE local_sale_sync_control SET display_state='synced',receipt_sale_id=operation_id WHERE operation_id " +
          copied);
  db.exec(
      "INSERT OR IGNORE INTO local_stock_receipts(establishment_id,operation_id,product_id,applied_version,"
      "delta_milliunits) SELECT establishment_id,sale_id,product_id,1,delta_milliunits FROM local_stock_movements "
      "WHERE sale_id " +
      copied);
  db.exec(
      "INSERT INTO commercial_numbers(establishment_id,entity_kind,entity_id,number) SELECT establishment_id,'sale',"
      "id,row_number() OVER (ORDER BY created_at,id) FROM local_sales WHERE id " +
      copied);
}

// 20,000 card payments of the earliest days settled, as the card-fee screen records them: the bank's
// deposit the next day (debit) or 30 days on (credit), a fee of 2 % or 4 %, the intent sent.
inline void settle_card_payments(sqlite::Connection& db) {
  const std::string copied = std::string("NOT LIKE '") + today_digits + "-%'";
  db.prepare(
        "INSERT INTO card_settlements SELECT p.establishment_id,'e'||substr(p.id,2),p.sale_id,s.cash_session_id,"
        "s.terminal_id,p.method,p.amount_cents,p.amount_cents-p.amount_cents*(CASE p.method WHEN 'debit' THEN 2 ELSE 4 "
        "END)/100,p.amount_cents*(CASE p.method WHEN 'debit' THEN 2 ELSE 4 END)/100,date(s.created_at,CASE p.method "
        "WHEN 'debit' THEN '+1 day' ELSE '+30 days' END),'Extrato '||substr(p.id,1,8),strftime('%Y-%m-%dT%H:%M:%fZ',"
        "s.created_at,'+31 days'),s.operator_id,s.terminal_id FROM local_payments p JOIN local_sales s ON "
        "s.establishment_id=p.establishment_id AND s.id=p.sale_id WHERE p.method IN('debit','credit') AND s.id " +
        copied +
        " AND s.cash_session_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM pdv_heads h WHERE "
        "h.establishment_id=s.establishment_id AND h.entity_kind='sale' AND h.entity_id=s.id AND h.document LIKE "
        "'%\"status\":\"cancelled\"%') ORDER BY s.created_at LIMIT ?1")
      .bind_all(card_settlements)
      .run();
  db.exec(
      "INSERT INTO card_fee_expenses SELECT establishment_id,id,fee_cents,'Taxas de Maquininha' FROM card_settlements "
      "WHERE fee_cents>0");
  db.exec(
      "INSERT INTO card_settlement_outbox(operation,establishment_id,intent,captured_at,state) SELECT id,"
      "establishment_id,json_object('command',json_object('provider','Stone','sale',source_sale,'method',method,"
      "'gross_cents',gross_cents,'net_cents',net_cents,'received_on',received_on,'reference',reference)),"
      "captured_at,'confirmed' FROM card_settlements");
}

// Makes the store of `n` sales at `path`.
inline void make_store(const std::filesystem::path& path, int n) {
  testing::TempDir work;
  const auto legacy = data_folder_in(work.path()) / "vexul.sqlite3";
  const auto file = establishment_storage::resolve_establishment_database(legacy, store);
  const int today_count = std::min(n, day_sales);
  const Day day = today(today_count);
  {
    auto db = establishment_storage::open_establishment_database(legacy, store);
    // Writes in a transaction of its own.
    const std::string terminal = window_store::prepare_signed_in_store(
        db, {"cash.manage", "sales.write", "sales.read", "sales.edit", "sales.cancel", "orders.manage", "reports.read",
             "customers.manage"});
    sqlite::Transaction transaction(db);
    auto product = db.prepare(
        "INSERT INTO products(establishment_id,id,internal_code,name,unit,price_cents,stock_milliunits,status,"
        "version,updated_at,cost_cents,catalog_details_valid,storage_location) "
        "VALUES(?1,?2,?3,?4,'un',?5,10000000,'active',1,'2026-01-01T00:00:00.000Z',?6,1,?7)");
    for (int p = 1; p <= catalogue_products; ++p) {
      product.reset();
      product
          .bind_all(store, catalogue_id(p), "C" + std::to_string(p), catalogue_name(p), catalogue_price(p),
                    catalogue_price(p) * 6 / 10, "Corredor " + std::to_string(1 + p % 30))
          .run();
    }
    for (int p = 1; p <= 5; ++p) {
      product.reset();
      product
          .bind_all(store, product_id(p), "P" + std::to_string(p), "Produto " + std::to_string(p), 100 * p, 60 * p, "")
          .run();
    }
    auto customer = db.prepare(
        "INSERT INTO ux_customers(establishment_id,id,name,phone,active,revision,document) "
        "VALUES(?1,?2,?3,?4,1,1,'{}')");
    for (int c = 1; c <= customers; ++c) {
      char phone[16];
      std::snprintf(phone, sizeof phone, "119%08d", 10'000'000 + c);
      customer.reset();
      customer.bind_all(store, customer_id(c), "CLIENTE " + std::to_string(c), phone).run();
    }
    const std::string opened_at = day.date + "T10:30:00Z";
    const nlohmann::json session = {{"id", open_session}, {"terminal_id", terminal}, {"revision", 1},
                                    {"status", "open"},   {"opened_at", opened_at},  {"configuration_revision", 0}};
    db.prepare("INSERT INTO cash_sessions VALUES(?1,?2,?3,'open',1,?4,'')")
        .bind_all(store, open_session, terminal, session.dump())
        .run();
    db.prepare("INSERT INTO cash_movements VALUES(?1,?2,?3,?2,?4,?5,'open',?6,'Abertura','{\"cash\":20000}',NULL,0)")
        .bind_all(store, opening_movement, open_session, terminal, operator_id, opened_at)
        .run();
    transaction.commit();
  }

  auto state = desktop_state::make_desktop_state(legacy, nullptr);
  sign_in(state, /*admin=*/true);
  std::map<std::string, std::int64_t> before;
  {
    auto db = establishment_storage::open_establishment_database(legacy, store);
    // Ana's standing checked before the first of today's sales, which the clock is set back to.
    db.prepare("UPDATE operational_policy_state SET checked_at=?1").bind_all(day.start - 60).run();
    before = table_rows(db);
  }
  {
    std::int64_t second = day.start;
    clock::FixedTime time(second);
    std::vector<std::pair<int, int>> pending_cancellations;  // (sale, cancelled after this sale)
    const auto in_store = [&](const pdv_command::Command& command) {
      return engine_frame::in_store(state, store, {.permission = pdv_bodies::commit_permission(command.action)},
                                    [&](engine_frame::Frame& frame) { return pdv_bodies::commit(frame, command); });
    };
    for (int s = 1; s <= today_count; ++s) {
      time.set(day.start + day.step * (s - 1));
      const auto head = in_store(day_sale(s));
      if (cancelled(s) && s + 2 <= today_count) pending_cancellations.emplace_back(s, s + 2);
      for (auto it = pending_cancellations.begin(); it != pending_cancellations.end();) {
        if (it->second != s) {
          ++it;
          continue;
        }
        const auto current = engine_frame::in_store(
            state, store, {.permission = "sales.read"},
            [&](engine_frame::Frame& frame) { return pdv_bodies::head(frame, "sale", sale_id(it->first)); });
        in_store(cancellation(it->first, current));
        it = pending_cancellations.erase(it);
      }
      (void)head;
    }
  }

  auto db = establishment_storage::open_establishment_database(legacy, store);
  const auto after_today = table_rows(db);
  sqlite::Transaction transaction(db, sqlite::Transaction::Mode::Immediate);
  const int earlier = n - today_count;
  if (earlier > 0) {
    db.exec("CREATE TEMP TABLE day_sale(made TEXT PRIMARY KEY, ordinal INTEGER NOT NULL)");
    auto ordinal = db.prepare("INSERT INTO temp.day_sale VALUES(?1,?2)");
    for (int s = 1; s <= today_count; ++s) {
      for (const auto& id : {sale_id(s), cancellation_id(s)}) {
        ordinal.reset();
        ordinal.bind_all(id, s).run();
      }
    }
    const int days = (earlier + today_count - 1) / today_count;
    copy_into_earlier_days(db, day, days, earlier - (days - 1) * today_count);
    settle_card_payments(db);
  }
  const auto after_copies = table_rows(db);
  // Every table today's sales wrote grew with the copies too (the copy, or a trigger of its rows).
  for (const auto& [table, rows] : after_today) {
    const auto was = before.find(table);
    const bool written = rows > (was == before.end() ? 0 : was->second);
    if (written && earlier > 0 && after_copies.at(table) <= rows) {
      throw std::runtime_error("the history shop does not copy the table " + table + " that a sale writes");
    }
  }
  transaction.commit();
  if (sqlite::query_int64(db, "SELECT count(*) FROM local_sales").value_or(-1) != n) {
    throw std::runtime_error("the history shop holds another number of sales than " + std::to_string(n));
  }

  // Kept page for page (see bench::copy_kept_shop), under a name of its own until it is whole.
  const auto part = path.string() + ".part-" + std::to_string(::getpid());
  {
    auto to = sqlite::Connection::open(part, sqlite::default_open_flags, 5000);
    sqlite3_backup* copy = sqlite3_backup_init(to.handle(), "main", db.handle(), "main");
    if (copy == nullptr || sqlite3_backup_step(copy, -1) != SQLITE_DONE) {
      sqlite3_backup_finish(copy);
      throw std::runtime_error("the history shop could not be kept");
    }
    to.check(sqlite3_backup_finish(copy));
    to.exec("PRAGMA journal_mode = DELETE");
  }
  std::filesystem::rename(part, path);
}

// Where the kept stores live: VEXUL_BENCH_STORES, else build/test/bench-stores beside the folder of
// the running benchmark (build/test/bench).
inline std::filesystem::path stores_folder() {
  if (const char* named = std::getenv("VEXUL_BENCH_STORES"); named && *named) return named;
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bench-stores";
}

// The kept store of `n` sales, made now when today's is missing (the others of the same size go).
inline std::filesystem::path kept_store(int n = default_sales) {
  const auto folder = stores_folder();
  std::filesystem::create_directories(folder);
  // A store of another schema (a new step on a branch) is made anew, not migrated from the kept one.
  const std::string prefix = "history-v" + std::to_string(version) + "-s" +
                             std::to_string(schema_steps::current_version) + "-" + std::to_string(n) + "-";
  const auto path = folder / (prefix + today(1).date + ".sqlite3");
  if (std::filesystem::exists(path)) return path;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    // Today's or older, this schema's or another's: one kept store per size.
    const bool same_size =
        name.starts_with("history-") && name.find("-" + std::to_string(n) + "-") != std::string::npos;
    if (same_size && entry.path() != path && name.find(".part-") == std::string::npos) {
      std::filesystem::remove(entry.path());
    }
  }
  const auto started = std::chrono::steady_clock::now();
  make_store(path, n);
  std::fprintf(stderr, "history shop of %d sales made in %.1f s: %s\n", n,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), path.c_str());
  return path;
}

// Copies the kept store at `from` to `to` through SQLite's backup, page for page.
inline void copy_store(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto source = sqlite::Connection::open(from, SQLITE_OPEN_READONLY, 5000);
  auto target = sqlite::Connection::open(to, sqlite::default_open_flags, 5000);
  sqlite3_backup* copy = sqlite3_backup_init(target.handle(), "main", source.handle(), "main");
  if (copy == nullptr || sqlite3_backup_step(copy, -1) != SQLITE_DONE) {
    sqlite3_backup_finish(copy);
    throw std::runtime_error("the history shop could not be copied");
  }
  target.check(sqlite3_backup_finish(copy));
}

// A copy of the kept store of `n` sales in the program's data folder under `dir` (LOCALAPPDATA for
// the real program), Ana's standing checked just now, and `state`, the desktop state on it with Ana
// signed in (offline), as bench::Shop has them.
struct Shop {
  testing::TempDir dir;
  std::filesystem::path legacy = data_folder_in(dir.path()) / "vexul.sqlite3";
  std::filesystem::path file = establishment_storage::resolve_establishment_database(legacy, store);
  int sales;
  desktop_state::DesktopState state;

  explicit Shop(int n)
      : sales(n), state((copy_store(kept_store(n), file), desktop_state::make_desktop_state(legacy, nullptr))) {
    {
      auto db = establishment_storage::open_establishment_database(legacy, store);
      db.prepare("UPDATE operational_policy_state SET checked_at=?1").bind_all(clock::unix_seconds_now() - 60).run();
    }
    sign_in(state, /*admin=*/true);
  }
};

inline std::unique_ptr<Shop> open(int n = default_sales) { return std::make_unique<Shop>(n); }

// The size of the store the benchmarks open: VEXUL_HISTORY_SALES, or default_sales without it.
inline int named_sales() {
  const char* named = std::getenv("VEXUL_HISTORY_SALES");
  return named && *named ? std::atoi(named) : default_sales;
}

// The store of that size, opened once a process for all its benchmarks.
inline Shop& shared() {
  static auto made = open(named_sales());
  return *made;
}

// One plain pass over the sales of `db` and their lines (ids, totals, dates, products, quantities,
// prices): the least any read of the whole history costs, the floor of its benchmarks. Answers a
// sum of what it read, so that nothing is left unread.
inline std::int64_t plain_pass(sqlite::Connection& db) {
  auto rows = db.prepare(
      "SELECT s.id,s.total_cents,s.created_at,i.product_id,i.quantity_milliunits,i.unit_price_cents FROM local_sales "
      "s JOIN local_sale_items i ON i.establishment_id=s.establishment_id AND i.sale_id=s.id WHERE "
      "s.establishment_id=?1");
  rows.bind(1, store);
  std::int64_t sum = 0;
  while (rows.step()) {
    sum +=
        rows.column_int64(1) + rows.column_int64(4) + rows.column_int64(5) +
        static_cast<std::int64_t>(rows.column_text(0).size() + rows.column_text(2).size() + rows.column_text(3).size());
  }
  return sum;
}

// The same pass on the store at `file`: the median of `samples`, in milliseconds, after one that
// brings the file into memory.
inline double plain_pass_ms(const std::filesystem::path& file, int samples = 7) {
  auto db = sqlite::Connection::open(file, SQLITE_OPEN_READONLY, 5000);
  plain_pass(db);
  std::vector<double> times;
  for (int n = 0; n < samples; ++n) {
    const auto started = std::chrono::steady_clock::now();
    volatile std::int64_t sum = plain_pass(db);
    (void)sum;
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace vexul::bench::history_shop
