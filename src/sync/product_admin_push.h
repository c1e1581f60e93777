#pragma once

// The product administration push: the edits queued on this terminal sent to the cloud one at a
// time, in queue order, each answer recorded on its row (synced, in conflict or in error) with the
// stock receipt of an accepted stock change. The gate is held while a batch is read and while one
// answer is applied, never during a remote call; the session is checked before each batch and
// each call.

#include "access/local_session.h"
#include "cloud/cloud_rpc.h"
#include "storage/database_gate.h"
#include "support/sqlite.h"

#include <string_view>

namespace vexul::product_admin_push {

// Nothing is sent unless the session's operator holds `products.manage`. Batches are read again
// after each one, so an edit that waited behind an edit now synced goes in the same run. The first
// failure ends the push: the session's text, "Banco indisponível", the database error's text, the
// call's text or the answer's refusal; the unanswered edits stay pending.
void push_product_admin_operations(sqlite::Connection& db, const local_session::LocalSession& snapshot,
                                   local_session::SessionLock& sessions, database_gate::DatabaseGate& gate,
                                   std::string_view store, const cloud_rpc::CloudConnection& cloud);

}  // namespace vexul::product_admin_push
