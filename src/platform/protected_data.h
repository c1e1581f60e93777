#pragma once

// Data protected for the current user, standing in for the Windows data-protection interface:
// libsodium's secretbox under a random key that belongs to this user alone (a 0600 file in a
// 0700 folder of the user's configuration folder). A protected blob is the nonce followed by the
// sealed bytes, nothing else; another user's key, or any change to the blob, fails to open it.

#include <filesystem>
#include <string>
#include <string_view>

namespace vexul::protected_data {

// "Windows não conseguiu proteger/restaurar o acesso. Digite suas credenciais novamente."
extern const char* const transform_failed_text;

// The current user's key file: the roaming data folder's "protection/user.key"; Failure
// "Diretório indisponível" when the user's folder is not known.
std::filesystem::path default_key_file();

// Protects (true) or restores (false) bytes with the current user's key, which is created on first
// use. Failures: "Credencial inválida" for an input longer than 4,294,967,295 bytes, else the
// transform text above (no key, a blob of another user, a changed or truncated blob).
std::string dpapi_transform(std::string_view input, bool protect);

// The same with an explicit key file (tests use it to play another user).
std::string dpapi_transform(const std::filesystem::path& key_file, std::string_view input, bool protect);

// Overwrites a buffer that held a secret in clear text with zeros and empties it.
void wipe(std::string& buffer) noexcept;

}  // namespace vexul::protected_data
