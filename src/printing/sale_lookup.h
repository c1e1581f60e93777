#pragma once

// Whether a sale is among the sales this database shows: a local sale recorded by this terminal or
// a sale head of the store, the id compared byte for byte. Reads only.

#include "support/sqlite.h"

#include <string_view>

namespace vexul::sale_lookup {

bool sale_is_shown(sqlite::Connection& db, std::string_view store, std::string_view sale);

}  // namespace vexul::sale_lookup
