#include "cash/drawer_summary.h"

#include "cash/cash_records.h"
#include "support/failure.h"
#include "support/json_numbers.h"

namespace vexul::cash {

namespace {

std::int64_t add_or(std::int64_t a, std::int64_t b, const char* refusal) {
  const auto sum = json_numbers::checked_add(a, b);
  if (!sum) throw Failure(refusal);
  return *sum;
}

std::int64_t sub_or(std::int64_t a, std::int64_t b, const char* refusal) {
  const auto difference = json_numbers::checked_sub(a, b);
  if (!difference) throw Failure(refusal);
  return *difference;
}

std::int64_t cash_of(const MethodCents& components) {
  const auto it = components.find("cash");
  return it == components.end() ? 0 : it->second;
}

void add_magnitude(std::optional<std::int64_t>& total, std::int64_t cents) {
  if (!total) return;
  const auto magnitude = cents < 0 ? json_numbers::checked_sub(0, cents) : std::optional<std::int64_t>(cents);
  total = magnitude ? json_numbers::checked_add(*total, *magnitude) : std::nullopt;
}

Json drawer_summary(sqlite::Connection& db, std::string_view store, std::string_view session,
                    std::optional<std::int64_t>* magnitude) {
  std::int64_t opening = 0;
  std::int64_t supply = 0;
  std::int64_t withdrawal = 0;
  std::int64_t advance = 0;
  MethodCents receipts;
  std::int64_t sale_count = 0;
  std::int64_t mixed_count = 0;
  if (magnitude) *magnitude = 0;

  auto rows = db.prepare(
      "SELECT kind,components,sale_id,mixed FROM cash_movements WHERE establishment_id=?1 AND session_id=?2 "
      "ORDER BY occurred_at,id");
  rows.bind(1, store).bind(2, session);
  while (rows.step()) {
    const std::string kind = rows.column_text(0);
    const auto components = read_components(rows.column_text(1));
    if (!components) throw Failure("Componente financeiro inválido");
    if (magnitude) {
      for (const auto& [method, cents] : *components) add_magnitude(*magnitude, cents);
    }
    const bool has_sale = !rows.is_null(2);
    const bool mixed = rows.column_int64(3) != 0;
    const std::int64_t cash = cash_of(*components);

    if (kind == "open") {
      opening = cash;
      continue;
    }
    if (kind == "supply") {
      supply = add_or(supply, cash, "Saldo acima do limite");
      continue;
    }
    if (kind == "withdrawal") {
      withdrawal = sub_or(withdrawal, cash, "Saldo acima do limite");
      continue;
    }
    if (kind == "order_refund" || kind == "order_advance") {
      for (const auto& [method, cents] : *components) advance = add_or(advance, cents, "Total acima do limite");
    }
    for (const auto& [method, cents] : *components) {
      auto& slot = receipts[method];
      slot = add_or(slot, cents, "Saldo acima do limite");
    }
    if (kind == "cancel") {
      sale_count = sub_or(sale_count, 1, "Total acima do limite");
      if (mixed) mixed_count = sub_or(mixed_count, 1, "Total acima do limite");
    } else if (kind == "sale" && has_sale) {
      sale_count = add_or(sale_count, 1, "Total acima do limite");
      if (mixed) mixed_count = add_or(mixed_count, 1, "Total acima do limite");
    }
  }

  std::int64_t received = 0;
  for (const auto& [method, cents] : receipts) received = add_or(received, cents, "Total acima do limite");
  std::int64_t expected_cash = add_or(opening, cash_of(receipts), "Dinheiro acima do limite");
  expected_cash = add_or(expected_cash, supply, "Dinheiro acima do limite");
  expected_cash = sub_or(expected_cash, withdrawal, "Dinheiro acima do limite");
  const std::int64_t sales = sub_or(received, advance, "Total acima do limite");

  return Json{{"advance_cents", advance},
              {"cash_cents", expected_cash},
              {"mixed_count", mixed_count},
              {"opening_cents", opening},
              {"receipts", components_json(receipts)},
              {"received_cents", received},
              {"sale_count", sale_count},
              {"sales_cents", sales},
              {"supply_cents", supply},
              {"withdrawal_cents", withdrawal}};
}

}  // namespace

Json compute_drawer_summary(sqlite::Connection& db, std::string_view store, std::string_view session) {
  return drawer_summary(db, store, session, nullptr);
}

Json compute_drawer_summary(sqlite::Connection& db, std::string_view store, std::string_view session,
                            std::optional<std::int64_t>& magnitude) {
  return drawer_summary(db, store, session, &magnitude);
}

}  // namespace vexul::cash
