/*
 * Provides a self-signed certificate and its private key as PEM files. EnsureCertificate returns
 * an existing pair untouched; otherwise it makes a P-256 key, fills in and signs an X.509
 * certificate in memory, and has WritePem put both on disk.
 */
#include "tls.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace orvo::emu {

static bool Exists(const std::string& p) { return access(p.c_str(), R_OK) == 0; }

static void AddExt(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject because it signs itself; the "hash" key
  // identifier is computed from this subject's public key.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext || !X509_add_ext(cert, ext, -1)) throw std::runtime_error("cannot add a certificate extension");
  X509_EXTENSION_free(ext);
}

// Writes to a .tmp name and renames it into place, so a reader of path finds either the former
// content or the complete new one. fclose is checked because buffered bytes may fail only then.
static void WritePem(const std::string& path, mode_t mode, const std::function<int(FILE*)>& write) {
  std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + tmp);
  chmod(tmp.c_str(), mode);
  int ok = write(f);
  if (fclose(f) != 0 || !ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    throw std::runtime_error("cannot write " + path);
  }
}

TlsFiles EnsureCertificate(const std::string& data_dir) {
  std::string dir = data_dir + "/tls";
  TlsFiles files{dir + "/cert.pem", dir + "/key.pem"};
  // One file alone is not enough: key and certificate must match, so both are made anew when
  // either is missing or unreadable.
  if (Exists(files.cert) && Exists(files.key)) return files;
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error("cannot create " + dir);

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) throw std::runtime_error("cannot make a TLS key");
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  FILE* r = fopen("/dev/urandom", "rb");
  if (!r || fread(serial, 1, sizeof serial, r) != sizeof serial) {
    if (r) fclose(r);
    throw std::runtime_error("no random bytes");
  }
  fclose(r);
  // Keeps the serial below 2^127, so its DER integer needs no extra zero byte for the sign: a
  // first byte of 0xff becomes 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
  // Must come before the extensions, since the subject key identifier is a hash of this key.
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("orvo-emulator"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  X509_set_issuer_name(cert.get(), name);
  AddExt(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExt(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
  AddExt(cert.get(), NID_ext_key_usage, "serverAuth");
  AddExt(cert.get(), NID_subject_key_identifier, "hash");
  AddExt(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  // Signing comes last because the signature covers the fields and extensions set above.
  if (!X509_sign(cert.get(), key.get(), EVP_sha256())) throw std::runtime_error("cannot sign the certificate");

  WritePem(files.key, 0600, [&](FILE* f) {
    return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  WritePem(files.cert, 0644, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
  return files;
}

}  // namespace orvo::emu
