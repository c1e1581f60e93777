#include "desktop_engine/report_bodies.h"

#include "desktop_engine/sale_read_model.h"
#include "engine/engine_frame.h"
#include "printing/reports.h"
#include "support/json_writer.h"
#include "support/shop_calendar.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vexul::report_bodies {

using nlohmann::json;

namespace {

// The local sales an administrator excluded from sending.
std::unordered_set<std::string> excluded_sales(sqlite::Connection& db, std::string_view store) {
  auto rows = db.prepare("SELECT operation_id FROM local_sale_sync_control WHERE establishment_id=?1 AND excluded=1");
  rows.bind(1, store);
  std::unordered_set<std::string> ids;
  while (rows.step()) ids.insert(rows.column_text(0));
  return ids;
}

// The sales are read first, for their refusals come first; the rest of the report after them, so
// that the whole answer's room is known before the sales are written straight into it.
std::string report_snapshot(engine_frame::Frame& frame) {
  auto& db = frame.db();
  const std::string& store = frame.store();
  const sale_read_model::SaleViewsText sales(db, store);
  const auto excluded = excluded_sales(db, store);
  auto data = reports::collect_report_data(db, store);
  return reports::report_object(
      std::move(data), frame.session().store_name, sales.size_hint(),
      [&](json_writer::Writer& out) { sales.write(out, [&](const std::string& id) { return excluded.contains(id); }); },
      store);
}

// The days from `from` to `to`, both included.
int days_of(std::string_view from, std::string_view to) {
  const auto day = [](std::string_view text) {
    const auto number = [&](std::size_t at, std::size_t size) { return std::stoi(std::string(text.substr(at, size))); };
    return std::chrono::sys_days(std::chrono::year(number(0, 4)) / std::chrono::month(number(5, 2)) /
                                 std::chrono::day(number(8, 2)));
  };
  return static_cast<int>((day(to) - day(from)).count()) + 1;
}

// The texts a time of the period or of the one before it may be written with.
reports::TimeWindow window_of(const std::optional<std::string>& from, const std::optional<std::string>& to) {
  if ((from && !shop_calendar::is_calendar_day(*from)) || (to && !shop_calendar::is_calendar_day(*to))) {
    throw Failure("Data inválida");
  }
  reports::TimeWindow window{"", "99999"};  // "99999" is above any four-digit year
  if (from && to) {
    const int days = std::max(days_of(*from, *to), 1);
    window.from = shop_calendar::add_days(*from, -days - 1);
  }
  if (to) window.to = shop_calendar::add_days(*to, 3);
  return window;
}

std::string period_snapshot(engine_frame::Frame& frame, const reports::TimeWindow& window) {
  auto& db = frame.db();
  const std::string& store = frame.store();
  // The history's refusals come first, as in the whole snapshot.
  sale_read_model::check_sale_history(db, store);
  const auto excluded = excluded_sales(db, store);
  std::vector<std::string> named;
  auto data = reports::collect_period_data(db, store, window, named);
  const std::unordered_set<std::string_view> names(named.begin(), named.end());
  std::string sales;
  {
    json_writer::Writer out(sales);
    sale_read_model::write_listed_views(
        db, store,
        [&](std::string_view occurred_at, std::string_view id) {
          return window.holds(occurred_at) || names.contains(id);
        },
        [&](const std::string& id) { return excluded.contains(id); }, out);
  }
  return reports::report_object(
      std::move(data), frame.session().store_name, sales.size(), [&](json_writer::Writer& out) { out.raw(sales); },
      store);
}

// The checks of the reports' reads, then `read` inside one read transaction that is always rolled back.
std::string read_reports(const desktop_state::DesktopState& state, std::string_view store,
                         const std::function<std::string(engine_frame::Frame&)>& read) {
  return engine_frame::in_store(state, store, {.transaction = false}, [&](engine_frame::Frame& frame) {
    frame.require_permission("reports.read");
    if (!frame.session().admin) throw Failure("Relatórios gerenciais disponíveis somente ao administrador");
    // The connection's own page cache, not one that holds the whole shop: the pages a second pass
    // reads again come from the system's file cache at no measurable cost, while a cache of all
    // the pages read (over 100 MiB at 50,000 sales) came on top of the answer itself.
    // One snapshot for every value, and never a write: the transaction is always rolled back.
    sqlite::Transaction transaction(frame.db(), sqlite::Transaction::Mode::Deferred);
    std::optional<std::string> report;
    std::optional<std::string> refusal;
    try {
      report = read(frame);
    } catch (const Failure& refused) {
      refusal = refused.what();
    } catch (const sqlite::Error& error) {
      refusal = sqlite::database_error_text(error);
    }
    transaction.rollback();
    if (refusal) throw Failure(*refusal);
    return std::move(*report);
  });
}

}  // namespace

std::string reports_read(const desktop_state::DesktopState& state, std::string_view store) {
  return read_reports(state, store, report_snapshot);
}

std::string reports_period_read(const desktop_state::DesktopState& state, std::string_view store,
                                const std::optional<std::string>& from, const std::optional<std::string>& to) {
  return read_reports(state, store,
                      [&](engine_frame::Frame& frame) { return period_snapshot(frame, window_of(from, to)); });
}

}  // namespace vexul::report_bodies
