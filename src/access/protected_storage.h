#pragma once

// Small secrets of the signed-in user kept on disk, protected for that user alone: the access the
// sign-in screen remembers (`remember-access.dpapi`) and the interface's cloud sessions (one file
// per storage key in `cloud-session`), both in the roaming data folder. Files are replaced
// atomically; messages never carry a stored value.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexul::protected_storage {

inline constexpr std::string_view remembered_access_file_name = "remember-access.dpapi";
inline constexpr std::string_view cloud_session_folder_name = "cloud-session";
inline constexpr std::size_t max_access_member_bytes = 2048;
inline constexpr std::size_t max_cloud_session_bytes = 262144;

// The stored remembered access as parsed JSON, none when there is none. Failures: "Não foi
// possível ler o acesso protegido", the transform's texts, "Acesso protegido inválido".
std::optional<nlohmann::json> read_remembered_access(const std::filesystem::path& file);

// Stores `document` in place of the previous one, or forgets it when absent. The document must be
// an object of at most the members email, store, password, offlineSecret, each a text of at most
// 2048 bytes ("Acesso inválido"). Other failures: "Não foi possível esquecer o acesso", the
// transform's texts, "Diretório inválido", "Não foi possível preparar o acesso protegido", "Não
// foi possível salvar o acesso protegido".
void write_remembered_access(const std::filesystem::path& file, const std::optional<nlohmann::json>& document);

// Actions "read" (the stored text or none), "write" (stores `value`, none) and "remove" (none),
// one at a time for the whole process. Failures: "Armazenamento de sessão indisponível", "Não foi
// possível ler a sessão protegida", the transform's texts, "Sessão protegida inválida", "Sessão
// inválida", "Diretório de sessão inválido", "Não foi possível preparar a sessão protegida", "Não
// foi possível gravar a sessão protegida", "Não foi possível remover a sessão protegida",
// "Operação de sessão inválida".
std::optional<std::string> cloud_session_storage_entry(const std::filesystem::path& file, std::string_view action,
                                                       const std::optional<std::string>& value);

// A storage key of the cloud client: "sb-" first, "-auth-token" somewhere, at most 100 bytes of
// ASCII letters, digits and hyphens.
bool valid_cloud_session_key(std::string_view key);

// Command bodies, after the caller's origin check and window rule (the first two serve the main
// window alone). All resolve the roaming folder ("Diretório indisponível").

// `remember_access_read`: the stored object, or none (JSON null).
std::optional<nlohmann::json> remember_access_read();

// `remember_access_write` (document: any JSON value, null forgets): answers JSON null.
void remember_access_write(const nlohmann::json& document);

// `cloud_session_storage` (key, action, optional value): the stored text or none (JSON null).
// A key outside the rule above answers "Chave de sessão inválida".
std::optional<std::string> cloud_session_storage(std::string_view key, std::string_view action,
                                                 const std::optional<std::string>& value);

}  // namespace vexul::protected_storage
