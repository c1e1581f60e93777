#pragma once

// A certificate authority made at run time for the loopback fakes: a CA certificate and a
// server certificate for 127.0.0.1 and localhost signed by it. Nothing is read from or left on
// disk unless a test asks for the CA file.

#include <filesystem>
#include <memory>
#include <string>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace vexul::testing {

class TestCertificateAuthority {
 public:
  // Makes a new CA and a server certificate (P-256 keys, valid for a day).
  TestCertificateAuthority();
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  const std::string& ca_pem() const { return ca_pem_; }
  X509* server_certificate() const { return server_cert_; }
  EVP_PKEY* server_key() const { return server_key_; }

  // Writes the CA certificate as PEM to `path` (for a process started with its path).
  void write_ca_file(const std::filesystem::path& path) const;

 private:
  EVP_PKEY* ca_key_ = nullptr;
  X509* ca_cert_ = nullptr;
  EVP_PKEY* server_key_ = nullptr;
  X509* server_cert_ = nullptr;
  std::string ca_pem_;
};

}  // namespace vexul::testing
