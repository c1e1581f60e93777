#pragma once

// The local sale store: a sale recorded on this terminal with its lines, payments, stock movements
// and queue rows, written once and never changed but for its sync state; and the start-up step of
// its queue.

#include "documents/pdv_command.h"
#include "support/sqlite.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vexul::offline_sales {

// Records the sale `operation` inside the caller's transaction, which the caller abandons on a
// refusal. The same id recorded before with the same operator, terminal, notes, total discount,
// lines and payments (as multisets) is a repeat: nothing is written. `operation_prices`: the unit
// prices come from the operator's document and need not be the catalogue's. Returns `operation`.
// Refusals in check order: "Identificador inválido", "UUID já utilizado por uma edição de produto",
// "Operador inválido", "Terminal não autorizado", "Venda inválida", "Terminal inválido", per line
// "Produto inválido", "Item inválido", "Produto indisponível", "Preço ou versão desatualizada",
// "Quantidade fracionada não permitida para este produto", "Valor inválido", "Desconto inválido",
// then "Desconto total inválido ou não autorizado", "Pagamento inválido", "Pagamento divergente",
// and "Identificador já usado em outra venda" for the same id with another sale. Database failures
// throw sqlite::Error.
std::string record_offline_sale(sqlite::Connection& db, std::string_view store, std::string_view operator_id,
                                bool allow_discount, std::int64_t captured_at, std::string_view operation,
                                std::span<const pdv_command::SaleLineInput> lines,
                                std::span<const pdv_command::SalePaymentInput> payments, std::string_view notes,
                                bool operation_prices, std::int64_t total_discount_cents);

// Offline sales that a previous process had claimed for sending go back to pending with no lease,
// so the next sync sends them at once. Throws sqlite::Error.
void reset_syncing_offline_sales(sqlite::Connection& db);

}  // namespace vexul::offline_sales
