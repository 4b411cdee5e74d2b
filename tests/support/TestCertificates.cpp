/*
 * Builds a small set of certificates in a temporary folder: a self-signed authority, a server
 * certificate it signs, and a second authority unrelated to both. The first call of
 * testCertificates() constructs a static CertificateFolder, which makes the keys and certificates,
 * writes them as PEM and keeps only their paths; later calls return the same paths. Failures
 * caught by check() become exceptions, and the unique_ptr aliases free the OpenSSL objects on the
 * way out.
 */
#include "tests/support/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace testsupport {
namespace {

namespace fs = std::filesystem;

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

// `what` completes the message, as in "test certificates: key generation failed".
void check(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(std::string("test certificates: ") + what + " failed");
}

Key makeKey() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// `value` is in OpenSSL's configuration syntax: in "critical,CA:TRUE" the first word marks the
// extension critical and the rest is its content.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context supplies the certificates that some values are computed from: "hash" reads the
  // subject's public key, "keyid" the issuer's key identifier. The public key must therefore be
  // set before extensions are added.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, "certificate extension");
  // X509_add_ext stores a copy, at the end for -1, so the original is still ours to free.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A null issuer makes the certificate self-signed; issuerKey must then be the same key as `key`.
// Otherwise it must be the private key belonging to `issuer`.
Certificate makeCertificate(EVP_PKEY* key, const char* commonName, long serial, X509* issuer,
                            EVP_PKEY* issuerKey, bool authority) {
  Certificate certificate(X509_new());
  check(certificate != nullptr, "certificate allocation");
  // The value 2 means version 3, the version that allows extensions.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7 * 24 * 3600);
  X509_set_pubkey(certificate.get(), key);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : certificate.get();
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
  if (authority) {
    addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The server certificate's authority key identifier is taken from this one, so an authority
    // needs it before it can issue.
    addExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature");
    addExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
    // Clients match the host they connect to against this list, so a new test host name must be
    // added here.
    addExtension(certificate.get(), signer, NID_subject_alt_name,
                 "IP:127.0.0.1,IP:::1,DNS:localhost,DNS:registry.test");
    addExtension(certificate.get(), signer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers all the fields set above. X509_sign returns
  // the signature's size, hence the comparison with 0.
  check(X509_sign(certificate.get(), issuerKey, EVP_sha256()) > 0, "certificate signing");
  return certificate;
}

void writeCertificate(const fs::path& path, X509* certificate) {
  FILE* file = fopen(path.c_str(), "w");
  check(file != nullptr, "opening a certificate file");
  bool ok = PEM_write_X509(file, certificate) == 1;
  // Closed before the result is checked, so that a throw does not leak the file.
  fclose(file);
  check(ok, "writing a certificate");
}

void writeKey(const fs::path& path, EVP_PKEY* key) {
  FILE* file = fopen(path.c_str(), "w");
  check(file != nullptr, "opening a key file");
  // With no cipher given the key is written unencrypted, so the server can load it without a
  // passphrase.
  bool ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  fclose(file);
  check(ok, "writing a key");
}

struct CertificateFolder {
  TestCertificates files;
  CertificateFolder() {
    std::string pattern = (fs::temp_directory_path() / "orvane-test-ca-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr, "making a temporary folder");
    files.folder = pattern;
    // Only ca.crt goes in here, so that the folder can serve as a trust folder; the unrelated
    // authority stays outside it.
    fs::create_directory(files.folder / "trust");
    files.caCertificate = files.folder / "trust" / "ca.crt";
    files.serverCertificate = files.folder / "server.cert";
    files.serverKey = files.folder / "server.key";
    Key caKey = makeKey();
    // The authority comes first, since its certificate and key are needed to issue the server's.
    Certificate ca = makeCertificate(caKey.get(), "Orvane test CA", 1, nullptr, caKey.get(), true);
    Key serverKey = makeKey();
    Certificate server =
        makeCertificate(serverKey.get(), "127.0.0.1", 2, ca.get(), caKey.get(), false);
    writeCertificate(files.caCertificate, ca.get());
    writeCertificate(files.serverCertificate, server.get());
    writeKey(files.serverKey, serverKey.get());
    files.unrelatedCaCertificate = files.folder / "unrelated-ca.crt";
    Key otherKey = makeKey();
    writeCertificate(
        files.unrelatedCaCertificate,
        makeCertificate(otherKey.get(), "Unrelated CA", 3, nullptr, otherKey.get(), true).get());
  }
  ~CertificateFolder() {
    std::error_code error;
    fs::remove_all(files.folder, error);
  }
};

}  // namespace

const TestCertificates& testCertificates() {
  // A local static is initialised once even when several threads call at the same time, and the
  // returned reference stays valid until exit.
  static CertificateFolder folder;
  return folder.files;
}

}  // namespace testsupport
