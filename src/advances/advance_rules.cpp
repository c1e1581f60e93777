/*
 * Decides whether an advance action is allowed and what it moves. The command goes to one rule
 * function, which checks its document against the order's state and returns the document to store,
 * the signed cents per payment method and whether a cash session is needed. Positive cents come
 * in, negative cents go out. Funding lists trace which payment methods a credit came from:
 * allocate writes one when it creates a credit, and credit_use draws on it later.
 */
#include "advances/advance_rules.h"

#include "advances/advance_json.h"
#include "advances/order_advance_state.h"
#include "support/failure.h"

#include <algorithm>
#include <array>

namespace vexul::order_advances {

using detail::document_of;
using detail::integer_member;
using detail::text_member;

namespace {

// The value customer_credit is not among them, so it cannot be passed as the method of a receive
// or a refund; credit_use sets it itself.
constexpr std::array<std::string_view, 4> payment_methods = {"pix", "cash", "debit", "credit"};

bool is_payment_method(std::string_view method) {
  return std::find(payment_methods.begin(), payment_methods.end(), method) != payment_methods.end();
}

const json* find_entry(const json& history, std::string_view operation, std::optional<std::string_view> kind) {
  for (const json& entry : history) {
    if (text_member(entry, "operation") != operation) continue;
    if (kind && text_member(entry, "kind") != *kind) continue;
    return &entry;
  }
  return nullptr;
}

// A follow-up event names the entry it acts on in its document's source member, so this tells
// whether that entry was already dealt with.
bool any_event_for_source(const json& history, std::string_view kind, std::string_view source) {
  for (const json& entry : history) {
    if (text_member(entry, "kind") == kind && text_member(document_of(entry), "source") == source) return true;
  }
  return false;
}

json funding_json(const FundingList& pieces) {
  json out = json::array();
  for (const auto& [method, cents] : pieces) out.push_back(json::array({method, cents}));
  return out;
}

// Reads the shape funding_json writes, such as [["pix",3000],["cash",2000]]. One malformed pair
// discards the whole list, since a partial one would misstate the origin.
std::optional<FundingList> read_funding_list(const json& value) {
  if (!value.is_array()) return std::nullopt;
  FundingList list;
  for (const json& pair : value) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) return std::nullopt;
    const auto cents = detail::integer_value(pair[1]);
    if (!cents) return std::nullopt;
    list.emplace_back(pair[0].get<std::string>(), *cents);
  }
  return list;
}

std::int64_t state_cents(const json& state, std::string_view key) { return integer_member(state, key).value_or(0); }

void require_admin(const local_session::LocalSession& session, const char* refusal) {
  if (!session.admin) throw Failure(refusal);
}

// The amount of a receive or a credit use: above 0 and not above what the order still owes.
std::int64_t incoming_amount(const json& document, const json& state) {
  const std::int64_t amount = required_cents_field(document, "amount_cents");
  if (amount == 0 || amount > state_cents(state, "remaining_cents")) {
    throw Failure("O sinal deve ser positivo e não pode superar o saldo restante");
  }
  return amount;
}

AdvanceActionOutcome receive(const json& document, const json& state) {
  const std::int64_t amount = incoming_amount(document, state);
  const std::string method = required_text_field(document, "method");
  if (!is_payment_method(method)) throw Failure("Forma de pagamento inválida");
  return {document, {{method, amount}}, true};
}

