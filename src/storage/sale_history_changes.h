#pragma once

// What lets a connection keep what the sale history lists (desktop_engine/sale_read_model.cpp):
// plain-SQL triggers on every table the history reads note, at each write by any client, the sales
// it touched in sale_history_changes (one row a sale, under its latest sequence), or, for a write
// not tied to one sale that changes what the history shows, draw a new sale_history_mark, after
// which the history is read again whole. A write undone takes its notes and its mark with it.
// One sale's movements and cash contexts are found through their own indexes.

#include "support/sqlite.h"

namespace vexul::sale_history_changes {

// Creates the mark, the change table, their indexes and triggers, dropping the triggers that drew
// the mark at every write.
void create(sqlite::Connection& db);
// Whether all of them are there, and none of those older triggers.
bool present(sqlite::Connection& db);

}  // namespace vexul::sale_history_changes
