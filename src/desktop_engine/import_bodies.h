#pragma once

// The bodies of the catalogue import commands and of the purchase-list preview, each on the
// engine frame. Only an administrator holding `products.manage` imports ("Somente administrador
// pode importar") or prints a purchase list ("Somente administrador pode imprimir compras"); jobs
// and mappings are the session operator's own.

#include "engine/engine_frame.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::import_bodies {

inline constexpr std::string_view backup_folder = "catalog-backups";

// The database copy of a job: catalog-backups/before-import-{job}.sqlite beside the legacy file,
// the job in its canonical lower-case form.
std::filesystem::path backup_path(const desktop_state::DesktopState& state, std::string_view job);

// `catalog_import_begin`: the job and the plan are checked before the gate; then the same plan of
// a recorded job answers its stored copy, another plan "Lote já utilizado com outro conteúdo"; a
// new job takes a full copy of the database (created exclusively, 0600 in a 0700 folder) and is
// recorded with it. The copies of the store's ten newest jobs are kept, older ones removed.
// The plan may be a call's argument kept as its text (json_text::parse_message); it is let go once
// its canonical text is made. Answers {backup, job}.
nlohmann::json begin(const desktop_state::DesktopState& state, std::string_view store, std::string_view job,
                     nlohmann::json plan);

// `catalog_import_chunk`: the job's chunk at `offset` applied (or its stored result answered) with
// this computer's terminal id, each row saved as the product save saves an administrator's edit.
nlohmann::json chunk(const desktop_state::DesktopState& state, std::string_view store, std::string_view job,
                     std::uint64_t offset);

// `catalog_import_jobs`: the operator's ten newest jobs.
nlohmann::json jobs(const desktop_state::DesktopState& state, std::string_view store);

// `catalog_import_mapping`: saves when both a name and a document are given, then lists.
nlohmann::json mappings(const desktop_state::DesktopState& state, std::string_view store,
                        const std::optional<std::string>& name, const std::optional<nlohmann::json>& document);

// The purchase list a preview stores, checked member by member; whatever its shape, a refusal is
// one of "Lista inválida", "Lista de impressão inválida", "Texto de impressão inválido",
// "Quantidade inválida".
void check_preview_document(const nlohmann::json& document);

// `purchase_preview_read`. With a document (the window opener's save form): checks the list,
// purges the previews older than a day and stores it, answering {id}. Without one, the stored
// document of `id`. Refusals: "Impressão inválida", "Lista inválida", "Lista de impressão
// inválida", "Texto de impressão inválido", "Quantidade inválida", "Visualização não encontrada
// neste estabelecimento".
nlohmann::json purchase_preview(const desktop_state::DesktopState& state, std::string_view store,
                                const std::optional<std::string>& id, const std::optional<nlohmann::json>& document);

}  // namespace vexul::import_bodies
