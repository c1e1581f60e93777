#include "cloud/operator_status.h"

#include "support/failure.h"
#include "support/uuid.h"

namespace vexul::operator_status {

OperatorStatus fetch_operator_status(const cloud_rpc::CloudConnection& connection, std::string_view store) {
  const nlohmann::json answer =
      cloud_rpc::call_cloud_rpc_json(connection, "desktop_operator_status", {{"_store", std::string(store)}});
  const auto member = [&](const char* key) -> const nlohmann::json* {
    if (!answer.is_object()) return nullptr;
    const auto it = answer.find(key);
    return it == answer.end() ? nullptr : &*it;
  };
  OperatorStatus status;
  const auto* operator_id = member("operator_id");
  if (!operator_id || !operator_id->is_string()) throw Failure("Operador não autorizado");
  status.operator_id = operator_id->get<std::string>();
  if (!uuid::is_uuid(status.operator_id)) throw Failure("Identidade inválida");
  const auto* admin = member("admin");
  if (!admin || !admin->is_boolean()) throw Failure("Permissão inválida");
  status.admin = admin->get<bool>();
  const auto* store_name = member("store_name");
  if (!store_name || !store_name->is_string()) throw Failure("Loja inválida");
  status.store_name = store_name->get<std::string>();
  return status;
}

}  // namespace vexul::operator_status
