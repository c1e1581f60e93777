#pragma once

// Guards that stop a wrongly packaged or wrongly placed executable before it touches shop data.

#include "config/generated_context.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string_view>

namespace vexul::resource_check {

inline constexpr std::string_view isolation_refused =
    "Produção recusada: identidade/diretório divergem do build existente";

// Builds the context on its own thread and checks it; the report or Failure.
nlohmann::json verify_packaged_resources();

// How far the listed files are checked: at start only that each is there (decompressing them all
// would hold the window back by tens of milliseconds); the self-check also decompresses each.
enum class Depth { present, decodable };

// The entry page, the manifest and every file it lists are embedded; the report or Failure (a
// listed file that does not decompress is a fault of the build and throws std::logic_error).
nlohmann::json check_embedded_resources(const generated_context::Context& context, Depth depth = Depth::present);

// The identifier is ours and the folder is named after it; Failure otherwise.
void enforce_environment_isolation(std::string_view identifier, const std::filesystem::path& folder);

}  // namespace vexul::resource_check
