#include "support/tpm_credential.h"

#include <windows.h>
#include <wincrypt.h>
#include <gcrypt.h>

#include <algorithm>
#include <cstring>

#include "app/device/device_key.h"
#include "protocol/tpm/marshal.h"
#include "protocol/tpm/public_area.h"
#include "support/korvel_service.h"

namespace korvel::test {

namespace {

using protocol::tpm::Reader;

void initGcrypt() {
  static const bool ready = gcry_check_version(nullptr) != nullptr;
  (void)ready;
}

TpmBytes sha256(const TpmBytes& data) {
  initGcrypt();
  TpmBytes d(32);
  gcry_md_hash_buffer(GCRY_MD_SHA256, d.data(), data.data(), data.size());
  return d;
}

TpmBytes hmac(const TpmBytes& key, const TpmBytes& data) {
  initGcrypt();
  gcry_md_hd_t h = nullptr;
  gcry_md_open(&h, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC);
  gcry_md_setkey(h, key.data(), key.size());
  gcry_md_write(h, data.data(), data.size());
  TpmBytes out(gcry_md_read(h, GCRY_MD_SHA256), gcry_md_read(h, GCRY_MD_SHA256) + 32);
  gcry_md_close(h);
  return out;
}

void be32(TpmBytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// TPM 2.0's KDFa with HMAC-SHA-256 (the label with its terminating zero).
TpmBytes kdfa(const TpmBytes& key, const std::string& label, const TpmBytes& u, const TpmBytes& v, std::uint32_t bits) {
  TpmBytes out;
  for (std::uint32_t i = 1; out.size() * 8 < bits; ++i) {
    TpmBytes in;
    be32(in, i);
    in.insert(in.end(), label.begin(), label.end());
    in.push_back(0);
    in.insert(in.end(), u.begin(), u.end());
    in.insert(in.end(), v.begin(), v.end());
    be32(in, bits);
    TpmBytes block = hmac(key, in);
    out.insert(out.end(), block.begin(), block.end());
  }
  out.resize(bits / 8);
  return out;
}

std::string credential(const TpmBytes& modulus, std::uint32_t exponent, const TpmBytes& keyName,
                       const TpmBytes& secret, protocol::Credential& out) {
  initGcrypt();
  if (exponent == 0) exponent = 65537;
  TpmBytes seed(32);
  gcry_randomize(seed.data(), seed.size(), GCRY_STRONG_RANDOM);
  // The seed, RSA-OAEP with SHA-256 and the label "IDENTITY".
  gcry_sexp_t key = nullptr, data = nullptr, enc = nullptr;
  const char label[] = "IDENTITY";
  TpmBytes e;
  be32(e, exponent);
  gcry_mpi_t nm = nullptr, em = nullptr;
  gcry_mpi_scan(&nm, GCRYMPI_FMT_USG, modulus.data(), modulus.size(), nullptr);
  gcry_mpi_scan(&em, GCRYMPI_FMT_USG, e.data(), e.size(), nullptr);
  gcry_error_t built = gcry_sexp_build(&key, nullptr, "(public-key (rsa (n %m) (e %m)))", nm, em);
  gcry_mpi_release(nm);
  gcry_mpi_release(em);
  if (built ||
      gcry_sexp_build(&data, nullptr, "(data (flags oaep) (hash-algo sha256) (label %b) (value %b))",
                      static_cast<int>(sizeof label), label, static_cast<int>(seed.size()), seed.data()))
    return "the RSA key cannot be built";
  gcry_error_t err = gcry_pk_encrypt(&enc, data, key);
  gcry_sexp_release(data);
  gcry_sexp_release(key);
  if (err) return "RSA-OAEP failed";
  gcry_sexp_t a = gcry_sexp_find_token(enc, "a", 0);
  std::size_t n = 0;
  const char* p = a ? gcry_sexp_nth_data(a, 1, &n) : nullptr;
  std::size_t size = modulus.size() - (modulus[0] == 0 ? 1 : 0);
  if (!p || n > size + 1) return "no RSA-OAEP result";
  TpmBytes c(reinterpret_cast<const std::uint8_t*>(p), reinterpret_cast<const std::uint8_t*>(p) + n);
  while (c.size() > size && c[0] == 0) c.erase(c.begin());
  c.insert(c.begin(), size - c.size(), 0);
  gcry_sexp_release(a);
  gcry_sexp_release(enc);

  TpmBytes symKey = kdfa(seed, "STORAGE", keyName, {}, 128);
  TpmBytes plain{static_cast<std::uint8_t>(secret.size() >> 8), static_cast<std::uint8_t>(secret.size())};
  plain.insert(plain.end(), secret.begin(), secret.end());
  gcry_cipher_hd_t cipher = nullptr;
  gcry_cipher_open(&cipher, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_CFB, 0);
  gcry_cipher_setkey(cipher, symKey.data(), symKey.size());
  TpmBytes iv(16, 0);
  gcry_cipher_setiv(cipher, iv.data(), iv.size());
  TpmBytes encIdentity(plain.size());
  gcry_cipher_encrypt(cipher, encIdentity.data(), encIdentity.size(), plain.data(), plain.size());
  gcry_cipher_close(cipher);
  TpmBytes hmacKey = kdfa(seed, "INTEGRITY", {}, {}, 256);
  TpmBytes mac_in = encIdentity;
  mac_in.insert(mac_in.end(), keyName.begin(), keyName.end());
  TpmBytes mac = hmac(hmacKey, mac_in);
  out.Blob = {0, 32};
  out.Blob.insert(out.Blob.end(), mac.begin(), mac.end());
  out.Blob.insert(out.Blob.end(), encIdentity.begin(), encIdentity.end());
  out.Secret = c;
  return "";
}

}  // namespace

TpmBytes KeyName(const TpmBytes& publicArea) {
  TpmBytes name{0x00, 0x0B};
  TpmBytes d = sha256(publicArea);
  name.insert(name.end(), d.begin(), d.end());
  return name;
}

std::string MakeCredential(const TpmBytes& endorsementPublic, const TpmBytes& keyName, const TpmBytes& secret,
                           protocol::Credential& out) {
  protocol::tpm::PublicArea ek;
  if (protocol::tpm::ParsePublic(endorsementPublic, ek) || ek.type != protocol::tpm::kAlgRSA)
    return "not an RSA public area";
  return credential(ek.modulus, ek.exponent, keyName, secret, out);
}

std::string MakeCredentialForEK(const TpmBytes& spki, const TpmBytes& keyName, const TpmBytes& secret,
                                protocol::Credential& out) {
  // The key read back with CryptoAPI, not with the agent's own encoder.
  CERT_PUBLIC_KEY_INFO* info = nullptr;
  DWORD size = 0;
  if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, spki.data(), static_cast<DWORD>(spki.size()),
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size))
    return "ekPub is not a SubjectPublicKeyInfo";
  std::string oid = info->Algorithm.pszObjId ? info->Algorithm.pszObjId : "";
  BYTE* blob = nullptr;
  DWORD blobSize = 0;
  BOOL ok = oid == szOID_RSA_RSA &&
            ::CryptDecodeObjectEx(X509_ASN_ENCODING, RSA_CSP_PUBLICKEYBLOB, info->PublicKey.pbData,
                                  info->PublicKey.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &blob, &blobSize);
  ::LocalFree(info);
  if (!ok) return "ekPub is not an RSA key";
  auto* rsa = reinterpret_cast<RSAPUBKEY*>(blob + sizeof(PUBLICKEYSTRUC));
  std::uint32_t exponent = rsa->pubexp;
  std::size_t bytes = rsa->bitlen / 8;
  const BYTE* m = blob + sizeof(PUBLICKEYSTRUC) + sizeof(RSAPUBKEY);
  TpmBytes modulus(m, m + bytes);
  std::reverse(modulus.begin(), modulus.end());  // CryptoAPI keeps it little-endian
  ::LocalFree(blob);
  return credential(modulus, exponent, keyName, secret, out);
}

