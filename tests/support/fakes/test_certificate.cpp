/*
 * Builds two key pairs and two certificates in memory with OpenSSL and hands them out as PEM text.
 * The CA is finished and signed first, because the server certificate takes its issuer name and
 * key identifier from it and is signed with its key. Within each certificate, names and extensions
 * come before X509_sign, whose signature covers them. Failures caught by check become a
 * std::runtime_error, and the unique_ptr aliases free keys and certificates on the way out.
 */
#include "tests/support/fakes/test_certificate.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace marlun::testing::fakes {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key new_key() {
  Key k(EVP_EC_gen("P-256"));
  check(k != nullptr, "key");
  return k;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The subject certificate supplies the key that "hash" digests, and the issuer supplies the
  // identifier that "keyid" copies; so the public key must already be set.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  check(X509_add_ext(cert, ext, -1) == 1, "extension");
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

Cert new_cert(EVP_PKEY* key, const char* common_name, long serial) {
  Cert c(X509_new());
  check(c != nullptr, "certificate");
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 24 * 3600);
  X509_set_pubkey(c.get(), key);
  // This name belongs to the certificate: adding an entry edits it in place, and it must not be
  // freed here.
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return c;
}

// `write` gets a memory BIO and returns 1 on success, as the PEM_write_bio functions do.
std::string pem_of(auto write) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  check(bio && write(bio.get()) == 1, "PEM");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  // The data still belongs to the BIO, so it is copied into the string before the BIO is freed.
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

TestCertificate make_test_certificate() {
  Key ca_key = new_key();
  Cert ca = new_cert(ca_key.get(), "Marlun test CA", 1);
  // Issuer equal to subject, together with signing by its own key, makes this a self-signed root.
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  // X509_sign returns the signature's size, or 0 on failure, hence the comparison with 0 and not
  // with 1.
  check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "signing the CA");

  Key key = new_key();
  Cert leaf = new_cert(key.get(), "127.0.0.1", 2);
  X509_set_issuer_name(leaf.get(), X509_get_subject_name(ca.get()));
  add_extension(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(leaf.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  // Clients that connect by address match this IP entry; a common name that merely looks like an
  // address does not serve for that.
  add_extension(leaf.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1");
  add_extension(leaf.get(), ca.get(), NID_subject_key_identifier, "hash");
  // Needs the CA's subject key identifier added above; without it there is nothing to copy.
  add_extension(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid");
  check(X509_sign(leaf.get(), ca_key.get(), EVP_sha256()) > 0, "signing the certificate");

  TestCertificate out;
  out.ca_pem = pem_of([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()); });
  out.cert_pem = pem_of([&](BIO* b) { return PEM_write_bio_X509(b, leaf.get()); });
  // No cipher and no passphrase, so the key is written unencrypted. The CA's key is not handed out
  // and is freed on return.
  out.key_pem =
      pem_of([&](BIO* b) { return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  return out;
}

}  // namespace marlun::testing::fakes
