#include "desktop_engine/sale_screen_bodies.h"

#include "catalog/stock_figures.h"
#include "desktop_engine/sale_read_model.h"
#include "documents/document.h"
#include "pdv/local_sale_status.h"
#include "pdv_store/pdv_heads.h"
#include "support/failure.h"
#include "support/shop_calendar.h"
#include "support/single_row.h"
#include "support/text_keys.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace vexul::sale_screen_bodies {

using nlohmann::json;

namespace {

// The history lists this terminal's local sales that have their sync control, and every sale head
// of the store; a local sale with a head shows once, with the head's status and total but its own
// time. The reads below take the same two sources, narrowed through indexes.
#define VEXUL_LISTED_LOCAL_SALE                                                                               \
  "local_sales s JOIN local_sale_sync_control c ON c.establishment_id=s.establishment_id AND c.operation_id=" \
  "s.id"

// A head's time as the index on the sale heads holds it (every_open_tables.cpp).
#define VEXUL_HEAD_TIME "(CASE WHEN json_valid(h.document) THEN json_extract(h.document,'$.occurred_at') END)"

// The listed local sales created in [?3, ?4) (as text), with the head over each, if any: the
// status index narrows them by time.
constexpr std::string_view local_sales_in_window_sql =
    "SELECT s.created_at,s.total_cents,h.document,s.id FROM " VEXUL_LISTED_LOCAL_SALE
    " LEFT JOIN pdv_heads h ON h.establishment_id=s.establishment_id AND h.entity_kind='sale' AND h.entity_id=s.id "
    "WHERE s.establishment_id=?1 AND s.status IN('pending','synced','error') AND s.created_at>=?3 AND "
    "s.created_at<?4 AND s.terminal_id=?2";

// The sale heads whose time is in [?3, ?4) (as text), but those over a listed local sale.
constexpr std::string_view heads_in_window_sql =
    "SELECT h.document,h.entity_id FROM pdv_heads h WHERE h.establishment_id=?1 AND h.entity_kind='sale' "
    "AND " VEXUL_HEAD_TIME ">=?3 AND " VEXUL_HEAD_TIME "<?4 AND NOT EXISTS(SELECT 1 FROM " VEXUL_LISTED_LOCAL_SALE
    " WHERE s.establishment_id=?1 AND s.id=h.entity_id AND s.terminal_id=?2)";

// Every sale whose sync status can be other than "synced": one named by an unsynced operation of
// its own or by the unsynced conversion of a quote into it, or a local sale whose push is not
// synced. Each range is one of the queue indexes'; the synced history is never read.
constexpr std::string_view unsynced_sales_sql =
    "SELECT entity_id FROM pdv_operations WHERE establishment_id=?1 AND state IN('pending','syncing','error',"
    "'conflict') AND entity_kind='sale' UNION SELECT json_extract(after_document,'$.converted_sale_id') FROM "
    "pdv_operations WHERE establishment_id=?1 AND state IN('pending','syncing','error','conflict') AND action "
    "IN('quote_order','quote_sale') AND action='quote_sale' UNION SELECT operation_id FROM local_sale_sync_control "
    "WHERE establishment_id=?1 AND excluded IN(0,1) AND display_state IN('pending','syncing','conflict','error',"
    "'excluded')";

// The sales a cash session may hold: those with a sale movement of it, and the local sales recorded
// in it (each view then names its own session). The unary plus keeps the planner on the session's
// ledger: with a range on `sale_id` it would rather walk every sale movement of the store through
// the movements' partial index by sale.
constexpr std::string_view session_sales_sql =
    "SELECT sale_id FROM cash_movements WHERE establishment_id=?1 AND session_id=?2 AND kind='sale' AND +sale_id IS "
    "NOT NULL UNION SELECT id FROM local_sales WHERE establishment_id=?1 AND cash_session_id=?2";

// The sales whose own time is written in [?2, ?3) (as text): local sales by their status index,
// sale heads by their time.
constexpr std::string_view period_sales_sql =
    "SELECT id FROM local_sales WHERE establishment_id=?1 AND status IN('pending','synced','error') AND "
    "created_at>=?2 AND created_at<?3 UNION SELECT h.entity_id FROM pdv_heads h WHERE h.establishment_id=?1 AND "
    "h.entity_kind='sale' AND " VEXUL_HEAD_TIME ">=?2 AND " VEXUL_HEAD_TIME "<?3";

constexpr std::string_view sale_head_text_sql =
    "SELECT document FROM pdv_heads WHERE establishment_id=?1 AND entity_kind='sale' AND entity_id=?2";

inline constexpr sqlite::RowQuery<3, sqlite::Text> query_listed_local_sale_state{
    "SELECT c.display_state FROM " VEXUL_LISTED_LOCAL_SALE
    " WHERE s.establishment_id=?1 AND s.id=?2 AND s.terminal_id=?3"};

#undef VEXUL_LISTED_LOCAL_SALE
#undef VEXUL_HEAD_TIME

using offline_sales::listing_terminal;

// What these reads parsed of the sale heads they read last, per store and sale, with the stored
// text it came from. A head's document is a function of its text alone, so one whose text is
// still that one is not parsed again: after each sale the home screen and the sync line read the
// same few hundred heads, whose parse was most of their time. Only what the last read of each kind
// saw is kept, and only what parsed: a text that does not is parsed, and refused, every time.
template <class Parsed>
struct ParsedHeads final : sqlite::ConnectionState {
  struct Entry {
    std::string text;
    Parsed parsed;
  };
  text_keys::TextMap<text_keys::TextMap<Entry>> stores;
};

// One read's use of the kept heads: what it parses or finds is kept for the next read once this
// one has ended without a refusal.
template <class Parsed>
class HeadParses {
 public:
  HeadParses(sqlite::Connection& db, std::string_view store)
      : kept_(db.state<ParsedHeads<Parsed>>().stores[std::string(store)]) {}
  // The entry kept for `sale` if it was parsed from `text`, taken out of the kept ones.
  std::optional<Parsed> take(std::string_view sale, std::string_view text) {
    const auto found = kept_.find(sale);
    if (found == kept_.end()) return std::nullopt;
    std::optional<Parsed> parsed;
    if (found->second.text == text) parsed = std::move(found->second.parsed);
    kept_.erase(found);
    return parsed;
  }
  void keep(std::string_view sale, std::string text, Parsed parsed) {
    seen_.insert_or_assign(std::string(sale), typename ParsedHeads<Parsed>::Entry{std::move(text), std::move(parsed)});
  }
  void ended() { kept_ = std::move(seen_); }

