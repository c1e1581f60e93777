#pragma once

// The bodies of the scope documents' commands inside the engine frame: the store profile, this
// terminal's A4 format and the operator's support tickets, read and saved through the profile
// module. No permission is tested here: the save decides what the operator may write.

#include "engine/engine_frame.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

namespace vexul::scope_bodies {

// `patch30_read`: {profile_sync, rows, terminal, transport}.
nlohmann::json patch30_read(engine_frame::Frame& frame, std::string_view scope);

// `patch30_save`: the clock first ("Relógio inválido"), then the save's answer.
nlohmann::json patch30_save(engine_frame::Frame& frame, std::string_view scope, std::string_view operation,
                            std::int64_t expected, const nlohmann::json& document);

}  // namespace vexul::scope_bodies
