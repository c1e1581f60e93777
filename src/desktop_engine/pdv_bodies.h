#pragma once

// The bodies of the six point-of-sale commands inside the engine frame. The command function picks
// the frame's permission (for `pdv_commit` from the command's action); the committing, the
// document checks and the heads belong to the point-of-sale module.

#include "documents/cloud_rows.h"
#include "documents/pdv_command.h"
#include "engine/engine_frame.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexul::pdv_bodies {

// `sales.edit` for "edit", `sales.cancel` for "cancel", `orders.manage` for the order and quote
// actions, `sales.write` for "sale" and any other text.
std::string_view commit_permission(std::string_view action);

// `pdv_commit`: the clock, then the commit; its head or its refusal.
cloud_rows::Head commit(engine_frame::Frame& frame, const pdv_command::Command& command);

// `pdv_head`: "Registro inválido" for a kind other than sale, order or quote; the head with its
// `customer_id` resolved to the canonical customer.
cloud_rows::Head head(engine_frame::Frame& frame, std::string_view kind, std::string_view entity);

// `pdv_orders`: the order list, each `customer_id` resolved.
std::vector<cloud_rows::Head> orders(engine_frame::Frame& frame);

// `pdv_operation_exists`: both texts as received.
bool operation_exists(engine_frame::Frame& frame, std::string_view operation);

// `pdv_audit`: "Auditoria completa exige administrador" for any other session; the entity's local
// operations and the remote copies of other terminals', by creation time then operation id.
nlohmann::json audit(engine_frame::Frame& frame, std::string_view entity);

// `pdv_draft` key rule: at most 120 bytes of ASCII letters, digits, ":" and "-".
bool valid_draft_key(std::string_view key);

// `pdv_draft`: saves, removes or only reads the session operator's draft under `key`; the stored
// text, or none. Refusals: "Operador alterado durante salvamento", "Rascunho inválido".
std::optional<std::string> draft(engine_frame::Frame& frame, std::string_view key, std::string_view operator_id,
                                 const std::optional<std::string>& document, bool remove);

}  // namespace vexul::pdv_bodies
