#pragma once

// The bodies of the preference commands inside the engine frame (no local code): `ux_read` in its
// compact, full and pricing forms, `ux_save` with the permission its key needs, and
// `operation_note_read`. Each throws Failure with its one message.

#include "engine/desktop_state.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::preference_bodies {

using desktop_state::DesktopState;

struct ReadForm {
  bool compact = false;
  std::optional<std::int64_t> markup;
  bool markup_history = false;
};

// `ux_read`: a markup preview when `markup` is given, the markup history when asked, the settings
// record when compact, else the settings record with `directories`, `quotes` (with `sales.read`)
// and, with `products.manage`, `products`.
nlohmann::json ux_read(const DesktopState& state, std::string_view store, const ReadForm& form);

struct PreferenceChange {
  std::string store;
  std::string key;
  std::string operation;
  std::int64_t expected = 0;
  nlohmann::json document;
};

// `ux_save`: the key's permission ("Sem permissão: {key}"), then the save in the frame's
// transaction.
void ux_save(const DesktopState& state, const PreferenceChange& change);

// `operation_note_read`, with `sales.read`: one comment with the state of its newest unsynced change.
nlohmann::json operation_note_read(const DesktopState& state, std::string_view store, std::string_view key);

}  // namespace vexul::preference_bodies
