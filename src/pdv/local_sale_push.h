#pragma once

// The sending side of the local sale store: which sales are due, read in batches behind a cursor,
// and the claim that leases one for 120 seconds before it is sent. The lease is the row of the
// sale's sync control through the outbox; time is the database's own clock.

#include "pdv/local_sale_event.h"
#include "support/sqlite.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::offline_sales {

inline constexpr std::size_t pending_batch_size = 100;

// At most 100 ids of this terminal's due sales of the store, greater than `cursor` (text order),
// ascending: pending, or syncing with its lease passed; neither excluded nor held for review; not
// carried by a conversion. Sales in synced, conflict, error or excluded are never listed. Throws
// sqlite::Error.
std::vector<std::string> list_pending_offline_sale_ids(sqlite::Connection& db, std::string_view store,
                                                       std::string_view cursor);

// Leases the sale (syncing, lease until the database's second + 120, a new claim id, the attempt
// time, no last error) and answers its event. Refusals in order: "Identificador inválido", "Esta
// venda será enviada junto com a conversão do pedido pelo ciclo automático", "Terminal inválido",
// then inside BEGIN IMMEDIATE "Terminal revogado", "Venda local não encontrada", "Venda excluída da
// sincronização", "Venda anterior à sincronização requer exclusão administrativa", "Venda já
// sincronizada", "Operação em sincronização" (a live lease), "Venda local incompleta"; a refusal
// writes nothing. A sale in conflict or error is claimed like a pending one: the operator named it.
// Database failures throw sqlite::Error; one after the commit leaves the lease standing.
LocalSaleEvent claim_offline_sale_for_push(sqlite::Connection& db, std::string_view store, std::string_view operation);

}  // namespace vexul::offline_sales
