#pragma once

// Which operator the signed-in cloud user is for one establishment, whether an administrator
// there, and what the establishment is called in the cloud account.

#include "cloud/cloud_rpc.h"

#include <string>
#include <string_view>

namespace vexul::operator_status {

struct OperatorStatus {
  std::string operator_id;  // as the cloud sent it: checked to be a UUID, never rewritten
  bool admin = false;
  std::string store_name;  // may be empty
  bool operator==(const OperatorStatus&) const = default;
};

// Calls `desktop_operator_status` with {"_store": store}. Throws Failure with the rejection's
// message, or "Operador não autorizado" (no text `operator_id`), "Identidade inválida" (not a UUID
// in one of its four forms), "Permissão inválida" (`admin` not a boolean), "Loja inválida"
// (`store_name` not a text). Changes nothing locally.
OperatorStatus fetch_operator_status(const cloud_rpc::CloudConnection& connection, std::string_view store);

}  // namespace vexul::operator_status
