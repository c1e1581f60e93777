// The point-of-sale commands of the sale, order and quote editors: committing a PDV command,
// reloading a head, the order list, whether an operation id is recorded, the audit trail of one
// entity and the editor's drafts.

#include "commands/change_events.h"
#include "commands/command_modules.h"
#include "commands/command_registration.h"
#include "desktop_engine/pdv_bodies.h"
#include "engine/engine_frame.h"
#include "support/failure.h"

#include <nlohmann/json.hpp>

#include <array>

namespace vexul::pdv_commands {

using command_registration::CommandContext;
using command_registration::compact;
using engine_frame::Frame;
using nlohmann::json;

// The reference body: the frame with the action's permission, then the commit.
std::string pdv_commit(const CommandContext& context) {
  // Read ahead of the frame because the permission the frame is opened with depends on the action
  // inside this record.
  const auto& command = context.args.record<pdv_command::Command>("command");
  // The permission is not fixed as in the other commands: commit_permission derives it from
  // command.action. A new action therefore needs its permission settled there, or the frame would
  // be opened with the wrong one.
  const auto head = engine_frame::in_store(context.desktop(), context.args.text("store"),
                                           {.permission = pdv_bodies::commit_permission(command.action)},
                                           [&](Frame& frame) { return pdv_bodies::commit(frame, command); });
  return cloud_rows::head_to_text(head);
}

std::string pdv_head(const CommandContext& context) {
  const auto& kind = context.args.text("kind");
  const auto& entity = context.args.text("entity");
  // The kind and the entity id together select the head, and every kind is read under sales.read,
  // orders included, whereas the order list below asks for orders.manage.
  const auto head = engine_frame::in_store(context.desktop(), context.args.text("store"), {.permission = "sales.read"},
                                           [&](Frame& frame) { return pdv_bodies::head(frame, kind, entity); });
  return cloud_rows::head_to_text(head);
}

std::string pdv_orders(const CommandContext& context) {
  const auto heads =
      engine_frame::in_store(context.desktop(), context.args.text("store"), {.permission = "orders.manage"},
                             [](Frame& frame) { return pdv_bodies::orders(frame); });
  // Created explicitly as an array so that a store without orders answers [] and not null, which a
  // default-constructed JSON value would give. The ordered type keeps the keys of each head in the
  // order they were inserted, where plain json would sort them by name.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& head : heads) list.push_back(cloud_rows::head_to_json(head));
  return compact(list);
}

std::string pdv_operation_exists(const CommandContext& context) {
  const auto& operation = context.args.text("operation");
  // The json wrapper turns the plain result of the body into a JSON value, which is what compact
  // is given throughout this group.
  return compact(
      json(engine_frame::in_store(context.desktop(), context.args.text("store"), {.permission = "sales.read"},
                                  [&](Frame& frame) { return pdv_bodies::operation_exists(frame, operation); })));
}

std::string pdv_audit(const CommandContext& context) {
  const auto& entity = context.args.text("entity");
  return compact(engine_frame::in_store(context.desktop(), context.args.text("store"), {.permission = "reports.read"},
                                        [&](Frame& frame) { return pdv_bodies::audit(frame, entity); }));
}

// One command serves every use of a draft: the optional document and the remove flag go to the
// body together, and the body picks the action from them. No combination is refused here, so a
// call with both a document and remove set also reaches it.
std::string pdv_draft(const CommandContext& context) {
  const auto& key = context.args.text("key");
  // Checked before the gate: a bad key never opens the database.
  if (!pdv_bodies::valid_draft_key(key)) throw Failure("Rascunho inválido");
  const auto& operator_id = context.args.text("operator");
  const auto document = context.args.optional_text("document");
  const bool remove = context.args.boolean("remove");
  // Even a call that only fetches a draft needs sales.write, since the frame is opened the same
  // way whatever the arguments ask for.
  const auto stored = engine_frame::in_store(
      context.desktop(), context.args.text("store"), {.permission = "sales.write"},
      [&](Frame& frame) { return pdv_bodies::draft(frame, key, operator_id, document, remove); });
  // Having no draft is an ordinary answer, sent as the JSON literal null and not raised as a
  // failure.
  return stored ? compact(json(*stored)) : std::string("null");
}

}  // namespace vexul::pdv_commands

namespace vexul::command_modules {

using namespace command_registration;
namespace events = change_events;
using W = WindowRule;

std::span<const Registration> pdv_commands() {
  // Only the commit announces the outbox events. Draft changes announce none, so another window is
  // not told of them by this table.
  static constexpr std::array rows = {
      Registration{"pdv_audit", W::any, {}, {}, &pdv_commands::pdv_audit},
      Registration{"pdv_commit", W::any, events::outbox, {}, &pdv_commands::pdv_commit},
      Registration{"pdv_draft", W::any, {}, {}, &pdv_commands::pdv_draft},
      Registration{"pdv_head", W::any, {}, {}, &pdv_commands::pdv_head},
      Registration{"pdv_operation_exists", W::any, {}, {}, &pdv_commands::pdv_operation_exists},
      Registration{"pdv_orders", W::any, {}, {}, &pdv_commands::pdv_orders},
  };
  return rows;
}

}  // namespace vexul::command_modules
