/*
 * Prepares the keys, certificates, secrets and folders the server starts from, keeping those
 * already complete. `provision` goes in a fixed order: the CA, the server certificate signed with
 * it, the JWT secret, the publishable key, the mail folder, and last the modes of what exists. The
 * steps pass results through the files on disk, so a new CA and an old one are read back the same
 * way. New files go through `write_private_file`. A failed step throws, which leaves the earlier
 * ones done for the next run to find.
 */
#include "vexul_cloud/provision.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "vexul_cloud/crypto.h"
#include "vexul_cloud/private_files.h"

namespace vexul::cloud_server {

namespace fs = std::filesystem;

namespace {

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("init: " + what);
}

// Rethrown through `check` so that the operator sees the same "init: " prefix as for other
// failures.
void make_private_folder(const fs::path& dir) {
  try {
    make_owner_only_folder(dir);
  } catch (const std::runtime_error& e) {
    check(false, e.what());
  }
}

// Written to a temporary name and renamed, created 0600 from the start.
void write_private_file(const fs::path& path, const std::string& content) {
  // A parent folder that already exists is set 0700 too, so a private file belongs in a folder no
  // other user needs.
  make_private_folder(path.parent_path());
  // The temporary file sits beside its target because a rename replaces in one step just within
  // one filesystem. A reader finds the old content or the whole new one; a `.part` left by an
  // interrupted run is truncated by the next write.
  const fs::path temporary = path.string() + ".part";
  try {
    write_owner_only_file(temporary, content);
  } catch (const std::runtime_error&) {
    check(false, "cannot write " + path.string());
  }
  fs::rename(temporary, path);
}

// OpenSSL objects are reference counted and must be released by their own free function, not by
// `delete`.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Takes over `bio` and frees it. The data pointer leads into the BIO's own buffer, which has no
// closing zero, so the text is copied by size before the free.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

// The null cipher leaves the key unencrypted in the PEM; its privacy rests on the file's mode.
std::string key_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  check(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
  return bio_text(bio);
}

std::string cert_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  check(PEM_write_bio_X509(bio, cert) == 1, "certificate PEM");
  return bio_text(bio);
}

// The file is closed before the result is checked, so the handle is released whether or not the
// PEM parses. The key returned is never null.
Key read_key(const fs::path& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  check(f != nullptr, "cannot read " + path.string());
  Key key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  check(key != nullptr, path.string() + " is not a private key");
  return key;
}

Cert read_cert(const fs::path& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  check(f != nullptr, "cannot read " + path.string());
  Cert cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  check(cert != nullptr, path.string() + " is not a certificate");
  return cert;
}

// The context names issuer and subject because some values are computed from them: "hash" from the
// subject's public key, "keyid" from the issuer's key identifier. The public key must therefore be
// set before this is called. X509_add_ext stores a copy, hence the free at the end.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "certificate extension " + value);
  check(X509_add_ext(cert, ext, -1) == 1, "certificate extension");
  X509_EXTENSION_free(ext);
}

// A null `issuer` makes a self-signed CA, and `issuer_key` must then be `key` itself; `alt_names`
// is read just for a server certificate.
Cert make_certificate(EVP_PKEY* key, const std::string& common_name, long days, X509* issuer, EVP_PKEY* issuer_key,
                      const std::string& alt_names) {
  Cert cert(X509_new());
  check(cert != nullptr, "certificate");
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  // A random serial: a re-made certificate never repeats one the browser has seen.
  const auto serial = random_bytes(8);
  BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(serial.data()), 8, nullptr);
  // Bit 63 cleared keeps the serial positive within 8 bytes, and bit 62 set keeps it from being
  // zero or short: it lies from 2^62 up to 2^63 - 1, with 62 random bits.
  BN_set_bit(bn, 62);
  BN_clear_bit(bn, 63);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting an hour back lets a client whose clock is slightly behind accept a certificate just
  // made.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("VEXUL nuvem local"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                             -1, 0);
  // For a CA the signer is the certificate itself, so its subject name must be complete before it
  // is copied as the issuer.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (issuer == nullptr) {
    // pathlen:0 lets this CA sign server certificates but no further CA.
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, alt_names);
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers every field and extension set above. The call
  // returns the signature's size, hence the test for more than 0.
  check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing");
  return cert;
}

bool is_ip_address(const std::string& name) {
  return !name.empty() && (name.find_first_not_of("0123456789.") == std::string::npos || name.find(':') != name.npos);
}

std::string alt_names_for(const std::vector<std::string>& extra) {
  std::vector<std::string> names = {"127.0.0.1", "localhost"};
  for (const auto& name : extra) {
    // A comma separates entries in that syntax, so a name holding one would be read as several.
    check(!name.empty() && name.find_first_of(", \t\r\n") == std::string::npos, "bad host name \"" + name + "\"");
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ",";
    out += (is_ip_address(name) ? "IP:" : "DNS:") + name;
  }
  return out;
}

}  // namespace

