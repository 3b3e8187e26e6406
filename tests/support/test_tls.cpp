/*
 * Builds a two-step certificate chain in memory with OpenSSL and hands it out as PEM text. The
 * constructor does everything in order: the authority gets a key, a body, its extensions and its
 * own signature, and then the server's certificate goes through the same steps but is signed with
 * the authority's key. The helpers report failure through one check that throws, so no half-made
 * chain reaches a test. Only the authority's certificate is written to disk, and the destructor
 * removes that file.
 */
#include "support/test_tls.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace dorv::test {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertificatePtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Throws instead of returning a status, so each OpenSSL call can be checked in one line. The
// callers compare against that call's own success value: 1, non-null or, for signing, a positive
// size.
void require_tls(bool condition, const char* what) {
  if (!condition) throw std::runtime_error(std::string("test TLS set-up failed: ") + what);
}

bool is_ip_address(const std::string& name) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

KeyPtr make_key() {
  KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  require_tls(key != nullptr, "key generation");
  return key;
}

// The context carries both certificates because some values are computed from them: "hash" reads
// the subject's public key and "keyid:always" reads the issuer's key identifier. Both certificates
// must therefore have their keys set before this is called.
void add_extension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  require_tls(extension != nullptr, "certificate extension");
  // X509_add_ext stores a copy, so the extension is freed here whether or not it was added; the
  // check comes after the free.
  const int added = X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
  require_tls(added == 1, "adding a certificate extension");
}

// A certificate for `key` named `common_name`, issued by `issuer` (itself when null), valid from an
// hour ago for two days. Signed afterwards, once its extensions are in.
CertificatePtr make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer) {
  CertificatePtr certificate(X509_new(), &X509_free);
  require_tls(certificate != nullptr, "certificate allocation");
  X509* cert = certificate.get();
  // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
  require_tls(X509_set_version(cert, 2) == 1, "certificate version");
  unsigned char serial[16];
  require_tls(RAND_bytes(serial, sizeof serial) == 1, "serial number");
  serial[0] &= 0x7f;  // a positive number
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  require_tls(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert)) != nullptr, "serial number");
  BN_free(number);
  // Both offsets are seconds from now, so the certificate is valid for about 49 hours in all. The
  // hour in the past keeps it valid for a clock that runs slightly behind.
  require_tls(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr, "validity");
  require_tls(X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 24 * 3600) != nullptr, "validity");
  require_tls(X509_set_pubkey(cert, key) == 1, "public key");
  // This points into the certificate itself, so the entries added below need no call to put them
  // back.
  X509_NAME* name = X509_get_subject_name(cert);
  require_tls(
      X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Dorv tests"), -1, -1,
                                 0) == 1 &&
          X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) == 1,
      "subject name");
  // For the authority the issuer is its own subject name, which is why the subject has to be
  // filled in first.
  X509* signer = issuer != nullptr ? issuer : cert;
  require_tls(X509_set_issuer_name(cert, X509_get_subject_name(signer)) == 1, "issuer name");
  return certificate;
}

// The signature covers the whole body, extensions included, so anything added later would
// invalidate it. X509_sign answers the signature's size, hence the test for more than zero.
void sign(X509* certificate, EVP_PKEY* key) { require_tls(X509_sign(certificate, key, EVP_sha256()) > 0, "signing"); }

std::string certificate_pem(X509* certificate) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  require_tls(bio && PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM of a certificate");
  char* data = nullptr;
  // The data still belongs to the BIO, so it is copied into the string before the BIO is freed on
  // return.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::string key_pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // No cipher and no passphrase are given, so the key is written unencrypted and a server can load
  // it without a prompt.
  require_tls(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
              "PEM of a key");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::string write_temporary_file(const std::string& contents) {
  std::string path = (std::filesystem::temp_directory_path() / "dorv-test-ca-XXXXXX.pem").string();
  // The 4 is the length of ".pem", which tells mkstemps where the X's end. It replaces them inside
  // `path`, so `path` then names the created file.
  const int fd = mkstemps(path.data(), 4);
  require_tls(fd >= 0, "creating the CA file");
  std::size_t written = 0;
  // write() may take only part of the data, so the loop goes on from where it stopped. An error
  // ends the loop, and the length check after the close reports it.
  while (written < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  require_tls(written == contents.size(), "writing the CA file");
  return path;
}

}  // namespace

std::vector<std::string> default_test_hosts() {
  return {"generativelanguage.googleapis.com",
          "api.groq.com",
          "openrouter.ai",
          "api.openai.com",
          "api.anthropic.com",
          "api.deepseek.com",
          "api.x.ai",
          "localhost",
          "127.0.0.1"};
}

TestTls::TestTls(std::vector<std::string> names) : names_(std::move(names)) {
  // The first name becomes the server's common name below, so an empty list has to stop here.
  require_tls(!names_.empty(), "a certificate needs at least one name");
  KeyPtr ca_key = make_key();
  CertificatePtr ca = make_certificate(ca_key.get(), "Dorv test authority", nullptr);
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Has to be in place before the server's authority key identifier is made, since that one copies
  // this value.
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  sign(ca.get(), ca_key.get());

  KeyPtr server_key = make_key();
  CertificatePtr server = make_certificate(server_key.get(), names_.front(), ca.get());
  std::string alternative_names;
  for (const std::string& name : names_) {
    if (!alternative_names.empty()) alternative_names += ',';
    alternative_names += (is_ip_address(name) ? "IP:" : "DNS:") + name;
  }
  add_extension(server.get(), ca.get(), NID_subject_alt_name, alternative_names);
  add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  sign(server.get(), ca_key.get());

  ca_certificate_pem_ = certificate_pem(ca.get());
  server_certificate_pem_ = certificate_pem(server.get());
  server_key_pem_ = key_pem(server_key.get());
  ca_file_ = write_temporary_file(ca_certificate_pem_);
}

TestTls::~TestTls() {
  // The error_code overload keeps a file that is already gone, or cannot be removed, from throwing
  // out of the destructor.
  std::error_code ignored;
  std::filesystem::remove(ca_file_, ignored);
}

}  // namespace dorv::test
