#pragma once

// The sale read model: every sale an establishment's database knows, rebuilt as one view each,
// from this terminal's local sales and from the PDV sale heads; a sale in both stores shows once.
// It only reads, inside its caller's frame (gate held, session guarded, permission tested).

#include "support/json_writer.h"
#include "support/sqlite.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace vexul::sale_read_model {

// The views of `store`, newest `occurred_at` first, then greatest id (both compared as bytes).
// A local sale without a head gives 15 members; a sale with a head 25. Failures, with no partial
// list: the local sale listing's ("Terminal inválido", "Terminal não autorizado"), the head
// reader's ("Identificador inválido", "Registro local inválido"), the database's own text.
nlohmann::json list_sale_views(sqlite::Connection& db, std::string_view store);

// The same views one at a time, in the same order, each handed to `each` as soon as it is made:
// the list is never held whole. The refusals come before the first view.
void each_sale_view(sqlite::Connection& db, std::string_view store,
                    const std::function<void(nlohmann::json& view)>& each);

// The same views written into `out` one after the other (the members of the array it stands in),
// `after_each` called after each, byte for byte as their values' dump; a sale for which `excluded`
// holds shows "sync_status" "excluded". `excluded` is first asked once the refusals are past.
void write_sale_views(sqlite::Connection& db, std::string_view store, json_writer::Writer& out,
                      const std::function<bool(const std::string& id)>& excluded,
                      const std::function<void()>& after_each);

}  // namespace vexul::sale_read_model