 private:
  text_keys::TextMap<typename ParsedHeads<Parsed>::Entry>& kept_;
  text_keys::TextMap<typename ParsedHeads<Parsed>::Entry> seen_;
};

// What the day summary takes of a head's document.
struct HeadFigures {
  std::string status;
  std::int64_t total_cents = 0;
  std::string occurred_at;
};

HeadFigures head_figures(HeadParses<HeadFigures>& parses, std::string_view sale, std::string text) {
  auto figures = parses.take(sale, text);
  if (!figures) {
    auto head = document::stored_document_from_text(text);
    figures = HeadFigures{std::move(head.status), head.total_cents, std::move(head.occurred_at)};
  }
  parses.keep(sale, std::move(text), *figures);
  return std::move(*figures);
}

// Whether a sale has a head, and its stored document where that is text.
struct SaleHeadRow {
  bool found = false;
  std::optional<std::string> text;
};

SaleHeadRow sale_head_row(sqlite::Connection& db, std::string_view store, std::string_view sale) {
  auto row = db.prepare(sale_head_text_sql);
  row.bind_all(store, sale);
  if (!row.step()) return {};
  if (row.column_type(0) != SQLITE_TEXT) return {true, std::nullopt};
  return {true, row.column_text(0)};
}

struct Counted {
  shop_calendar::ShopCalendar calendar;
  std::string day;
  DaySummary summary;