// The store's history is read once here and answers the credit left, the credit's origin and its
// funding alike.
AdvanceActionOutcome credit_use(sqlite::Connection& db, std::string_view store, const json& document,
                                const json& state) {
  const std::int64_t amount = incoming_amount(document, state);
  const auto customer = text_member(state, "customer_id");
  if (!customer) throw Failure("Identifique o cliente para usar crédito");
  const std::string source = required_text_field(document, "source");
  const json history = load_credit_history(db, store);
  const std::int64_t remaining = customer_credit_remaining(history, source, *customer);
  if (remaining < amount) throw Failure("Crédito insuficiente ou já utilizado");
  const json* origin = find_entry_by_operation(history, source);
  if (!origin) throw Failure("Crédito ausente");
  const json* stored_funding = detail::member(document_of(*origin), "credit_funding");
  auto funding = stored_funding ? read_funding_list(*stored_funding) : std::nullopt;
  if (!funding) throw Failure("Origem do crédito inválida");
  // What was spent before is skipped first, so a later use draws the next part of the same list. A
  // credit of 5000 made of pix 3000 and cash 2000 with 4000 remaining has used 1000, which leaves
  // pix 2000; a use of 2500 then takes pix 2000 and cash 500.
  const std::int64_t created =
      std::max<std::int64_t>(0, integer_member(document_of(*origin), "credit_cents").value_or(0));
  const std::int64_t used = detail::checked_sub(created, remaining);
  draw_funding(*funding, used);
  const FundingList pieces = draw_funding(*funding, amount);
  json out = document;
  out["funding"] = funding_json(pieces);
  out["method"] = "customer_credit";
  // No components, as no new money arrives, yet an open cash session is still required.
  return {std::move(out), {}, true};
}

AdvanceActionOutcome reverse(const json& document, const json& state, const local_session::LocalSession& session) {
  require_admin(session, "Estorno exige administrador");
  const json& history = state.at("history");
  const std::string source = required_text_field(document, "source");
  const json* receipt = find_receive_entry_by_operation(history, source);
  if (!receipt) throw Failure("Recebimento original não encontrado");
  const std::int64_t amount = required_cents_field(document, "amount_cents");
  // A receipt is reversed whole and once: for a receipt of 3000, an amount of 2000 is refused. The
  // amount must also still be available on the order.
  if (amount == 0 || amount > state_cents(state, "available_cents") ||
      integer_member(document_of(*receipt), "amount_cents") != amount ||
      any_reverse_event_for_source(history, source)) {
    throw Failure("Sinal já estornado, utilizado ou com valor divergente");
  }
  // One allocated cent anywhere in the order blocks the reversal, whichever receipt it came from,
  // because allocate draws on the order's whole pool.
  std::int64_t destinations = 0;
  for (const char* key : {"credit_cents", "refund_cents", "retain_cents", "pending_refund_cents"}) {
    destinations = detail::checked_add(destinations, sum_advance_field(history, "allocate", key));
  }
  if (destinations >= 1) throw Failure("Há destinações financeiras; use a regularização do saldo disponível");
  // Taken from the receipt, so the money goes back the way it came; a method in the command has no
  // effect on the component.
  const std::string method = required_text_field(document_of(*receipt), "method");
  return {document, {{method, -amount}}, true};
}

AdvanceActionOutcome allocate(const json& document, const json& state, const local_session::LocalSession& session) {
  require_admin(session, "Destinação de valores exige administrador");
  // All four amounts must be present, with 0 for a destination not used.
  const std::int64_t refund = required_cents_field(document, "refund_cents");
  const std::int64_t credit = required_cents_field(document, "credit_cents");
  const std::int64_t retain = required_cents_field(document, "retain_cents");
  const std::int64_t pending = required_cents_field(document, "pending_refund_cents");
  std::int64_t total = 0;
  for (const std::int64_t part : {refund, credit, retain, pending}) {
    if (__builtin_add_overflow(total, part, &total)) throw Failure("Valor acima do limite");
  }
  if (total < 1 || total > state_cents(state, "available_cents")) {
    throw Failure("A soma dos destinos deve corresponder ao valor disponível a regularizar");
  }
  // A credit_use looks a credit up by customer id, so a credit without one could not be spent.
  if (credit > 0 && !text_member(state, "customer_id")) {
    throw Failure("Cadastre o cliente antes de gerar crédito identificado");
  }
  // The refund is drawn first and the credit from what is left. With pix 3000 and cash 2000, a
  // refund of 3500 leaves cash 1500, and a credit of 1000 is then recorded as cash 1000. Swapping
  // the draws would change the recorded origin.
  FundingList pool = advance_funding_components(state);
  draw_funding(pool, refund);
  const FundingList credit_pieces = draw_funding(pool, credit);
  json out = document;
  out["credit_funding"] = funding_json(credit_pieces);
  // Without a refund no money leaves now, so the method goes unchecked and no cash session is
  // needed, even when part of the total is a pending refund.
  if (refund == 0) return {std::move(out), {}, false};
  const std::string method = required_text_field(document, "method");
  if (!is_payment_method(method)) throw Failure("Forma de devolução inválida");
  return {std::move(out), {{method, -refund}}, true};
}

