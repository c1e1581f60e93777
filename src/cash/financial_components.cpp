/*
 * Totals a document's payments by method, and adds up a session's bank-side movements into
 * confirmed, pending, combined and refunded amounts. Payment totals are held to money_limit_cents,
 * while the bank figures go through bank_add, which refuses on overflow.
 * check_financial_components first tries a cheaper bound over the same rows and falls back to
 * cash_financial_components only when that bound fails.
 */
#include "cash/financial_components.h"

#include "support/failure.h"
#include "support/json_numbers.h"

#include <array>

namespace vexul::cash {

namespace {

constexpr std::array<std::string_view, 4> payment_methods = {"cash", "credit", "debit", "pix"};
constexpr std::array<const char*, 3> bank_methods = {"pix", "debit", "credit"};
// The text that marks an edit row as a refund. record_sale_edit_compensation writes descriptions
// with the same opening, so the two must change together.
constexpr std::string_view refund_prefix = "Devolução na edição #";

std::int64_t bank_add(std::int64_t a, std::int64_t b) {
  const auto sum = json_numbers::checked_add(a, b);
  if (!sum) throw Failure("Total bancário acima do limite");
  return *sum;
}

std::int64_t entry(const MethodCents& map, const std::string& key) {
  const auto it = map.find(key);
  return it == map.end() ? 0 : it->second;
}

std::int64_t sum_of(const MethodCents& map) {
  std::int64_t total = 0;
  for (const auto& [method, cents] : map) total = bank_add(total, cents);
  return total;
}

}  // namespace

MethodCents payment_totals_by_method(const document::Document* document) {
  MethodCents totals;
  if (document == nullptr) return totals;
  for (const auto& payment : document->payments) {
    bool known = false;
    for (std::string_view method : payment_methods) known = known || payment.method == method;
    if (!known || payment.amount_cents < 0 || payment.amount_cents > money_limit_cents)
      throw Failure("Pagamento inválido no caixa");
    // The lookup creates the entry at 0, so a method paid with 0 cents still appears in the
    // totals.
    auto& total = totals[payment.method];
    const auto sum = json_numbers::checked_add(total, payment.amount_cents);
    if (!sum || *sum > money_limit_cents) throw Failure("Total financeiro acima do limite");
    total = *sum;
  }
  return totals;
}

Json cash_financial_components(sqlite::Connection& db, std::string_view store, std::string_view session) {
  MethodCents confirmed;
  MethodCents pending;
  MethodCents refunds;
  auto rows = db.prepare(
      "SELECT components,confirmed,kind,description FROM patch29_bank_movements WHERE establishment_id=?1 AND "
      "session_id=?2");
  rows.bind(1, store).bind(2, session);
  while (rows.step()) {
    const auto components = read_components(rows.column_text(0));
    if (!components) throw Failure("Componente financeiro inválido");
    const bool is_confirmed = rows.column_int64(1) != 0;
    const std::string kind = rows.column_text(2);
    const std::string description = rows.column_text(3);
    // An edit counts as a refund only with the marked description; other edits with negative
    // amounts lower the totals without showing among the refunds.
    const bool refund_row = kind == "order_refund" || (kind == "edit" && description.starts_with(refund_prefix));
    MethodCents& target = is_confirmed ? confirmed : pending;
    for (const char* method : bank_methods) {
      const std::int64_t value = entry(*components, method);
      if (refund_row && value < 0) {
        // The refund is the money given back, as a positive figure; its negation is checked too.
        const auto given_back = json_numbers::checked_sub(0, value);
        if (!given_back) throw Failure("Total bancário acima do limite");
        refunds[method] = bank_add(entry(refunds, method), *given_back);
      }
      // A refund is counted here as well: a confirmed refund row with pix -500 lowers confirmed
      // pix by 500 and raises refunded pix by 500.
      target[method] = bank_add(entry(target, method), value);
    }
  }

  MethodCents local;
  // All three bank methods get an entry here, even when the session has no rows.
  for (const char* method : bank_methods) local[method] = bank_add(entry(confirmed, method), entry(pending, method));

  return Json{{"receipts", components_json(confirmed)},
              {"pending_receipts", components_json(pending)},
              {"local_receipts", components_json(local)},
              {"refund_receipts", components_json(refunds)},
              {"confirmed_cents", sum_of(confirmed)},
              {"pending_cents", sum_of(pending)},
              {"local_cents", sum_of(local)},
              {"confirmation", "vexul_receipt_not_bank_confirmation"}};
}

void check_financial_components(sqlite::Connection& db, std::string_view store, std::string_view session) {
  // The same rows of the view; without its `confirmed` column SQLite reads none of what decides it.
  auto rows = db.prepare("SELECT components FROM patch29_bank_movements WHERE establishment_id=?1 AND session_id=?2");
  rows.bind(1, store).bind(2, session);
  std::int64_t magnitude = 0;
  bool bounded = true;
  while (bounded && rows.step()) {
    const auto components = read_components(rows.column_text(0));
    bounded = components.has_value();
    for (const char* method : bank_methods) {
      if (!bounded) break;
      const std::int64_t value = components ? entry(*components, method) : 0;
      // INT64_MIN is ruled out first because its negation does not fit. Signs are dropped so that
      // the bound covers any grouping of the rows: 700 and -700 count as 1400, though their sum is
      // 0.
      bounded = value != INT64_MIN && !__builtin_add_overflow(magnitude, value < 0 ? -value : value, &magnitude);
    }
  }
  rows.reset();
  // Failing the bound is not yet a refusal: large opposite amounts can exceed it while each real
  // sum fits, so the full computation decides and its figures are dropped.
  if (!bounded) cash_financial_components(db, store, session);
}

}  // namespace vexul::cash
