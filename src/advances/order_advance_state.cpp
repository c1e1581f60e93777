#include "advances/order_advance_state.h"

#include "customers/customer_data.h"
#include "pdv_store/pdv_heads.h"
#include "support/failure.h"
#include "support/single_row.h"

#include <limits>

namespace vexul::order_advances {

using nlohmann::json;

namespace {

inline constexpr sqlite::RowQuery<2, sqlite::Flag> query_pending_resolution{
    "SELECT EXISTS(SELECT 1 FROM order_advance_resolutions r JOIN cash_operations c ON "
    "c.establishment_id=r.establishment_id AND c.operation_id=r.operation_id WHERE r.establishment_id=?1 AND "
    "r.source_operation=?2 AND c.state='pending')"};
inline constexpr sqlite::RowQuery<2, sqlite::Flag> query_order_settled{
    "SELECT EXISTS(SELECT 1 FROM order_advance_settlements WHERE establishment_id=?1 AND order_id=?2)"};

std::string text_member(const json& value, std::string_view key) {
  if (!value.is_object()) return {};
  const auto found = value.find(key);
  return found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::int64_t add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out))
    throw Failure("Saldo financeiro inconsistente; preserve o histórico para revisão");
  return out;
}

std::int64_t sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out))
    throw Failure("Saldo financeiro inconsistente; preserve o histórico para revisão");
  return out;
}

}  // namespace

json load_advance_history(sqlite::Connection& db, std::string_view store, std::optional<std::string_view> order) {
  auto statement = db.prepare(
      "SELECT a.document,coalesce(c.state,'synced'),c.last_error FROM order_advance_events a LEFT JOIN cash_operations "
      "c ON c.establishment_id=a.establishment_id AND c.operation_id=a.operation_id WHERE a.establishment_id=?1 AND "
      "(?2 IS NULL OR a.order_id=?2) ORDER BY "
      "coalesce(a.server_revision,json_extract(a.document,'$.expected_revision')),json_extract(a.document,'$.captured_"
      "at'),a.operation_id");
  statement.bind(1, store);
  if (order) statement.bind(2, *order);
  else statement.bind(2, nullptr);
  json entries = json::array();
  while (statement.step()) {
    json entry;
    try {
      entry = json::parse(statement.column_text(0));
    } catch (const json::exception&) {
      throw Failure("Histórico financeiro inválido");
    }
    if (!entry.is_object()) entry = json::object();
    entry["sync_state"] = statement.column_text(1);
    const auto error = statement.column_optional_text(2);
    entry["sync_error"] = error ? json(*error) : json(nullptr);
    entries.push_back(std::move(entry));
  }
  for (auto& entry : entries) {
    entry["resolution_pending"] =
        sqlite::read_single_row(db, query_pending_resolution, store, text_member(entry, "operation"));
  }
  return entries;
}

std::int64_t sum_advance_field(const json& entries, std::string_view kind, std::string_view field) {
  std::int64_t sum = 0;
  for (const auto& entry : entries) {
    if (text_member(entry, "kind") != kind || kind.empty()) continue;
    const auto document = entry.find("document");
    if (document == entry.end() || !document->is_object()) continue;
    const auto value = document->find(field);
    if (value == document->end()) continue;
    if (value->is_number_integer() && !value->is_number_unsigned()) sum = add(sum, value->get<std::int64_t>());
    else if (value->is_number_unsigned() &&
             value->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      sum = add(sum, static_cast<std::int64_t>(value->get<std::uint64_t>()));
    }
  }
  return sum;
}

json order_advance_state(sqlite::Connection& db, std::string_view store, std::string_view order) {
  const auto head = pdv_operations::read_pdv_head(db, store, "order", order);
  const auto& document = head.document;
  std::optional<std::string> customer_id;
  if (document.customer_id) customer_id = customer_data::resolve_customer_alias(db, store, *document.customer_id);
  const json history = load_advance_history(db, store, order);

  const auto sums = [](const json& entries) {
    struct Sums {
      std::int64_t r, cu, rev, ar, ac, at, ap, rx;
    };
    return Sums{sum_advance_field(entries, "receive", "amount_cents"),
                sum_advance_field(entries, "credit_use", "amount_cents"),
                sum_advance_field(entries, "reverse", "amount_cents"),
                sum_advance_field(entries, "allocate", "refund_cents"),
                sum_advance_field(entries, "allocate", "credit_cents"),
                sum_advance_field(entries, "allocate", "retain_cents"),
                sum_advance_field(entries, "allocate", "pending_refund_cents"),
                sum_advance_field(entries, "refund_execute", "amount_cents")};
  };
  const auto s = sums(history);
  const std::int64_t received = add(s.r, s.cu);
  const std::int64_t refunded = add(s.ar, s.rx);
  const std::int64_t pending_refund = sub(s.ap, s.rx);
  const std::int64_t held_out = add(add(add(add(s.at, s.ac), pending_refund), s.rev), refunded);
  const std::int64_t available = sub(received, held_out);
  if (available < 0) throw Failure("Saldo financeiro inconsistente; preserve o histórico para revisão");

  json synced = json::array();
  for (const auto& entry : history) {
    if (text_member(entry, "sync_state") == "synced") synced.push_back(entry);
  }
  const auto c = sums(synced);
  const __int128 confirmed_wide = static_cast<__int128>(c.r) + c.cu - c.rev - c.ar - c.ac - c.at - c.ap;
  const std::int64_t confirmed =
      confirmed_wide < 0
          ? 0
          : static_cast<std::int64_t>(std::min<__int128>(confirmed_wide, std::numeric_limits<std::int64_t>::max()));

  const bool settled = sqlite::read_single_row(db, query_order_settled, store, order) || document.status == "converted";
  std::int64_t count = 0;
  for (const auto& entry : history) {
    const std::string kind = text_member(entry, "kind");
    if (kind == "receive" || kind == "credit_use") ++count;
  }
  const std::int64_t total = document.total_cents;
  const __int128 owed = static_cast<__int128>(total) - available;
  const __int128 excess = static_cast<__int128>(available) - total;

  json state = json::object();
  state["order"] = std::string(order);
  state["number"] = head.commercial_number ? json(*head.commercial_number) : json(nullptr);
  state["customer"] = document.customer;
  state["customer_id"] = customer_id ? json(*customer_id) : json(nullptr);
  state["motorcycle"] = document.motorcycle;
  state["status"] = document.status;
  state["total_cents"] = total;
  state["received_cents"] = received;
  state["cash_received_cents"] = s.r;
  state["credit_used_cents"] = s.cu;
  state["refunded_cents"] = refunded;
  state["pending_refund_cents"] = pending_refund;
  state["reversed_cents"] = s.rev;
  state["credit_cents"] = s.ac;
  state["retained_cents"] = s.at;
  state["available_cents"] = available;
  state["confirmed_cents"] = confirmed;
  state["remaining_cents"] = settled || owed <= 0 ? 0 : static_cast<std::int64_t>(owed);
  state["excess_cents"] =
      excess <= 0 ? 0 : static_cast<std::int64_t>(std::min<__int128>(excess, std::numeric_limits<std::int64_t>::max()));
  state["count"] = count;
  state["revision"] = history.size();
  state["settled"] = settled;
  state["settlement_sync_state"] = settled ? json(head.sync_status) : json(nullptr);
  state["history"] = history;
  state["credits"] = json::array();
  return state;
}

}  // namespace vexul::order_advances
