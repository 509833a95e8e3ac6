/*
 * Builds the certificate in memory from a CertificateSpec, signs it with its own freshly generated
 * P-256 key, and only then writes the certificate and the key as PEM files. The spec's validity
 * bounds are day offsets from the current time, so the defaults give a window from one day ago to
 * one day ahead. The writer returns false at the first OpenSSL or file step that fails.
 */
#pragma once
// A self-signed certificate and its key, made by the test with OpenSSL and
// trusted only where a test names the file.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>

struct CertificateSpec {
  std::string commonName = "localhost";
  std::string altNames = "IP:127.0.0.1,DNS:localhost";
  long validFromDays = -1;  // relative to now
  long validToDays = 1;
};

inline bool WriteSelfSignedCertificate(const CertificateSpec& spec, const std::string& certFile,
                                       const std::string& keyFile) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  if (!key || !cert) return false;
  X509* x = cert.get();
  // The version field counts from zero, so 2 means X.509 v3, which is needed for the extensions
  // added below.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Each day is 86400 seconds, so validFromDays of -1 sets notBefore to the current time minus
  // 86400 s.
  X509_gmtime_adj(X509_getm_notBefore(x), spec.validFromDays * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(x), spec.validToDays * 86400L);
  X509_set_pubkey(x, key.get());
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(spec.commonName.c_str()),
                             -1, -1, 0);
  // The issuer is the same name as the subject, which makes the certificate self-issued. The CN
  // has to be added before this line.
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Passing the certificate as both issuer and subject lets the extension config resolve against
  // the certificate itself.
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, spec.altNames},
                                   std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) return false;
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(x, key.get(), EVP_sha256()) == 0) return false;
  std::unique_ptr<FILE, decltype(&fclose)> c(std::fopen(certFile.c_str(), "w"), &fclose);
  std::unique_ptr<FILE, decltype(&fclose)> k(std::fopen(keyFile.c_str(), "w"), &fclose);
  // The `&&` chain short-circuits, so the key is written only after both files opened and the
  // certificate was written.
  return c && k && PEM_write_X509(c.get(), x) == 1 &&
         PEM_write_PrivateKey(k.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
}
