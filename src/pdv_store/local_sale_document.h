#pragma once

// A sale recorded on this terminal rebuilt as a commercial document from its local sale rows, for a
// sale without a stored head and for the commit that has just recorded one. Reads only, on the
// caller's connection and transaction.

#include "documents/document.h"
#include "support/sqlite.h"

#include <string_view>

namespace vexul::pdv_operations {

// Lines by line id, payments by method; name, code and storage location from the catalogue as it
// is now (the product id as name when the product is gone), the rest as the sale recorded it.
// "Venda não encontrada" when the sale's row cannot be read (a database failure is also logged);
// a later database failure throws sqlite::Error.
document::Document read_local_sale_document(sqlite::Connection& db, std::string_view store, std::string_view sale);

}  // namespace vexul::pdv_operations
