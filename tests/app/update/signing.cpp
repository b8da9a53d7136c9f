/*
 * Makes a fresh Ed25519 key pair through libgcrypt and signs release records with it, so tests
 * need no stored key. The constructor keeps the whole pair as one S-expression and extracts the
 * public bytes once; signing takes the private part out of the pair each time. A record is built
 * first, with the hash of its file, and its exact text is then signed, since any later change to
 * it breaks the signature.
 */
#include "signing.h"

#include <gcrypt.h>

#include <stdexcept>

#include "core/base64.h"
#include "core/format.h"

namespace korvel::test {
namespace {

std::string token(gcry_sexp_t list, const char* name) {
  gcry_sexp_t t = gcry_sexp_find_token(list, name, 0);
  if (!t) throw std::runtime_error(std::string("no ") + name);
  size_t n = 0;
  // The pointer leads into t, so the bytes are copied out before t is released. The explicit
  // length keeps zero bytes inside binary key data.
  const char* p = gcry_sexp_nth_data(t, 1, &n);
  std::string v(p, n);
  gcry_sexp_release(t);
  return v;
}

std::string pad32(std::string v) {
  while (v.size() < 32) v.insert(v.begin(), '\0');
  return v;
}

}  // namespace

SigningKey::SigningKey() {
  // libgcrypt requires this call before its other functions, as it initializes the library.
  gcry_check_version(nullptr);
  gcry_sexp_t params = nullptr, key = nullptr;
  gcry_sexp_build(&params, nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))");
  if (gcry_pk_genkey(&key, params)) throw std::runtime_error("no Ed25519 key");
  gcry_sexp_release(params);
  key_ = key;
  gcry_sexp_t pub = gcry_sexp_find_token(key, "public-key", 0);
  public_ = token(pub, "q");
  gcry_sexp_release(pub);
  // libgcrypt can put 0x40 in front of the 32 key bytes. The length is tested as well, because a
  // bare 32-byte key may begin with 0x40 by chance.
  if (public_.size() == 33 && public_[0] == 0x40) public_.erase(0, 1);
}

SigningKey::~SigningKey() { gcry_sexp_release(static_cast<gcry_sexp_t>(key_)); }

std::string SigningKey::PublicBase64() const { return core::Base64Encode(public_); }

std::string SigningKey::Sign(const std::string& message) const {
  gcry_sexp_t data = nullptr, sig = nullptr;
  gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                  static_cast<int>(message.size()), message.data());
  gcry_sexp_t priv = gcry_sexp_find_token(static_cast<gcry_sexp_t>(key_), "private-key", 0);
  if (gcry_pk_sign(&sig, data, priv)) throw std::runtime_error("signing failed");
  std::string s = pad32(token(sig, "r")) + pad32(token(sig, "s"));
  gcry_sexp_release(priv);
  gcry_sexp_release(data);
  gcry_sexp_release(sig);
  return s;
}

std::string SigningKey::SignatureFile(const std::string& file, const std::string& record) const {
  return core::Base64Encode(Sign(file + "\n" + record)) + "\n";
}

std::string RecordText(const std::string& version, std::int64_t build, const std::string& os,
                       const std::string& arch, const std::string& file, std::int64_t size,
                       const std::string& sha256) {
  // Nothing is checked here, so tests can also build records with a bad size, name or hash.
  return core::Format(R"({"version":%q,"build":%d,"os":%q,"arch":%q,"file":%q,"size":%d,"sha256":%q})", version,
                      build, os, arch, file, size, sha256);
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char d[32];
  gcry_md_hash_buffer(GCRY_MD_SHA256, d, bytes.data(), bytes.size());
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : d) {
    // High half first: 0xaf becomes "af".
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  return s;
}

}  // namespace korvel::test
