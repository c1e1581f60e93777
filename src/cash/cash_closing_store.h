#pragma once

// The two guards every local cash write on an existing session runs first, fence first, then
// membership, and the proof lookup behind the second. Both only read; a refusal is a Failure
// with its text, and the caller writes nothing.

#include "support/sqlite.h"

#include <cstdint>
#include <string_view>

namespace vexul::cash_closing_store {

// Passes without a fence or with an "aborted" one; a "frozen" or "closed" fence, or a state it
// does not know, refuses.
void check_cash_closing_fence(sqlite::Connection& db, std::string_view store, std::string_view session);

// A session whose document asks for membership proofs (`cash_membership_version` the whole number
// 2) needs this terminal's proof at the document's current revision. Refusals: the
// database text for a missing session, "Documento de caixa inválido", "Revisão de caixa
// ausente", and the wait for the proof.
void check_cash_membership_proof(sqlite::Connection& db, std::string_view store, std::string_view session);

bool membership_proof_exists(sqlite::Connection& db, std::string_view store, std::string_view session,
                             std::string_view terminal, std::int64_t revision);

}  // namespace vexul::cash_closing_store
