#pragma once

// The current state of one sale, order or quote on this terminal, as a Head: its stored head (or,
// for a sale, its local sale), the sync state derived at every read from the unsynced entries that
// touch it, an order's cash session and the commercial number. Also the two lists the interface
// shows and the upsert of the heads a sync run pulls. Reads run inside the caller's transaction
// and see its writes; database failures throw sqlite::Error.

#include "documents/cloud_rows.h"
#include "support/sqlite.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::pdv_operations {

using cloud_rows::Head;

// A document its caller has just stored as a head, with the text written from it.
struct WrittenHead {
  std::string_view text;
  const document::Document& document;
};

// The kind is not checked (an unknown kind finds no stored head); the entity must be a UUID in
// any of its forms ("Identificador inválido") and is used exactly as given. Refusals: "Registro
// local inválido", "Pedido não encontrado", and the local sale reader's "Venda não encontrada".
// With `written`, a stored text that is still the written one and reads back as its document
// (document::reads_back_as_written) gives that document without being read again.
Head read_pdv_head(sqlite::Connection& db, std::string_view store, std::string_view kind, std::string_view entity,
                   const WrittenHead* written = nullptr);

// What read_pdv_head adds to a head once its kind, entity, revision and document are read: an
// order's time, the sync state and error, an order's cash session and the commercial number.
// A caller that reads many heads may know that some of these reads find no row (no unsynced
// operation of the entity, no unsynced quote conversion in the store, no unsynced state of its
// local sale), or not need the commercial number: those reads are then skipped.
struct FinishKnown {
  bool no_own_unsynced = false;
  bool no_conversions = false;
  bool no_local_sale_state = false;
  bool no_commercial_number = false;
};
void finish_pdv_head(sqlite::Connection& db, std::string_view store, Head& head, const FinishKnown& known = {});

// The walk of the order listing over order ids already in listing order: each step reads the
// heads of the ids it passes and yields the next order that still needs the operator, that is
// open or cancelled, or whose local operation was refused (sync in conflict or error). The kept
// heads keep the ids' order; nothing is sorted here.
struct OrderHeadWalk {
  sqlite::Connection& db;
  std::string_view store;
  std::span<const std::string> ids;  // the remaining ids; each step moves past what it read
};

// The next kept head, or none at the end of the ids. A head that cannot be read ends the walk with
// read_pdv_head's refusal or database error, and the listing fails as a whole.
std::optional<Head> next_listed_order_head(OrderHeadWalk& walk);

// Every order the walk keeps, newest first; the first failing head fails the list.
std::vector<Head> list_order_heads(sqlite::Connection& db, std::string_view store);

// Every quote, by its `occurred_at` text descending, then id descending.
std::vector<Head> list_quote_heads(sqlite::Connection& db, std::string_view store);

// One page of heads pulled from the cloud, in a transaction of its own: a head whose entity has
// unsynced local work is skipped, and a stored revision is never lowered. Refusals roll the page
// back: "Identificador inválido", "Snapshot inválido" (a kind outside sale, order, quote, or a
// revision outside 1 to 2^53 − 1).
void upsert_remote_pdv_head(sqlite::Connection& db, std::string_view store, std::span<const Head> heads);

}  // namespace vexul::pdv_operations