  void add(std::string_view occurred_at, std::string_view status, std::int64_t total_cents) {
    if (status == "cancelled" || calendar.day_of(occurred_at) != day) return;
    summary.sales += 1;
    if (__builtin_add_overflow(summary.total_cents, total_cents, &summary.total_cents)) {
      throw Failure("Total inválido");
    }
  }
};

// Hands `each` the sync status of every sale view that may show another status than "synced",
// as the history shows it.
void each_unsynced_status(sqlite::Connection& db, std::string_view store, const std::string& terminal,
                          const std::function<void(std::string_view status)>& each) {
  sqlite::errors_as_failure([&] {
    std::vector<std::string> candidates;
    {
      auto rows = db.prepare(unsynced_sales_sql);
      rows.bind_all(store);
      while (rows.step()) {
        if (rows.column_type(0) == SQLITE_TEXT) candidates.push_back(rows.column_text(0));
      }
    }
    HeadParses<document::Document> parses(db, store);
    for (const auto& sale : candidates) {
      if (auto [found, text] = sale_head_row(db, store, sale); found) {
        // A head's status is derived from every unsynced entry touching it; its document, read
        // as read_pdv_head reads it, is handed over where its text is the one parsed before.
        auto parsed = text ? parses.take(sale, *text) : std::nullopt;
        pdv_operations::Head head;
        if (parsed) {
          const pdv_operations::WrittenHead written{*text, *parsed};
          head = pdv_operations::read_pdv_head(db, store, "sale", sale, &written);
        } else {
          head = pdv_operations::read_pdv_head(db, store, "sale", sale);
        }
        each(head.sync_status);
        if (text) parses.keep(sale, std::move(*text), std::move(head.document));
      } else if (const auto state =
                     sqlite::read_optional_row(db, query_listed_local_sale_state, store, sale, terminal)) {
        each(*state);
      }
    }
    parses.ended();
  });
}

// History order: newest `occurred_at` first, then greatest id, both as bytes.
bool listed_before(const json& a, const json& b) {
  const auto& a_time = a["occurred_at"].get_ref<const std::string&>();
  const auto& b_time = b["occurred_at"].get_ref<const std::string&>();
  if (a_time != b_time) return a_time > b_time;
  return a["id"].get_ref<const std::string&>() > b["id"].get_ref<const std::string&>();
}

// The home screen and the sync line ask for these first, once signed in: what the sales list and
// the sale window's search keep, which a store just opened fills from nothing, is read ahead from
// here, off the commands' order.
void read_ahead(sqlite::Connection& db, std::string_view store) {
  sale_read_model::read_ahead(db, store);
  stock_figures::read_ahead(db, store);
}

}  // namespace

DaySummary day_summary(engine_frame::Frame& frame, std::string_view day) {
  if (!shop_calendar::is_calendar_day(day)) throw Failure("Data inválida");
  auto& db = frame.db();
  const std::string_view store = frame.store();
  const std::string terminal = listing_terminal(db, store);
  // A time written on any day from the one before to two after may fall on the shop's day, with
  // whatever offset it carries: those are read, and each one's own day is then worked out.
  const std::string from = shop_calendar::add_days(day, -1);
  const std::string to = shop_calendar::add_days(day, 3);
  Counted counted{{}, std::string(day), {}};
  sqlite::errors_as_failure([&] {
    HeadParses<HeadFigures> parses(db, store);
    auto locals = db.prepare(local_sales_in_window_sql);
    locals.bind_all(store, terminal, from, to);
    while (locals.step()) {
      const std::string created_at = locals.column_text(0);
      if (locals.column_type(2) == SQLITE_NULL) {
        counted.add(created_at, "completed", locals.column_int64(1));
      } else {
        const auto head = head_figures(parses, locals.column_text(3), locals.column_text(2));
        counted.add(created_at, head.status, head.total_cents);
      }
    }
    auto heads = db.prepare(heads_in_window_sql);
    heads.bind_all(store, terminal, from, to);
    while (heads.step()) {
      const auto head = head_figures(parses, heads.column_text(1), heads.column_text(0));
      counted.add(head.occurred_at, head.status, head.total_cents);
    }
    parses.ended();
  });
  read_ahead(db, store);
  return counted.summary;
}

