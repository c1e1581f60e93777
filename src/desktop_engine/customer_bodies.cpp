/*
 * Answers the customer commands by entering the store's frame and delegating the reading or
 * writing to the customer, sale and order modules. The history gathers sales, orders and quotes
 * through one shared test, `customer_matches`, so the three lists agree on whose record is whose.
 * The two conflict commands share `require_review_access`, and resolving also holds the sync
 * coordinator for its whole run.
 */
#include "desktop_engine/customer_bodies.h"

#include "customers/customer_data.h"
#include "customers/ux_recovery.h"
#include "desktop_engine/sale_read_model.h"
#include "engine/engine_frame.h"
#include "pdv_store/pdv_heads.h"
#include "support/failure.h"
#include "support/single_row.h"
#include "support/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <vector>

namespace vexul::customer_bodies {

namespace {

using engine_frame::Frame;
using nlohmann::json;

inline constexpr sqlite::RowQuery<2, sqlite::Text> query_customer_name{
    "SELECT name FROM ux_customers WHERE establishment_id=?1 AND id=?2"};

// The root locale keeps the result the same on every machine; under Turkish rules "I" would become
// a dotless letter. Only outer white space goes, so " JOSÉ Silva " becomes "josé silva", which
// still differs from "jose silva".
std::string lower_trimmed(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text::trim_white_space(text)).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// The review's permission and, for a customer, the administrator rule.
void require_review_access(Frame& frame, std::string_view key) {
  // The key's prefix alone decides: whatever does not start with "customer:" is held to the
  // `sales.edit` rule.
  const bool customer = key.starts_with("customer:");
  frame.require_permission(customer ? "clients.manage" : "sales.edit");
  if (customer && !frame.session().admin) throw Failure("Somente administrador pode reativar clientes");
}

}  // namespace

// An id settles the matter and the name is never a fallback for it: a record with another
// customer's id is refused even when both names are equal. Only the record's id is resolved
// through aliases; `match.customer` is compared as given.
bool customer_matches(const CustomerMatch& match, const std::optional<std::string>& record_customer_id,
                      std::string_view record_name) {
  if (record_customer_id) {
    if (record_customer_id->empty()) return false;
    try {
      return customer_data::resolve_customer_alias(match.db, match.store, *record_customer_id) == match.customer;
    } catch (const sqlite::Error&) {
      return false;
    }
  }
  return lower_trimmed(record_name) == lower_trimmed(match.name);
}

std::string ux_customers(const DesktopState& state, std::string_view store, std::string_view term) {
  // One read, outside a transaction, so the directory kept on the store's connection serves it.
  return engine_frame::in_store(state, store, {.permission = "sales.read", .transaction = false}, [&](Frame& frame) {
    return customer_data::list_ux_customers_text(frame.db(), frame.store(), term);
  });
}

json customer_history(const DesktopState& state, std::string_view store, std::string_view customer) {
  // The history's refusals come first; its views are then read only for this customer's sales.
  engine_frame::in_store(state, store, {.permission = "sales.read"},
                         [](Frame& frame) { sale_read_model::check_sale_history(frame.db(), frame.store()); });
  return engine_frame::in_store(state, store, {.permission = "sales.read"}, [&](Frame& frame) {
    auto& db = frame.db();
    // The name serves twice: its presence proves the customer exists, and records without an id
    // are matched by it. A failed read leaves it empty and ends in the same refusal as a missing
    // customer.
    std::optional<std::string> name;
    try {
      name = sqlite::read_optional_row(db, query_customer_name, frame.store(), customer);
    } catch (const sqlite::Error&) {
    }
    if (!name) throw Failure("Cliente não encontrado");
    const CustomerMatch match{db, frame.store(), customer, *name};

    json sales = json::array();
    for (auto& view : sale_read_model::listed_sale_views_where(
             db, frame.store(), [&](const std::optional<std::string>&customer_id, const std::string&record_name) {
               return customer_matches(match, customer_id, record_name);
             })) {
      sales.push_back(std::move(view));
    }

    // The ids are collected first so that this statement is finished before the loop below runs
    // its own reads on the same connection.
    std::vector<std::string> order_ids;
    {
      auto rows = db.prepare(
          "SELECT entity_id FROM pdv_heads WHERE establishment_id=?1 AND entity_kind='order' ORDER BY entity_id");
      rows.bind(1, frame.store());
      while (rows.step()) order_ids.push_back(rows.column_text(0));
    }
    json orders = json::array();
    for (const auto& id : order_ids) {
      auto head = pdv_operations::read_pdv_head(db, frame.store(), "order", id);
      const auto& converted = head.document.converted_sale_id;
      // An order already turned into a listed sale would show the same purchase twice, so only the
      // sale is kept. If that sale is not listed, the order stays and is matched like the others.
      if (converted && sale_read_model::lists_sale(db, frame.store(), *converted)) continue;
      if (!customer_matches(match, head.document.customer_id, head.document.customer)) continue;
      if (head.document.customer_id) {
        // The answer carries the resolved id, so an order saved under an old alias appears under
        // the current customer. Quotes below keep their id as stored.
        head.document.customer_id =
            customer_data::resolve_customer_alias(db, frame.store(), *head.document.customer_id);
      }
      orders.push_back(json(cloud_rows::head_to_json(head)));
    }

    json quotes = json::array();
    for (const auto& head : pdv_operations::list_quote_heads(db, frame.store())) {
      if (customer_matches(match, head.document.customer_id, head.document.customer)) {
        quotes.push_back(json(cloud_rows::head_to_json(head)));
      }
    }
    return json{{"orders", std::move(orders)}, {"quotes", std::move(quotes)}, {"sales", std::move(sales)}};
  });
}

json ux_conflict_preview(const DesktopState& state, std::string_view store, std::string_view key) {
  return engine_frame::in_store(state, store, {}, [&](Frame& frame) {
    // The permission depends on the key, so it is checked here instead of being named in the
    // frame's options.
    require_review_access(frame, key);
    return ux_recovery::preview_ux_conflict(frame.db(), frame.store(), key);
  });
}

void ux_resolve_conflict(const DesktopState& state, std::string_view store, std::string_view key, const json& request) {
  constexpr std::string_view busy = "Aguarde a sincronização em andamento e confirme novamente";
  // Declared outside the try so the hold lasts until the function returns, covering the whole
  // frame below. It is taken first, so a busy coordinator is reported before the store is entered.
  std::optional<desktop_state::SyncCoordinator::Hold> coordinator;
  try {
    coordinator = state.sync_coordinator->try_hold(busy);
  } catch (const Failure&) {
  }
  if (!coordinator) throw Failure(std::string(busy));
  engine_frame::in_store(state, store, {}, [&](Frame& frame) {
    require_review_access(frame, key);
    const auto& session = frame.session();
    // Operator and administrator flag come from the frame's session, not from `request`, so the
    // caller cannot choose who is resolving.
    ux_recovery::resolve_ux_conflict(frame.db(), frame.store(), session.operator_id, session.admin, key, request);
  });
}

}  // namespace vexul::customer_bodies
