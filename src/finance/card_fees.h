#pragma once

// Card settlements: the card payments still to settle (the candidates) and the card bank closing
// of a cash session. The settlement list and a session's totals are read on the cash side
// (cash/card_settlements.h), whose session view shows them. All run on the
// caller's connection and inside its transaction or savepoint, opening none of their own; a
// refusal is a Failure with its text, a database failure an sqlite::Error.

#include "access/local_session.h"
#include "documents/command_records.h"
#include "finance/card_bank_conference.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vexul::card_fees {

// The sale-linked card payments that nobody has settled: one {gross_cents, method, occurred_at,
// sale, session, terminal} per sale, cash session, terminal and card method whose total is above
// 0 and whose sale and method are in neither `card_settlements` nor `card_closing_sources`.
// Without `session`, the movements this computer's terminal recorded; with it, every movement of
// that cash session, each counted for the terminal of its sale's "sale" movement. Latest
// `occurred_at` first, then sale, then session, terminal and method ascending. Refusals: "Origem
// da venda divergente; confira os movimentos preservados", "Pagamento de origem inválido",
// "Total de cartão acima do limite". Reads only.
nlohmann::json list_card_payment_candidates(sqlite::Connection& db, std::string_view store,
                                            std::optional<std::string_view> session);

// The bank check of a cash session against its PIX and card receipts: when selected card methods
// still hold unsettled payments, records once per session one closing settlement over all of them
// (with its sources and a pending intent in `card_settlement_outbox`) and answers {expected_cents,
// fee_cents, difference_cents, settlement}; otherwise writes nothing and `settlement` is null.
// `closing_id` is the shared closing's request id; `timestamp` any RFC 3339 time, recorded as
// the whole-second UTC text SQLite writes ("2026-05-01T20:00:00Z"). A failure after the first write leaves rows on the
// connection: the caller undoes its transaction or savepoint on any failure.
nlohmann::json commit_card_bank_closing(sqlite::Connection& db, const local_session::LocalSession& session,
                                        std::string_view session_id, std::string_view closing_id,
                                        const nlohmann::json& bank_check, std::string_view timestamp);

// What the acquirer paid for one card payment of one sale: the settlement, its fee expense (when
// the fee is above 0) and its intent in `card_settlement_outbox`, on a connection where the caller
// holds a transaction. Answers {fee_cents, id, state, transport}, or {duplicate, id, state} for a
// repeat of the same intent. Refusals in their order: "Sem permissão: cash.manage", "Conciliação
// de cartões exige administrador", "UUID inválido", "Valores ou modalidade inválidos", the
// receipt, deduction, reference, provider and date texts, "UUID reutilizado com conteúdo
// diferente", "Auditoria inválida", "Identificador já utilizado por outra operação",
// "Recebimento já conciliado, venda cancelada ou inexistente nesta loja", "Bruto não corresponde
// ao pagamento original".
using SettlementCommand = command_records::card_fee::Command;
nlohmann::json commit_card_settlement(sqlite::Connection& db, const local_session::LocalSession& session,
                                      const SettlementCommand& command, std::int64_t now);

// commit_card_settlement in a transaction of its own, committed on success, rolled back on any
// failure.
nlohmann::json commit_card_settlement_transaction(sqlite::Connection& db, const local_session::LocalSession& session,
                                                  const SettlementCommand& command, std::int64_t now);

// 1 to 200 settlements all or none, with one capture time: "Selecione de 1 a 200 pagamentos",
// "Pagamento ou UUID repetido no lote", then the first failing command's message. Answers
// {operations, state, transport}.
nlohmann::json commit_card_settlement_batch(sqlite::Connection& db, const local_session::LocalSession& session,
                                            const std::vector<SettlementCommand>& commands, std::int64_t now);

// The card-fee screen's reading for an administrator with `reports.read`: {candidates (this
// terminal's), rows (every settlement), scope, transport}.
nlohmann::json read_card_fees(sqlite::Connection& db, const local_session::LocalSession& session);

// commit_card_bank_closing as the bank conference takes it.
const card_bank_conference::CardBankClosing& card_bank_closing();

}  // namespace vexul::card_fees
