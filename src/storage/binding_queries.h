#pragma once

// The single-row statements of the terminal's binding gate and identity, read through the one
// single-row routine (support/single_row.h). They stand in the storage layer because the session
// code below the catalogue asks them too. Every one binds the `store` text exactly as given.

#include "support/single_row.h"

namespace vexul::catalog::queries {

using sqlite::Integer;
using sqlite::RowQuery;
using sqlite::Text;
using sqlite::TextOrNull;

// This computer's terminal id, the installation id of the file.
inline constexpr RowQuery<0, Text> installation_id{
    "SELECT installation_id FROM installation_identity WHERE singleton=1"};

// Unrevoked bindings of this installation to the store: the gate of every catalogue operation.
inline constexpr RowQuery<1, Integer> this_terminal_bindings{
    "SELECT COUNT(*) FROM terminal_bindings WHERE establishment_id=?1 AND "
    "terminal_id=(SELECT installation_id FROM installation_identity WHERE singleton=1) AND revoked_at IS NULL"};

// When the last full pull ended; absent both without a row and while it never completed.
inline constexpr RowQuery<1, TextOrNull> catalog_last_completed{
    "SELECT last_completed_at FROM catalog_state WHERE establishment_id=?1"};

// Bindings of this terminal to another store, or of another terminal to this store.
inline constexpr RowQuery<2, Integer> terminal_binding_conflicts{
    "SELECT COUNT(*) FROM terminal_bindings WHERE terminal_id=?1 AND establishment_id<>?2 OR establishment_id=?2 "
    "AND terminal_id<>?1"};

}  // namespace vexul::catalog::queries