AdvanceActionOutcome refund_execute(const json& document, const json& state,
                                    const local_session::LocalSession& session) {
  require_admin(session, "Devolução exige administrador");
  const json& history = state.at("history");
  const std::string source = required_text_field(document, "source");
  const json* allocation = find_allocate_entry_by_operation(history, source);
  if (!allocation) throw Failure("Devolução pendente não encontrada");
  const std::int64_t amount = required_cents_field(document, "amount_cents");
  // The pending amount is paid in full and once. The order's available_cents is not consulted
  // here; allocate checked the amount against it when it was set aside.
  if (amount == 0 || integer_member(document_of(*allocation), "pending_refund_cents") != amount ||
      any_refund_execute_event_for_source(history, source)) {
    throw Failure("Devolução já executada ou valor divergente");
  }
  const std::string method = required_text_field(document, "method");
  if (!is_payment_method(method)) throw Failure("Forma de devolução inválida");
  return {document, {{method, -amount}}, true};
}

}  // namespace

// Refuses an absent, fractional, negative or too large amount. Zero passes, so callers that need a
// positive amount test for it themselves.
std::int64_t required_cents_field(const json& object, std::string_view key) {
  const auto value = integer_member(object, key);
  if (!value || *value < 0 || *value > detail::cents_limit) throw Failure("Valor inválido: " + std::string(key));
  return *value;
}

// Takes from the list in its order and reduces it in place, so the next call continues where this
// one stopped. From pix 1000 and cash 4000, an amount of 1500 yields pix 1000 and cash 500 and
// leaves pix 0 and cash 3500. An amount of 0 yields no pieces. A shortfall throws after the list
// has been reduced, and a negative amount throws too.
FundingList draw_funding(FundingList& list, std::int64_t amount) {
  std::int64_t left = amount;
  FundingList pieces;
  for (auto& [method, remaining] : list) {
    const std::int64_t take = std::min(remaining, left);
    if (take < 1) continue;
    remaining -= take;
    left -= take;
    pieces.emplace_back(method, take);
  }
  if (left != 0) throw Failure("Origem financeira insuficiente");
  return pieces;
}

const json* find_receive_entry_by_operation(const json& history, std::string_view operation) {
  return find_entry(history, operation, "receive");
}
const json* find_allocate_entry_by_operation(const json& history, std::string_view operation) {
  return find_entry(history, operation, "allocate");
}
const json* find_entry_by_operation(const json& history, std::string_view operation) {
  return find_entry(history, operation, std::nullopt);
}
bool any_reverse_event_for_source(const json& history, std::string_view source) {
  return any_event_for_source(history, "reverse", source);
}
bool any_refund_execute_event_for_source(const json& history, std::string_view source) {
  return any_event_for_source(history, "refund_execute", source);
}

AdvanceActionOutcome evaluate_advance_action(sqlite::Connection& db, std::string_view store, std::string_view action,
                                             const json& document, const json& state,
                                             const local_session::LocalSession& session) {
  if (action == "receive") return receive(document, state);
  if (action == "credit_use") return credit_use(db, store, document, state);
  if (action == "reverse") return reverse(document, state, session);
  if (action == "allocate") return allocate(document, state, session);
  if (action == "refund_execute") return refund_execute(document, state, session);
  // The names above and the actions list in the commit code must stay in step; a name listed there
  // without a branch here ends in this refusal.
  throw Failure("Ação de sinal inválida");
}

}  // namespace vexul::order_advances
