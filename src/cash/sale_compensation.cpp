/*
 * Turns a change to a sale into a signed amount per payment method and records it as one cash
 * movement in the session that must carry it. A refund is first checked against the drop in the
 * sale's total; then the change is computed, the session chosen and its state checked, and only
 * after that do the writes start: context, movement, the sale's session link and, for a closed
 * session, a review mark. The open session's view is passed along these steps, so the calls belong
 * in one transaction.
 */
#include "cash/sale_compensation.h"

#include "cash/cash_closing_store.h"
#include "cash/cash_overview.h"
#include "cash/cash_records.h"
#include "cash/drawer_summary.h"
#include "cash/financial_components.h"
#include "support/failure.h"
#include "support/json_numbers.h"

#include <array>

namespace vexul::cash {

namespace {

using document::Document;
using pdv_command::SaleRefund;

constexpr std::array<std::string_view, 4> refund_methods = {"cash", "credit", "debit", "pix"};
constexpr std::string_view refund_only_on_edit = "Devolução disponível apenas ao editar uma venda concluída";

// The session of the sale's earliest "sale" movement.
std::optional<std::string> original_session(sqlite::Connection& db, std::string_view store, std::string_view sale) {
  auto read = db.prepare(
      "SELECT session_id FROM cash_movements WHERE establishment_id=?1 AND sale_id=?2 AND kind='sale' ORDER BY "
      "occurred_at,id LIMIT 1");
  read.bind(1, store).bind(2, sale);
  if (!read.step()) return std::nullopt;
  return read.column_text(0);
}

// Whether the sale settled down payments of an order, or was converted from an order that has them.
bool advance_linked(sqlite::Connection& db, std::string_view store, std::string_view sale) {
  auto test = db.prepare(
      "SELECT EXISTS(SELECT 1 FROM order_advance_settlements WHERE establishment_id=?1 AND sale_id=?2) OR "
      "EXISTS(SELECT 1 FROM pdv_heads h JOIN order_advance_events a ON a.establishment_id=h.establishment_id AND "
      "a.order_id=h.entity_id WHERE h.establishment_id=?1 AND h.entity_kind='order' AND "
      "json_extract(h.document,'$.converted_sale_id')=?2)");
  test.bind(1, store).bind(2, sale);
  // A SELECT of EXISTS without a FROM gives one row whatever it finds, so the answer is in the
  // column and not in whether a row came back.
  test.step();
  return test.column_int64(0) != 0;
}

std::int64_t paid_total(const MethodCents& totals) {
  std::int64_t sum = 0;
  for (const auto& [method, cents] : totals) {
    const auto next = json_numbers::checked_add(sum, cents);
    if (!next) throw Failure("Total financeiro acima do limite");
    sum = *next;
  }
  return sum;
}

// A summary without a usable cash_cents counts as an empty drawer, so a caller that needs cash
// from it refuses.
std::int64_t drawer_cash(sqlite::Connection& db, std::string_view store, std::string_view session) {
  return whole_member(compute_drawer_summary(db, store, session), "cash_cents").value_or(0);
}

// The first eight characters of the sale id, as the movement descriptions show it.
std::string short_id(std::string_view id) {
  std::size_t end = 0;
  for (int count = 0; end < id.size() && count < 8; ++count) {
    // Takes one lead byte, then the UTF-8 continuation bytes (10xxxxxx) after it, so a multi-byte
    // character is never cut in half.
    ++end;
    while (end < id.size() && (static_cast<unsigned char>(id[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(id.substr(0, end));
}

// Methods that total 0 do not count: cash 5000 with pix 0 is one method, cash 2000 with pix 3000
// is two.
int positive_methods(const MethodCents& totals) {
  int count = 0;
  for (const auto& [method, cents] : totals) count += cents > 0 ? 1 : 0;
  return count;
}

}  // namespace

std::optional<Json> record_sale_change_refund(sqlite::Connection& db, const local_session::LocalSession& session,
                                              std::string_view sale_id, const Document& previous, const Document& next,
                                              const std::optional<SaleRefund>& refund, const Json* open_session) {
  const std::string& store = session.store_id;
  // The difference is what was paid before less what the sale now costs, not old total less new:
  // 5000 paid and a new total of 4200 leave 800 to give back.
  const std::int64_t paid = paid_total(payment_totals_by_method(&previous));
  const auto difference = json_numbers::checked_sub(paid, next.total_cents);
  if (!difference) throw Failure("Total financeiro acima do limite");
  // With an equal or higher total nothing is owed, and a refund sent anyway is refused rather than
  // ignored.
  if (*difference < 1) {
    if (refund) throw Failure("A venda não tem diferença a devolver");
    return std::nullopt;
  }
  if (!refund) throw Failure("Confirme a devolução da diferença ao cliente");
  bool known_method = false;
  for (std::string_view method : refund_methods) known_method = known_method || refund->method == method;
  // The amount must match to the cent: for a difference of 800, neither 799 nor 801 passes.
  if (!refund->confirmed || refund->amount_cents != *difference || !known_method)
    throw Failure("Confirmação de devolução inválida. Confira valor e forma.");

  const auto original = original_session(db, store, sale_id);
  Json open = open_session ? *open_session : require_open_cash_session(db, store);
  const std::string open_id = json_text_field(open, "id");
  // A sale with no "sale" movement has no original session and so ends in the refusal below, as
  // does one made in another session.
  if (original && *original == open_id) {
    // Only cash leaves the drawer, so the other methods skip the balance check. A summary without
    // cash_cents is refused too.
    if (refund->method == "cash") {
      const auto expected = whole_member(compute_drawer_summary(db, store, *original), "cash_cents");
      if (!expected || *expected < *difference)
        throw Failure("Dinheiro insuficiente no caixa para registrar a devolução");
    }
    return open;
  }
  throw Failure("A redução só pode ser realizada no caixa original da venda enquanto estiver aberto");
}

void record_sale_edit_compensation(sqlite::Connection& db, const local_session::LocalSession& session,
                                   std::string_view operation_id, std::string_view action, std::string_view sale_id,
                                   const Document* previous, const Document& next, std::int64_t now,
                                   const std::optional<SaleRefund>& refund, const Json* open_session) {
  const std::string& store = session.store_id;
  // A refund stands only on the edit it was checked for; the check writes nothing, so running it
  // again here keeps the two calls in step whatever the caller did.
  std::optional<Json> checked;
  // This comes before the filter on actions, so a refund sent with any action but "edit" is
  // refused, even an action that would otherwise do nothing.
  if (refund) {
    if (action != "edit" || previous == nullptr) throw Failure(std::string(refund_only_on_edit));
    checked = record_sale_change_refund(db, session, sale_id, *previous, next, refund, open_session);
    // Nothing is written between the check and the movement: the view it read serves both.
    if (!open_session && checked) open_session = &*checked;
  }
  const bool is_cancel = action == "cancel";
  const bool is_edit = action == "edit";
  const bool is_sale = action == "sale" || action == "quote_sale" || action == "convert";
  if (!is_cancel && !is_edit && !is_sale) return;

  // Without a previous document this is empty, and the whole of the new payments becomes the
  // change.
  const MethodCents before = payment_totals_by_method(previous);
  const MethodCents after = is_cancel ? MethodCents{} : payment_totals_by_method(&next);
  MethodCents delta;
  // The confirmed refund replaces the comparison of payments: a refund of 800 by pix makes the
  // change pix -800, whatever methods the two documents list.
  if (refund) {
    const auto given_back = json_numbers::checked_sub(0, refund->amount_cents);
    if (!given_back) throw Failure("Total financeiro acima do limite");
    delta[refund->method] = *given_back;
  } else {
    for (const auto& [method, cents] : after) delta[method] = cents;
    // A method missing from the new payments starts at 0 here. From cash 5000 to cash 2000 and pix
    // 3000 the change is cash -3000 and pix 3000; cancelling a sale paid with pix 3000 gives pix
    // -3000.
    for (const auto& [method, cents] : before) {
      const auto change = json_numbers::checked_sub(delta[method], cents);
      if (!change) throw Failure("Total financeiro acima do limite");
      delta[method] = *change;
    }
    // Zero entries must go, because an empty delta is read below as a change that moves no money.
    std::erase_if(delta, [](const auto& entry) { return entry.second == 0; });
  }

  // The open session takes new money, refunds and anything tied to down payments; a change that
  // moves no money stays with the session the sale was made in. A new sale goes to the open session
  // and gives no cash back, so its down payments and its original session are not looked up: both
  // reads search the store's whole history.
  const auto cash_delta = delta.find("cash");
  const bool gives_cash_back = cash_delta != delta.end() && cash_delta->second < 0;
  const bool moves_money_in = is_sale || (is_edit && !delta.empty());
  // False can also mean that the lookup was skipped, so use this only for the choice of session
  // and the cash check below. Edits that move money without giving cash back skip it as well.
  const bool linked = (!moves_money_in || gives_cash_back) && advance_linked(db, store, sale_id);
  const bool into_open = moves_money_in || linked;
  Json receiving;
  if (into_open) {
    receiving = open_session ? *open_session : require_open_cash_session(db, store);
  } else {
    const auto original = original_session(db, store, sale_id);
    // With no movement of the sale on record there is no session to correct, so nothing is
    // written: no context, no movement and no link.
    if (!original) return;
    receiving = cash_session_summary(db, store, *original);
  }

  const auto status_it = receiving.find("status");
  const std::string status =
      status_it != receiving.end() && status_it->is_string() ? status_it->get<std::string>() : std::string();
  if (status == "review") throw Failure("Caixa em revisão; resolva o conflito antes de registrar compensações");
  const std::string session_id = json_text_field(receiving, "id");
  // A closed session can still be reached here, for example by cancelling a sale without down
  // payments; the fence and the membership proof are asked for only while it is not closed.
  if (status != "closed") {
    cash_closing_store::check_cash_closing_fence(db, store, session_id);
    cash_closing_store::check_cash_membership_proof(db, store, session_id);
  }
  if (linked) {
    const auto cash = delta.find("cash");
    if (cash != delta.end() && cash->second < 0) {
      // The change is negative, so it is turned into the positive amount that the drawer must
      // cover.
      const auto owed = json_numbers::checked_sub(0, cash->second);
      if (!owed || drawer_cash(db, store, session_id) < *owed)
        throw Failure("Dinheiro insuficiente no caixa atual para devolver esta venda");
    }
  }

  const std::string terminal = read_terminal_id(db);
  const std::string occurred_at = query_iso_time_from_unix(db, now);
  // Sold quotes and converted orders are stored as "sale" too. original_session searches by that
  // kind and the drawer summary counts sales by it, so a separate kind would drop them from both.
  const std::string kind = is_sale ? "sale" : is_edit ? "edit" : "cancel";
  std::string description;
  if (refund) {
    // cash_financial_components recognises an edit's refund by this opening text; other wording
    // would leave the refund out of its refund figures.
    description = "Devolução na edição #" + short_id(sale_id);
  } else {
    const char* label = is_sale ? "Venda" : is_edit ? "Ajuste da venda" : "Cancelamento";
    description = std::string(label) + " #" + short_id(sale_id);
  }

  // Stays null unless the session has a closing time and a recorded close operation; otherwise it
  // names the latest close that this movement comes after.
  Json after_close = nullptr;
  const auto closed_at = receiving.find("closed_at");
  if (closed_at != receiving.end() && closed_at->is_string()) {
    if (auto close = latest_close_operation_id(db, store, session_id)) after_close = *close;
  }
  const auto revision = whole_member(receiving, "revision");
  const auto configuration_revision = receiving.find("configuration_revision");
  Json context{
      {"session_id", session_id},
      {"session_revision", status == "closed" ? 1 : revision.value_or(1)},
      {"configuration_revision", configuration_revision != receiving.end() ? *configuration_revision : Json(nullptr)},
      {"sale_id", std::string(sale_id)},
      {"after_close_operation", std::move(after_close)}};
  if (refund) {
    context["sale_refund"] =
        Json{{"method", refund->method}, {"amount_cents", refund->amount_cents}, {"confirmed", refund->confirmed}};
  }
  {
    // The table's columns are not named, so the order of the bound values must follow the order of
    // its columns.
    auto insert = db.prepare("INSERT INTO cash_financial_context VALUES(?1,?2,?3,?4,?5)");
    insert.bind(1, store).bind(2, operation_id).bind(3, session_id).bind(4, sale_id).bind(5, compact_json(context));
    insert.run();
  }

  // A cancellation has no new payments, so its mixed flag comes from the old ones. The drawer
  // summary then takes one off mixed_count for a sale that was paid with two or more methods.
  const MethodCents counted = is_cancel ? payment_totals_by_method(previous) : after;
  insert_cash_movement(db, Movement{.store = store,
                                    .operation = std::string(operation_id),
                                    .session = session_id,
                                    .terminal = terminal,
                                    .operator_id = session.operator_id,
                                    .kind = kind,
                                    .occurred_at = occurred_at,
                                    .description = description,
                                    .components = delta,
                                    .sale_id = std::string(sale_id),
                                    .mixed = positive_methods(counted) >= 2});
  {
    // coalesce keeps a session already stored, so later edits and cancellations in another session
    // do not move the sale.
    auto link = db.prepare(
        "UPDATE local_sales SET cash_session_id=coalesce(cash_session_id,?3) WHERE establishment_id=?1 AND id=?2");
    link.bind(1, store).bind(2, sale_id).bind(3, session_id);
    link.run();
  }
  // Money moved after the close changes figures already settled, so the session is marked; a
  // change that moves none leaves it as it was.
  if (status == "closed" && !delta.empty()) {
    auto mark = db.prepare(
        "UPDATE cash_sessions SET review_reason='post_close_compensation' WHERE establishment_id=?1 AND id=?2");
    mark.bind(1, store).bind(2, session_id);
    mark.run();
  }
}

// The highest sequence decides, not a time, so a session closed more than once gives its last
// close.
std::optional<std::string> latest_close_operation_id(sqlite::Connection& db, std::string_view store,
                                                     std::string_view session) {
  auto read = db.prepare(
      "SELECT operation_id FROM cash_operations WHERE establishment_id=?1 AND session_id=?2 AND action='close' ORDER "
      "BY sequence DESC LIMIT 1");
  read.bind(1, store).bind(2, session);
  if (!read.step()) return std::nullopt;
  return read.column_text(0);
}

}  // namespace vexul::cash
