#pragma once
// A certificate authority and a server certificate made at run time for the fake HTTPS servers,
// so that a client trusting only this authority talks to them under the production host names.
#include <string>
#include <vector>

namespace dorv::test {

// The API hosts of the model providers, plus localhost and 127.0.0.1.
std::vector<std::string> default_test_hosts();

class TestTls {
 public:
  // Names that read as IPv4 or IPv6 addresses become IP entries of the certificate, the others DNS
  // entries. Aborts the test program if OpenSSL fails: nothing can be tested without it.
  explicit TestTls(std::vector<std::string> names = default_test_hosts());
  ~TestTls();  // removes the CA file
  TestTls(const TestTls&) = delete;
  TestTls& operator=(const TestTls&) = delete;

  // A PEM file holding only the authority's certificate, for HttpClientOptions::ca_file.
  const std::string& ca_file() const { return ca_file_; }
  const std::string& ca_certificate_pem() const { return ca_certificate_pem_; }
  // The server's certificate (issued by the authority) and its private key.
  const std::string& server_certificate_pem() const { return server_certificate_pem_; }
  const std::string& server_key_pem() const { return server_key_pem_; }
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
  std::string ca_certificate_pem_;
  std::string server_certificate_pem_;
  std::string server_key_pem_;
  std::string ca_file_;
};

}  // namespace dorv::test
