// Tests' certificates, made with OpenSSL at run time in a folder of their own: a certificate
// authority, and certificates it signed for a server (names and addresses given), already
// expired, or for another host; a second authority no server uses. Keys are P-256, mode 0600.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/sys/TestSupport.h"

namespace kit::remote::test {

// Makes keys and certificates at run time and hands out file paths rather than objects, since the
// TLS code under test loads PEM files. The constructor has to finish the authority first: Issue
// signs with `ca_key_` and takes the issuer name from `ca_`. Sign assembles each certificate, with
// Extend adding the extensions, and the two Write methods put the results into `folder_`. Keep the
// object alive for as long as its paths are in use.
class TestCertificates {
 public:
  struct Pair {
    std::string Certificate, Key;
  };

  TestCertificates() {
    ca_key_ = NewKey();
    ca_ = Sign("Quvix Test CA", {}, ca_key_.get(), nullptr, nullptr, 0, 3650, true);
    WriteCertificate(ca_.get(), CaFile());
    // This key is a local and is gone after the constructor, so Issue cannot sign with the second
    // authority.
    auto other_key = NewKey();
    auto other = Sign("Another CA", {}, other_key.get(), nullptr, nullptr, 0, 3650, true);
    WriteCertificate(other.get(), OtherCaFile());
  }

  // The authority's certificate: the trust anchor of the clients.
  std::string CaFile() const { return folder_.File("ca.pem"); }
  // An authority that signed none of the server's certificates.
  std::string OtherCaFile() const { return folder_.File("other-ca.pem"); }
  const std::string& Folder() const { return folder_.path(); }

  // A certificate for `names` ("DNS:localhost", "IP:127.0.0.1") valid from `from_days` to
  // `to_days` from now, signed by the authority.
  Pair Issue(const std::string& file_name, const std::vector<std::string>& names,
             long from_days = 0, long to_days = 30) {
    auto key = NewKey();
    // The common name is what follows the first colon of the first name, so "DNS:localhost" gives
    // "localhost"; without names it is the file name.
    auto cert = Sign(names.empty() ? file_name : names.front().substr(names.front().find(':') + 1),
                     names, key.get(), ca_.get(), ca_key_.get(), from_days, to_days, false);
    // Issuing twice under one `file_name` overwrites the first pair, because both writers open
    // with "w".
    Pair pair{folder_.File(file_name + ".pem"), folder_.File(file_name + ".key")};
    WriteCertificate(cert.get(), pair.Certificate);
    WriteKey(key.get(), pair.Key);
    return pair;
  }

  Pair Localhost() { return Issue("localhost", {"DNS:localhost", "IP:127.0.0.1"}); }
  // Valid from 30 days ago until yesterday. The names and the signature are those of a good
  // certificate, so the dates are the one thing a client can object to.
  Pair Expired() { return Issue("expired", {"DNS:localhost", "IP:127.0.0.1"}, -30, -1); }
  Pair OtherHost() { return Issue("other", {"DNS:payroll.example.org"}); }

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
  };
  using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
  using Cert = std::unique_ptr<X509, CertFree>;

  static Key NewKey() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) throw std::runtime_error("cannot make a test key");
    return key;
  }

  static void Extend(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Without an issuer the certificate signs itself and stands as its own issuer in the context.
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) throw std::runtime_error("bad test certificate extension " + value);
    // X509_add_ext stores a copy, so `ext` is still ours to free; -1 appends it at the end.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }

  Cert Sign(const std::string& common_name, const std::vector<std::string>& names, EVP_PKEY* key,
            X509* issuer, EVP_PKEY* issuer_key, long from_days, long to_days, bool authority) {
    Cert cert(X509_new());
    // Versions count from zero: 2 means X.509 v3, the version that may carry extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial_);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), from_days * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), to_days * 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    // `name` points into the certificate and must already hold the CN here, as a self-signed
    // certificate copies it as its issuer.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    Extend(cert.get(), issuer, NID_basic_constraints, authority ? "critical,CA:TRUE" : "CA:FALSE");
    if (authority) Extend(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    std::string alt;
    for (const auto& n : names) alt += (alt.empty() ? "" : ",") + n;
    if (!alt.empty()) Extend(cert.get(), issuer, NID_subject_alt_name, alt);
    // Signing comes last because the signature covers every field and extension set above.
    if (!X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()))
      throw std::runtime_error("cannot sign a test certificate");
    return cert;
  }

  static void WriteCertificate(X509* cert, const std::string& file) {
    FILE* f = std::fopen(file.c_str(), "w");
    if (!f || !PEM_write_X509(f, cert)) throw std::runtime_error("cannot write " + file);
    std::fclose(f);
  }

  static void WriteKey(EVP_PKEY* key, const std::string& file) {
    FILE* f = std::fopen(file.c_str(), "w");
    // The mode is narrowed while the file is still empty, before any key bytes go in.
    // TlsServerContext refuses a key file that others may read.
    if (!f) throw std::runtime_error("cannot write " + file);
    ::fchmod(fileno(f), 0600);
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
  }

  kit::test::TempDir folder_;
  Key ca_key_;
  Cert ca_;
  // Raised before each use, so serials differ within one object: the authority gets 1, the second
  // one 2, the first issued certificate 3.
  long serial_ = 0;
};

}  // namespace kit::remote::test