std::int64_t waiting_count(engine_frame::Frame& frame) {
  auto& db = frame.db();
  const std::string_view store = frame.store();
  const std::string terminal = listing_terminal(db, store);
  std::int64_t waiting = 0;
  each_unsynced_status(db, store, terminal, [&](std::string_view status) {
    if (status == "pending" || status == "syncing") ++waiting;
  });
  read_ahead(db, store);
  return waiting;
}

SessionList session_list(engine_frame::Frame& frame, const std::optional<std::string>& session) {
  auto& db = frame.db();
  const std::string_view store = frame.store();
  // The history's refusals, whatever the session holds.
  sale_read_model::check_sale_history(db, store);
  const std::string terminal = listing_terminal(db, store);
  SessionList list;
  each_unsynced_status(db, store, terminal, [&](std::string_view status) {
    if (status == "conflict" || status == "error") list.review = true;
  });
  if (!session) return list;
  std::vector<std::string> candidates;
  sqlite::errors_as_failure([&] {
    auto rows = db.prepare(session_sales_sql);
    rows.bind_all(store, *session);
    while (rows.step()) {
      if (rows.column_type(0) == SQLITE_TEXT) candidates.push_back(rows.column_text(0));
    }
  });
  std::vector<json> views;
  for (const auto& sale : candidates) {
    auto view = sale_read_model::sale_view(db, store, sale);
    // A sale's session is its first sale movement's: a later one may name another session.
    if (!view) continue;
    const auto& placed = (*view)["cash_session_id"];
    if (placed.is_string() && placed.get_ref<const std::string&>() == *session) views.push_back(std::move(*view));
  }
  std::sort(views.begin(), views.end(), listed_before);
  for (auto& view : views) list.sales.push_back(std::move(view));
  return list;
}

json period_views(engine_frame::Frame& frame, const std::optional<std::string>& from,
                  const std::optional<std::string>& to) {
  if ((from && !shop_calendar::is_calendar_day(*from)) || (to && !shop_calendar::is_calendar_day(*to))) {
    throw Failure("Data inválida");
  }
  auto& db = frame.db();
  const std::string_view store = frame.store();
  sale_read_model::check_sale_history(db, store);
  // Every text dated in the window sorts between these; "99999" is above any four-digit year.
  const std::string lower = from ? shop_calendar::add_days(*from, -1) : std::string();
  const std::string upper = to ? shop_calendar::add_days(*to, 3) : std::string("99999");
  std::vector<std::string> candidates;
  sqlite::errors_as_failure([&] {
    auto rows = db.prepare(period_sales_sql);
    rows.bind_all(store, lower, upper);
    while (rows.step()) candidates.push_back(rows.column_text(0));
  });
  std::vector<json> views;
  for (const auto& sale : candidates) {
    auto view = sale_read_model::sale_view(db, store, sale);
    if (!view) continue;
    // A local sale under a head shows its own time: the view is in the window by that time.
    const auto& at = (*view)["occurred_at"];
    if (!at.is_string()) continue;
    const auto& text = at.get_ref<const std::string&>();
    if (text >= lower && text < upper) views.push_back(std::move(*view));
  }
  std::sort(views.begin(), views.end(), listed_before);
  json out = json::array();
  for (auto& view : views) out.push_back(std::move(view));
  return out;
}

std::optional<json> sale_view(engine_frame::Frame& frame, std::string_view sale) {
  return sale_read_model::sale_view(frame.db(), frame.store(), sale);
}

}  // namespace vexul::sale_screen_bodies
