/*
 * Takes an export through a fixed sequence: size, name, leading bytes or encoding, dialog, write.
 * The name alone selects the content check, and every refusal that depends on the name or the
 * bytes comes before the dialog opens, so the operator is never asked for a place for a file that
 * would then be rejected. Cancelling ends the sequence with nothing written.
 */
#include "printing/export_file.h"

#include "platform/atomic_file.h"
#include "support/failure.h"
#include "support/text.h"
#include "support/uuid.h"

#include <array>
#include <filesystem>
#include <system_error>

namespace vexul::export_file {

namespace {

struct ExactName {
  std::string_view name;
  Content content;
};

// Compared as whole names, case included; names with a variable part are handled by the pattern
// functions below.
constexpr std::array exact_names = {
    ExactName{"lista-de-compra.pdf", Content::pdf},        ExactName{"lista-de-compra.xlsx", Content::xlsx},
    ExactName{"conferir-estoque.xlsx", Content::xlsx},     ExactName{"catalogo-produtos.xlsx", Content::xlsx},
    ExactName{"erros-importacao.csv", Content::utf8_text},
};

// Slashes, backslashes, spaces and capitals are outside the set, so a pattern name cannot carry a
// directory.
bool pattern_character(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Prefix, ending and each character must all fit: "documento-12.pdf" passes, "documento-A.pdf"
// does not.
bool fits_pattern(std::string_view name, std::string_view prefix) {
  if (name.size() > max_pattern_name_bytes || !name.starts_with(prefix) || !name.ends_with(".pdf")) return false;
  for (char c : name) {
    if (!pattern_character(c)) return false;
  }
  return true;
}

// "taxas-maquininha-YYYY-MM-DD.xlsx": the card-fee workbook of one day.
bool is_card_fee_name(std::string_view name) {
  constexpr std::string_view prefix = "taxas-maquininha-";
  constexpr std::string_view suffix = ".xlsx";
  // The exact length, 17 + 10 + 5 = 32 bytes, guarantees that the ten characters cut out below are
  // all that lies between prefix and suffix.
  if (name.size() != prefix.size() + 10 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return false;
  }
  const std::string_view date = name.substr(prefix.size(), 10);
  for (std::size_t i = 0; i < date.size(); ++i) {
    // Positions 4 and 7 hold the dashes of YYYY-MM-DD; the others must be digits. The shape is
    // checked, not the calendar.
    const bool dash = i == 4 || i == 7;
    if (dash ? date[i] != '-' : (date[i] < '0' || date[i] > '9')) return false;
  }
  return true;
}

// Accepts every character, so a check that uses it fails only on bytes that do not decode as
// UTF-8.
bool any_character(char32_t) { return true; }

// PDF and Excel are recognised by their first bytes alone; "PK" opens the ZIP container an xlsx
// file is. Text is checked to its end.
void check_content(Content content, std::span<const std::uint8_t> bytes) {
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  switch (content) {
    case Content::pdf:
      if (!view.starts_with("%PDF-")) throw Failure("PDF inválido");
      return;
    case Content::xlsx:
      if (!view.starts_with("PK")) throw Failure("Excel inválido");
      return;
    case Content::utf8_text:
      if (!text::every_character(view, any_character)) throw Failure("Relatório inválido");
      return;
  }
}

void write_replacing(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  // The temporary file stands beside the target, so the rename never crosses file systems.
  std::filesystem::path temporary = target;
  // A new UUID for each write keeps two exports to the same target from sharing a temporary file.
  temporary += ".vexul-" + uuid::new_v4() + ".tmp";
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A file the operator saves is the operator's document: ordinary permissions under the umask.
  const std::error_code error = atomic_file::write_file_atomically({temporary, view, target, 0666});
  if (!error) return;
  // The cleanup has its own error code, so a failed removal neither throws nor hides the write
  // error reported below.
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
  throw Failure("Não foi possível gravar o arquivo: " + error.message());
}

}  // namespace

std::optional<Content> allowed_content(std::string_view name) {
  for (const auto& entry : exact_names) {
    if (entry.name == name) return entry.content;
  }
  if (fits_pattern(name, "documento-") || fits_pattern(name, "relatorio-")) return Content::pdf;
  if (is_card_fee_name(name)) return Content::xlsx;
  return std::nullopt;
}

std::optional<std::string> export_file(std::string_view name, std::span<const std::uint8_t> bytes,
                                       const SaveAsDialog& dialog) {
  if (bytes.empty() || bytes.size() > max_bytes) throw Failure("Arquivo vazio ou acima de 64 MB");
  const auto content = allowed_content(name);
  if (!content) throw Failure("Tipo de exportação não autorizado");
  check_content(*content, bytes);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) throw Failure("Formato inválido");

  // The extension goes without its dot: "lista-de-compra.pdf" gives "pdf".
  const save_as::Outcome outcome = dialog({std::string(name), std::string(name.substr(dot + 1))});
  switch (outcome.kind) {
    case save_as::Outcome::Kind::cancelled: return std::nullopt;
    case save_as::Outcome::Kind::failed:
      throw Failure("Não foi possível abrir Salvar como (" + std::to_string(outcome.code) + ")");
    case save_as::Outcome::Kind::chosen: break;
  }
  if (!outcome.path || outcome.path->empty() || !text::every_character(*outcome.path, any_character)) {
    throw Failure("Destino inválido");
  }
  write_replacing(std::filesystem::path(*outcome.path), bytes);
  return outcome.path;
}

}  // namespace vexul::export_file