std::string CheckAttestationKey(const protocol::AK& ak) {
  protocol::tpm::PublicArea pub;
  if (protocol::tpm::ParsePublic(ak.Public, pub)) return "ak.public is not a public area";
  constexpr std::uint32_t need = (1u << 1) | (1u << 4) | (1u << 5) | (1u << 16) | (1u << 18);
  if (pub.type != protocol::tpm::kAlgECC || (pub.attributes & need) != need || (pub.attributes & (1u << 17)))
    return "ak.public is not a restricted signing key made in the TPM";
  Reader r(ak.CreateAttestation);
  std::uint32_t magic = 0;
  std::uint16_t type = 0;
  TpmBytes signer, extra, name, hash, skipped;
  if (!r.u32(magic) || magic != 0xff544347 || !r.u16(type) || type != 0x801A || !r.b2(signer) || !r.b2(extra) ||
      !r.raw(17 + 8, skipped) || !r.b2(name) || !r.b2(hash) || r.left() != 0)
    return "ak.createAttestation is not a creation attestation";
  if (name != KeyName(ak.Public)) return "the creation attestation names another key";
  if (hash != sha256(ak.CreateData)) return "the creation attestation is not of ak.createData";
  TpmBytes rs, s;
  if (protocol::tpm::ECDSASignature(ak.CreateSignature, 32, rs, s)) return "ak.createSignature is not ECDSA";
  rs.insert(rs.end(), s.begin(), s.end());
  std::string problem;
  if (!VerifyDeviceSignature(app::der::PublicKeyInfo(pub.x, pub.y), sha256(ak.CreateAttestation),
                             app::der::Signature(rs), problem))
    return "ak.createSignature does not verify: " + problem;
  return "";
}

}  // namespace korvel::test