// Strips line ends at the end of the file, since the secrets are written with one; spaces stay
// part of the value. An empty file gives an empty string, which the callers' checks must catch.
std::string read_secret_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  std::string value = text.str();
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

// With a file in place the options are ignored, even when they differ from it.
void write_settings_file_if_missing(const fs::path& file, const InitOptions& options) {
  if (fs::exists(file)) return;
  check(!options.database.empty(), "no settings file at " + file.string() + "; give --database to make one");
  nlohmann::json doc = {{"database", options.database}, {"listen_address", "127.0.0.1"}};
  // Defaults are taken from a fresh `Settings`, so they are kept in one place; settings not
  // written here get theirs at load.
  doc["port"] = options.port > 0 ? options.port : Settings{}.port;
  doc["host_names"] = options.host_names;
  doc["access_token_seconds"] = Settings{}.access_token_seconds;
  // A bare file name has an empty parent path, which could not be made as a folder; the absolute
  // path has a real one.
  const auto absolute = fs::absolute(file);
  write_private_file(absolute, doc.dump(2) + "\n");
}

std::vector<std::string> provision(const Settings& s) {
  std::vector<std::string> lines;
  const auto note = [&](const std::string& what, const fs::path& path, bool made) {
    lines.push_back(what + (made ? " made: " : ": ") + path.string());
  };
  // A certificate fits just the key it was made from, so with either half missing both are made
  // again.
  if (!fs::exists(s.ca_certificate) || !fs::exists(s.ca_key)) {
    Key ca_key(EVP_EC_gen("P-256"));
    check(ca_key != nullptr, "key generation");
    Cert ca = make_certificate(ca_key.get(), "VEXUL CA local", 3650, nullptr, ca_key.get(), "");
    write_private_file(s.ca_key, key_pem(ca_key.get()));
    write_private_file(s.ca_certificate, cert_pem(ca.get()));
    // The CA certificate is what a second computer is given; it is not secret.
    ::chmod(s.ca_certificate.c_str(), 0644);
    // The old server certificate was signed by the CA just replaced; removing it makes the next
    // block issue a new one.
    fs::remove(s.tls_certificate);
    note("CA certificate", s.ca_certificate, true);
  } else {
    note("CA certificate", s.ca_certificate, false);
  }
  // Existence is the whole test: changed `host_names` reach the certificate once one of these two
  // files is gone.
  if (!fs::exists(s.tls_certificate) || !fs::exists(s.tls_key)) {
    Key ca_key = read_key(s.ca_key);
    Cert ca = read_cert(s.ca_certificate);
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    const std::string cn = s.host_names.empty() ? std::string("127.0.0.1") : s.host_names.front();
    Cert cert = make_certificate(key.get(), cn, 825, ca.get(), ca_key.get(), alt_names_for(s.host_names));
    write_private_file(s.tls_key, key_pem(key.get()));
    write_private_file(s.tls_certificate, cert_pem(cert.get()));
    note("server certificate", s.tls_certificate, true);
  } else {
    note("server certificate", s.tls_certificate, false);
  }
  if (!fs::exists(s.jwt_secret_file)) {
    // 48 random bytes become 64 base64url characters, above the 32 asked of a secret supplied by
    // the operator.
    write_private_file(s.jwt_secret_file, base64url(random_bytes(48)) + "\n");
    note("JWT secret", s.jwt_secret_file, true);
  } else {
    check(read_secret_file(s.jwt_secret_file).size() >= 32,
          "the JWT secret in " + s.jwt_secret_file.string() + " is shorter than 32 characters");
    note("JWT secret", s.jwt_secret_file, false);
  }
  if (!fs::exists(s.publishable_key_file)) {
    write_private_file(s.publishable_key_file, new_publishable_key() + "\n");
    note("publishable key", s.publishable_key_file, true);
  } else {
    check(is_publishable_key(read_secret_file(s.publishable_key_file)),
          s.publishable_key_file.string() + " does not hold a publishable key");
    note("publishable key", s.publishable_key_file, false);
  }
  // Looked at before the folder is made, or the note could not tell a new folder from an old one.
  const bool mail_made = !fs::exists(s.mail_folder);
  make_private_folder(s.mail_folder);
  note("mail folder", s.mail_folder, mail_made);
  // What an operator's copy or umask left open to others is closed at each start. The
  // certificates are public: the CA's is what a second computer is given.
  const fs::path updates = s.file.parent_path() / "updates";
  // The parent folders come from the settings, so a key path set inside a shared folder closes
  // that folder to others as well.
  for (auto& line : tighten_owner_only({s.file, s.jwt_secret_file, s.publishable_key_file, s.tls_key, s.ca_key},
                                       {s.jwt_secret_file.parent_path(), s.tls_key.parent_path(),
                                        s.ca_key.parent_path(), s.mail_folder, updates, updates / "packages"})) {
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace vexul::cloud_server
