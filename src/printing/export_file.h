#pragma once

// Saving a file the interface has made (a PDF, a spreadsheet, the CSV of import errors) where the
// operator chooses. Only a fixed set of names is accepted, and the bytes must be of the kind the
// name announces; the Save As dialog then proposes the name, and the bytes replace the chosen file
// whole: they go to a temporary file beside it, reach the disk and are renamed over it, so a failed
// write leaves an existing file as it was. Touches no database and takes no lock.

#include "platform/save_as.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexul::export_file {

inline constexpr std::size_t max_bytes = 64u * 1024u * 1024u;
inline constexpr std::size_t max_pattern_name_bytes = 160;

enum class Content { pdf, xlsx, utf8_text };

// The content check the name calls for, or none when the name is not among the allowed ones.
std::optional<Content> allowed_content(std::string_view name);

// Asks the operator where to save, and waits for the answer.
using SaveAsDialog = std::function<save_as::Outcome(const save_as::Request&)>;

// The chosen file's path, or none when the operator closed the dialog without choosing. Refusals,
// in the order they are checked: "Arquivo vazio ou acima de 64 MB", "Tipo de exportação não
// autorizado", "PDF inválido" / "Excel inválido" / "Relatório inválido", "Formato inválido",
// "Não foi possível abrir Salvar como ({code})", "Destino inválido" (no local path, or one that is
// not UTF-8), "Não foi possível gravar o arquivo: {error}".
std::optional<std::string> export_file(std::string_view name, std::span<const std::uint8_t> bytes,
                                       const SaveAsDialog& dialog);

}  // namespace vexul::export_file
