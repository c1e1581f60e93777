#pragma once

// The ledger actions of the finance command: a settlement of a title, its reversal, a transfer
// between two accounts. Each runs inside the finance command's transaction, after its event was
// written (every entry refers to it), and throws Failure on a refusal, which rolls all back.

#include "finance/finance_actions.h"

#include <optional>
#include <string_view>

namespace vexul::finance {

// `before`: the record of the command's kind and id, as stored before the command.
void settle(sqlite::Connection& db, std::string_view store, const Command& command,
            const std::optional<StoredRecord>& before);
void reverse(sqlite::Connection& db, std::string_view store, const Command& command);
void transfer(sqlite::Connection& db, std::string_view store, const Command& command,
              const std::optional<StoredRecord>& before);

// The stored document of an active account of the store: "UUID inválido", "Conta não cadastrada
// nesta loja", "Conta inativa".
Json load_active_account(sqlite::Connection& db, std::string_view store, std::string_view account);

}  // namespace vexul::finance
