#pragma once

// The PDV operations of this terminal on their way to the cloud: the claim of the next due
// operation (oldest first, once everything it depends on is synced) under a 120-second lease, the
// push event built from it, the remote procedure it goes by, and the outcome of the cloud's answer
// with the stock receipts checked against what the operation moved. Every state an operation
// takes is written here: pending (committed, given back, or left for a retry 15 seconds later),
// syncing (claimed), synced (final), error and conflict (refused: the entity waits for review).
// "Now" is always the database's clock.

#include "documents/document.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::pdv_operations {

// One loaded and leased operation, held by the push until its outcome is applied.
struct ClaimedPdvOperation {
  std::string operation;
  std::string terminal;
  std::string operator_id;  // the operator who committed the command
  std::string kind;
  std::string entity;
  std::string action;
  document::Document document;
  std::string captured_at;
  nlohmann::json before;
  std::optional<nlohmann::json> sale_payload;
  std::int64_t expected_revision = 0;
  std::int64_t lease_until = 0;  // the claim's own lease end
};

// Leases the oldest due operation of this terminal in the store whose dependencies have all
// reached the cloud; none when nothing is due. In one transaction of its own. A due operation whose
// stored documents cannot be read ("Auditoria inválida", "Registro local inválido", "Snapshot de
// conversão inválido") is set to error with last_error "invalid_local_record" and logged, so the
// queue behind it moves on while its entity stays held; the claim then looks for the next one.
// Database failures throw sqlite::Error; the transaction is rolled back and nothing changes.
std::optional<ClaimedPdvOperation> claim_next_pdv_operation(sqlite::Connection& db, std::string_view store);

// Gives a claimed operation back unsent: pending, due at once, its attempts kept. False when the
// row no longer carries this claim.
bool release_pdv_operation(sqlite::Connection& db, std::string_view store, const ClaimedPdvOperation& claimed);

// The push event: exactly the eleven keys operation, terminal, operator, kind, entity, action,
// captured_at, expected_revision, before, document and sale_payload (null when absent); keys in
// byte order.
nlohmann::json pdv_operation_event_to_json(const ClaimedPdvOperation& claimed);

// "sync_pdv_order_stock_v1" for an order saved, converted or cancelled, or a quote turned into an
// order, whose document commits stock (version exactly 1); "sync_pdv_operation_zip23" otherwise.
// An order with advance events goes by "sync_pdv_order_advances_v1" instead, which the caller
// decides.
std::string_view pdv_operation_rpc_name(std::string_view kind, std::string_view action,
                                        std::int64_t stock_commitment_version);

// The cloud's code as it may be kept: a text of 1 to 80 of a-z, 0-9 and "_" as it is, any other
// text "invalid_reply", no text none.
std::optional<std::string> kept_answer_code(const nlohmann::json& answer);

// Records the answer to the operation in one transaction of its own. "accepted" is checked
// against what the operation moved and stores its stock receipts (and, for a conversion, the
// converted sale's through its local sale) before the operation becomes synced; "error" and
// "conflict" are final (a conversion's local sale shows the same); any other status leaves it
// pending for 15 seconds. A synced operation never changes. A refusal puts the cash session of
// the operation's financial context in review in the same transaction. Refusals roll everything back:
// "Recibo de outra operação", "Recibo de conversão inválido", "Recibo de venda incompleto", "Recibo
// inválido", "Recibo incompleto", "Produto inválido", "Versão inválida", "Quantidade inválida",
// "Recibo divergente", "Recibo alterado", the local sale receipt's own; database failures as their
// text (Failure).
void apply_pdv_operation_outcome(sqlite::Connection& db, std::string_view store, std::string_view operation,
                                 const nlohmann::json& answer);

}  // namespace vexul::pdv_operations
