/*
 * Both kinds of secret take the same path: clear text goes through the protecting transform, the
 * private folder is prepared, and the sealed bytes are renamed over the target. Reading loads the
 * whole file, reverses the transform, then checks the result as JSON or as UTF-8. The outer
 * functions resolve the roaming folder and pass a path to the inner ones, which do the work on any
 * path given. Session actions share one process-wide lock; the remembered access does not take it.
 */
#include "access/protected_storage.h"

#include "platform/atomic_file.h"
#include "platform/data_folders.h"
#include "platform/protected_data.h"
#include "support/failure.h"
#include "support/poisonable_mutex.h"
#include "support/uuid.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace fs = std::filesystem;

namespace vexul::protected_storage {

namespace {

// A single lock for the session files of every key, so actions on two different keys also wait for
// each other.
PoisonableMutex<> cloud_session_lock;

// Outcome of one read. `missing` is set only when the open failed because no such file exists;
// `bytes` counts only when `ok` is true, since a failed read can leave a partial prefix there.
struct ReadResult {
  bool ok = false;
  bool missing = false;
  std::string bytes;
};

// Reads until end of file rather than trusting a size taken beforehand. An empty file is a success
// with empty `bytes`.
ReadResult read_whole_file(const fs::path& file) {
  ReadResult result;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.missing = errno == ENOENT;
    return result;
  }
  char buffer[8192];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt the read before any byte arrives; that is no failure, so the same
    // read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return result;
    }
    if (n == 0) break;
    result.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  result.ok = true;
  return result;
}

// Strict check: besides malformed sequences it refuses overlong forms, surrogates and values above
// 0x10FFFF. For example C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is accepted; C0 80
// gives 0, below the two-byte minimum 0x80, and is refused.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length;
    char32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Must come before the loop below, which reads `length - 1` bytes past the lead byte without
    // checking bounds.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Smallest code point that needs each length, indexed by the length itself; entries 0 and 1
    // are placeholders, as single bytes were handled above.
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Writes the protected bytes beside the target under a fresh "{uuid}.tmp" name and renames them
// over it; the temporary file never outlives a failure.
bool replace_file(const fs::path& target, std::string_view bytes) {
  const fs::path temporary = target.parent_path() / (uuid::new_v4() + ".tmp");
  // A true result is the failure branch. The temporary file is then removed, and an error of that
  // removal is ignored because the write has already failed.
  if (atomic_file::write_file_atomically({temporary, bytes, target})) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return false;
  }
  return true;
}

