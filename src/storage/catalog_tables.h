#pragma once

// The two facts every catalogue operation starts from: this computer's terminal id and the
// binding gate, which lets an operation touch an establishment's catalogue only while this
// computer holds an unrevoked binding to it. Refusals are the database layer's invalid-query error
// ("Query is not read-only"); their cause goes to the diagnostic log, never to the answer.

#include "support/sqlite.h"

#include <string>
#include <string_view>

namespace vexul::catalog {

// The `installation_id` of the file's identity row; "Query returned no rows" without one.
std::string read_installation_id(sqlite::Connection& db);

// Succeeds only when `store` is a UUID (any of its four forms) and exactly one unrevoked binding
// ties this installation to `store`, compared byte for byte; otherwise refused.
void count_this_terminal_binding(sqlite::Connection& db, std::string_view store);

// Writes "catalog: refused: {cause}" to the diagnostic log and throws the invalid-query error.
// Causes are fixed texts of this module; no row data reaches the log.
[[noreturn]] void refuse(std::string_view cause);

}  // namespace vexul::catalog
