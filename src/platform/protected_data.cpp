/*
 * Seals and opens byte strings with libsodium's secretbox under a key kept in a file. Both forms
 * of dpapi_transform end in the one with an explicit key file, which loads the key, or creates it
 * when the file is absent, and wipes its copy on every way out. Restoring takes the same path as
 * protecting, so it too can create a key. Key trouble and a blob that does not open give the same
 * text, so a caller cannot tell them apart.
 */
#include "platform/protected_data.h"

#include "platform/data_folders.h"
#include "support/failure.h"
#include "support/uuid.h"

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstdint>

namespace fs = std::filesystem;

namespace vexul::protected_data {

const char* const transform_failed_text =
    "Windows não conseguiu proteger/restaurar o acesso. Digite suas credenciais novamente.";

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Holds the key only for the one transform and wipes it afterwards.
struct KeyBuffer {
  Key bytes{};
  ~KeyBuffer() { sodium_memzero(bytes.data(), bytes.size()); }
};

// With a 32-byte key, a 31-byte file ends the loop early and a 33-byte file yields an extra byte;
// both are refused.
bool read_exact(int fd, unsigned char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  // The key file holds the key and nothing more.
  unsigned char extra;
  ssize_t n;
  do n = ::read(fd, &extra, 1);
  while (n < 0 && errno == EINTR);
  return n == 0;
}

bool load_key(const fs::path& file, Key& key) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  // These checks use the open descriptor, so they describe the very file that is read even if the
  // path changes meanwhile. Mode 0640 is refused, for example, because 0640 & 077 leaves 040.
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            (info.st_mode & 077) == 0 && read_exact(fd, key.data(), key.size());
  ::close(fd);
  return ok;
}

bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Creates the key file whole or not at all: a full temporary file is linked into place, so two
// processes starting together agree on one key and no reader ever sees a partial key.
bool create_key(const fs::path& file, Key& key) {
  data_folders::ensure_private_folder_tree(file.parent_path());
  randombytes_buf(key.data(), key.size());
  const fs::path temporary = file.parent_path() / (uuid::new_v4() + ".tmp");
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = write_all(fd, key.data(), key.size()) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  // Unlike a rename, link fails when the name already exists, so a key that another process has
  // begun to use is never replaced.
  bool linked = ok && ::link(temporary.c_str(), file.c_str()) == 0;
  // Taken before unlink can change errno; it has meaning only when link was tried and failed.
  int link_error = errno;
  ::unlink(temporary.c_str());
  if (linked) return true;
  // Another process created the file first, so its key overwrites the random one generated above.
  if (ok && link_error == EEXIST) return load_key(file, key);
  return false;
}

bool obtain_key(const fs::path& file, Key& key) {
  if (load_key(file, key)) return true;
  std::error_code ec;
  // Creation is allowed only when the name itself is absent. A key file that load_key refused, or
  // a dangling link, fails here instead of being replaced.
  if (fs::symlink_status(file, ec).type() != fs::file_type::not_found) return false;
  try {
    return create_key(file, key);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

fs::path default_key_file() { return data_folders::roaming_data_folder() / "protection" / "user.key"; }

void wipe(std::string& buffer) noexcept {
  if (!buffer.empty()) sodium_memzero(buffer.data(), buffer.size());
  buffer.clear();
}

std::string dpapi_transform(std::string_view input, bool protect) {
  if (input.size() > 4294967295ULL) throw Failure("Credencial inválida");
  fs::path key_file;
  try {
    key_file = default_key_file();
  } catch (const Failure&) {
    throw Failure(transform_failed_text);
  }
  return dpapi_transform(key_file, input, protect);
}

std::string dpapi_transform(const fs::path& key_file, std::string_view input, bool protect) {
  if (input.size() > 4294967295ULL) throw Failure("Credencial inválida");
  // A repeated call returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) throw Failure(transform_failed_text);
  KeyBuffer key;
  if (!obtain_key(key_file, key.bytes)) throw Failure(transform_failed_text);
  const auto* in = reinterpret_cast<const unsigned char*>(input.data());
  if (protect) {
    // The layout is nonce (24 bytes), tag (16), then ciphertext, so 10 bytes of input become 50.
    std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + input.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, in, input.size(), nonce, key.bytes.data());
    return out;
  }
  // Without this check the unsigned subtraction below would wrap round for a short blob. One of
  // exactly 40 bytes passes and can restore to an empty string.
  if (input.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    throw Failure(transform_failed_text);
  }
  std::string out(input.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), in + crypto_secretbox_NONCEBYTES,
                                 input.size() - crypto_secretbox_NONCEBYTES, in, key.bytes.data()) != 0) {
    wipe(out);
    throw Failure(transform_failed_text);
  }
  return out;
}

}  // namespace vexul::protected_data