// Turns the exception into a bool so that each caller can answer with its own message.
bool prepare_folder(const fs::path& folder) {
  try {
    data_folders::ensure_private_folder_tree(folder);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool allowed_access_member(std::string_view name) {
  return name == "email" || name == "store" || name == "password" || name == "offlineSecret";
}

}  // namespace

// A status that cannot be obtained counts as nothing remembered, while a file that exists but
// cannot be read is a Failure.
std::optional<nlohmann::json> read_remembered_access(const fs::path& file) {
  std::error_code ec;
  const auto status = fs::status(file, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  auto read = read_whole_file(file);
  if (!read.ok) throw Failure("Não foi possível ler o acesso protegido");
  std::string clear = protected_data::dpapi_transform(read.bytes, false);
  // Parsing without exceptions yields a discarded value on bad JSON, so the clear text is wiped on
  // both outcomes before anything is thrown.
  auto value = nlohmann::json::parse(clear, nullptr, false);
  protected_data::wipe(clear);
  if (value.is_discarded()) throw Failure("Acesso protegido inválido");
  return value;
}

// Everything about the document is checked before the disk is touched, so a refused one leaves the
// previous access in place. An empty object passes the checks and is stored.
void write_remembered_access(const fs::path& file, const std::optional<nlohmann::json>& document) {
  if (!document) {
    std::error_code ec;
    const auto status = fs::status(file, ec);
    // Forgetting an access that is not there succeeds.
    if (ec || !fs::exists(status)) return;
    fs::remove(file, ec);
    if (ec) throw Failure("Não foi possível esquecer o acesso");
    return;
  }
  if (!document->is_object()) throw Failure("Acesso inválido");
  for (const auto& [name, value] : document->items()) {
    if (!allowed_access_member(name)) throw Failure("Acesso inválido");
  }
  for (const auto& [name, value] : document->items()) {
    // The type test must stay first, because `get_ref` throws on a value that is not a string. The
    // size is in bytes: 2048 passes, 2049 is refused.
    if (!value.is_string() || value.get_ref<const std::string&>().size() > max_access_member_bytes) {
      throw Failure("Acesso inválido");
    }
  }
  std::string clear;
  try {
    // `dump` throws when a string holds invalid UTF-8; that becomes the same refusal as any other
    // bad document.
    clear = document->dump();
  } catch (const std::exception&) {
    throw Failure("Acesso inválido");
  }
  std::string sealed;
  try {
    // If protecting fails, the clear text is wiped before the original exception goes on to the
    // caller.
    sealed = protected_data::dpapi_transform(clear, true);
  } catch (...) {
    protected_data::wipe(clear);
    throw;
  }
  protected_data::wipe(clear);
  const fs::path folder = file.parent_path();
  if (folder.empty()) throw Failure("Diretório inválido");
  if (!prepare_folder(folder)) throw Failure("Não foi possível preparar o acesso protegido");
  // Deliberately safer: one rename over the old file instead of deleting it first, so a failed write keeps the
  // previous access.
  if (!replace_file(file, sealed)) throw Failure("Não foi possível salvar o acesso protegido");
}

std::optional<std::string> cloud_session_storage_entry(const fs::path& file, std::string_view action,
                                                       const std::optional<std::string>& value) {
  // The lambda states its return type because its branches return both `nullopt` and a string,
  // which could not be deduced.
  return cloud_session_lock.with_lock("Armazenamento de sessão indisponível", [&](auto&) -> std::optional<std::string> {
    if (action == "read") {
      auto read = read_whole_file(file);
      if (!read.ok) {
        // Only a missing file means "no session"; other open or read errors are reported.
        if (read.missing) return std::nullopt;
        throw Failure("Não foi possível ler a sessão protegida");
      }
      std::string clear = protected_data::dpapi_transform(read.bytes, false);
      if (!valid_utf8(clear)) {
        protected_data::wipe(clear);
        throw Failure("Sessão protegida inválida");
      }
      return clear;
    }
    if (action == "write") {
      // An absent value is refused, but an empty text is accepted and stored.
      if (!value || value->size() > max_cloud_session_bytes) throw Failure("Sessão inválida");
      const std::string sealed = protected_data::dpapi_transform(*value, true);
      const fs::path folder = file.parent_path();
      if (folder.empty()) throw Failure("Diretório de sessão inválido");
      if (!prepare_folder(folder)) throw Failure("Não foi possível preparar a sessão protegida");
      if (!replace_file(file, sealed)) throw Failure("Não foi possível gravar a sessão protegida");
      return std::nullopt;
    }
    if (action == "remove") {
      std::error_code ec;
      fs::remove(file, ec);
      // Removing a session that does not exist counts as done.
      if (ec && ec != std::errc::no_such_file_or_directory)
        throw Failure("Não foi possível remover a sessão protegida");
      return std::nullopt;
    }
    throw Failure("Operação de sessão inválida");
  });
}

bool valid_cloud_session_key(std::string_view key) {
  // `substr` on a shorter key just yields fewer characters, so the comparison fails without
  // throwing. The two patterns may share a hyphen: "sb-auth-token" passes, with "-auth-token"
  // found at index 2.
  if (key.size() > 100 || key.substr(0, 3) != "sb-" || key.find("-auth-token") == std::string_view::npos) return false;
  // The key becomes a file name, and this alphabet has no slash or dot, so a key cannot lead out
  // of the session folder.
  for (char c : key) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed) return false;
  }
  return true;
}

std::optional<nlohmann::json> remember_access_read() {
  return read_remembered_access(data_folders::roaming_data_folder() / std::string(remembered_access_file_name));
}

void remember_access_write(const nlohmann::json& document) {
  const fs::path file = data_folders::roaming_data_folder() / std::string(remembered_access_file_name);
  // JSON null becomes an absent document, which selects the forgetting branch.
  write_remembered_access(file, document.is_null() ? std::nullopt : std::optional<nlohmann::json>(document));
}

std::optional<std::string> cloud_session_storage(std::string_view key, std::string_view action,
                                                 const std::optional<std::string>& value) {
  // Must precede building the path, which uses the key as it stands.
  if (!valid_cloud_session_key(key)) throw Failure("Chave de sessão inválida");
  const fs::path folder = data_folders::roaming_data_folder() / std::string(cloud_session_folder_name);
  return cloud_session_storage_entry(folder / (std::string(key) + ".dpapi"), action, value);
}

}  // namespace vexul::protected_storage
