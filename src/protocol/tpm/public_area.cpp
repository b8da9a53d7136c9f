/*
 * Builds the public areas a TPM is asked to create keys from, and parses what it gives back.
 * Templates go through Writer and answers through Reader, so the order of the calls is the wire
 * format itself. RSAPublicKeyInfo and ECDSASignature turn TPM values into forms used outside a
 * TPM, DER and fixed-size numbers. SerializeAK and ParseAK are a pair and must keep the same field
 * order.
 */
#include "protocol/tpm/public_area.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstring>

namespace korvel::protocol::tpm {

namespace {

// Algorithm and curve identifiers as the TPM 2.0 standard numbers them; they are written into the
// templates as they stand.
constexpr std::uint16_t kAlgSHA256 = 0x000B;
constexpr std::uint16_t kAlgAES = 0x0006;
constexpr std::uint16_t kAlgCFB = 0x0043;
constexpr std::uint16_t kAlgNull = 0x0010;
constexpr std::uint16_t kAlgECDSA = 0x0018;
constexpr std::uint16_t kCurveP256 = 0x0003;

// Object attributes.
constexpr std::uint32_t kFixedTPM = 1u << 1, kFixedParent = 1u << 4, kSensitiveDataOrigin = 1u << 5,
                        kUserWithAuth = 1u << 6, kAdminWithPolicy = 1u << 7, kNoDA = 1u << 10,
                        kRestricted = 1u << 16, kDecrypt = 1u << 17, kSignKey = 1u << 18;

// kUserWithAuth is absent here and kAdminWithPolicy present, so use of this key is authorised
// through its policy rather than a plain password.
constexpr std::uint32_t kEndorsementAttributes =
    kFixedTPM | kFixedParent | kSensitiveDataOrigin | kAdminWithPolicy | kRestricted | kDecrypt;
constexpr std::uint32_t kOwnKey = kFixedTPM | kFixedParent | kSensitiveDataOrigin | kUserWithAuth | kNoDA;

// PolicySecret(TPM_RH_ENDORSEMENT), as the TCG's endorsement templates give it.
const std::uint8_t kEndorsementPolicy[32] = {0x83, 0x71, 0x97, 0x67, 0x44, 0x84, 0xB3, 0xF8, 0x1A, 0x90, 0xCC,
                                             0x8D, 0x46, 0xA5, 0xD7, 0x24, 0xFD, 0x52, 0xD7, 0x6E, 0x06, 0x52,
                                             0x0B, 0x64, 0xF2, 0xA1, 0xDA, 0x1B, 0x33, 0x14, 0x69, 0xAA};

// The "ak.blob" format: a mark, a version, then five lengths and fields.
const char kAKMark[4] = {'K', 'V', 'A', 'K'};
constexpr std::uint8_t kAKVersion = 1;
// ParseAK compares each length with this before reading, so a damaged length is refused early.
constexpr std::uint32_t kAKFieldLimit = 4096;

void symmetricAES128(Writer& w) { w.u16(kAlgAES).u16(128).u16(kAlgCFB); }

// The fields follow TPMT_PUBLIC for RSA: type, name hash, attributes, policy, symmetric cipher,
// scheme, key bits, exponent, modulus. Exponent 0 stands for the default 65537, and the 256 zero
// bytes hold the place of a 2048-bit modulus.
Bytes rsaStorage(std::uint32_t attributes, const Bytes& policy) {
  Writer w;
  w.u16(kAlgRSA).u16(kAlgSHA256).u32(attributes).b2(policy);
  symmetricAES128(w);
  w.u16(kAlgNull).u16(2048).u32(0);
  w.b2(Bytes(256, 0));
  return w.take();
}

// storage picks AES for protecting child keys, ecdsa a fixed signing scheme; the callers set
// exactly one of them. uniqueSize is the number of zero bytes given for each of x and y, and 0
// writes two empty buffers.
Bytes eccKey(std::uint32_t attributes, const Bytes& policy, bool storage, bool ecdsa, std::size_t uniqueSize) {
  Writer w;
  w.u16(kAlgECC).u16(kAlgSHA256).u32(attributes).b2(policy);
  if (storage) symmetricAES128(w);
  else w.u16(kAlgNull);
  if (ecdsa) w.u16(kAlgECDSA).u16(kAlgSHA256);
  else w.u16(kAlgNull);
  w.u16(kCurveP256).u16(kAlgNull);
  w.b2(Bytes(uniqueSize, 0)).b2(Bytes(uniqueSize, 0));
  return w.take();
}

// Skips a TPMT_SYM_DEF_OBJECT.
bool symmetric(Reader& r) {
  std::uint16_t alg = 0, bits = 0, mode = 0;
  if (!r.u16(alg)) return false;
  return alg == kAlgNull || (r.u16(bits) && r.u16(mode));
}

// Skips a scheme: its algorithm and, unless none, its hash.
bool scheme(Reader& r) {
  std::uint16_t alg = 0, hash = 0;
  if (!r.u16(alg)) return false;
  return alg == kAlgNull || r.u16(hash);
}

// Below 128 the length is one byte. Above, a count byte with its top bit set comes first: 300 is
// 0x012C and is written 82 01 2C.
void derLength(Bytes& out, std::size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
    return;
  }
  Bytes digits;
  for (; n; n >>= 8) digits.insert(digits.begin(), static_cast<std::uint8_t>(n));
  out.push_back(static_cast<std::uint8_t>(0x80 | digits.size()));
  out.insert(out.end(), digits.begin(), digits.end());
}

Bytes derItem(std::uint8_t tag, const Bytes& body) {
  Bytes out{tag};
  derLength(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// DER wants the shortest form and reads the top bit as a sign. Leading zeros are dropped and one
// is put back when the top bit is set: 00 01 00 01 becomes 02 03 01 00 01, and 80 becomes 02 02 00
// 80. An empty input is written as zero.
Bytes derInteger(const Bytes& unsignedBigEndian) {
  std::size_t i = 0;
  while (i + 1 < unsignedBigEndian.size() && unsignedBigEndian[i] == 0) ++i;
  Bytes body;
  if (unsignedBigEndian.empty() || (unsignedBigEndian[i] & 0x80)) body.push_back(0);
  if (!unsignedBigEndian.empty())
    body.insert(body.end(), unsignedBigEndian.begin() + static_cast<std::ptrdiff_t>(i), unsignedBigEndian.end());
  return derItem(0x02, body);
}

// Brings a big-endian number to exactly size bytes: with size 32, 31 bytes gain a leading zero and
// 33 lose one. It fails when a byte that would have to go is not zero.
bool padded(const Bytes& v, std::size_t size, Bytes& out) {
  std::size_t i = 0;
  while (i < v.size() && v.size() - i > size && v[i] == 0) ++i;
  if (v.size() - i > size) return false;
  out.assign(size - (v.size() - i), 0);
  out.insert(out.end(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
  return true;
}

}  // namespace

Bytes EndorsementPolicy() { return Bytes(kEndorsementPolicy, kEndorsementPolicy + 32); }

Bytes EndorsementTemplateRSA() { return rsaStorage(kEndorsementAttributes, EndorsementPolicy()); }

bool IsEndorsementKeyRSA(const Bytes& publicArea) {
  // Everything but the modulus (its size and 256 bytes) is the template's.
  const Bytes t = EndorsementTemplateRSA();
  // The sizes are compared first, which keeps std::equal inside publicArea.
  return publicArea.size() == t.size() && std::equal(t.begin(), t.end() - 256, publicArea.begin());
}

Bytes EndorsementTemplateECC() {
  return eccKey(kEndorsementAttributes, EndorsementPolicy(), true, false, 32);
}

// A restricted decryption key is what a TPM accepts as a parent for other keys.
Bytes StorageTemplate() { return eccKey(kOwnKey | kRestricted | kDecrypt, {}, true, false, 32); }

// Being restricted, this key signs only digests the TPM itself computed, which gives its
// attestations their worth.
Bytes AttestationTemplate() { return eccKey(kOwnKey | kRestricted | kSignKey, {}, false, true, 0); }

// Without kRestricted the key may sign a digest made outside the TPM.
Bytes SigningTemplate() { return eccKey(kOwnKey | kSignKey, {}, false, true, 0); }

// The type read first decides the layout of the rest. On an error out may already be partly
// filled.
core::Error ParsePublic(const Bytes& publicArea, PublicArea& out) {
  const core::Error bad = core::Error::New("the TPM key's public area is malformed");
  Reader r(publicArea);
  out = PublicArea{};
  if (!r.u16(out.type) || !r.u16(out.nameAlg) || !r.u32(out.attributes) || !r.b2(out.authPolicy)) return bad;
  if (out.type == kAlgRSA) {
    std::uint16_t bits = 0;
    if (!symmetric(r) || !scheme(r) || !r.u16(bits) || !r.u32(out.exponent) || !r.b2(out.modulus)) return bad;
    // The modulus must be as long as the stated key size: 256 bytes go with 2048 bits.
    if (out.modulus.empty() || out.modulus.size() * 8 != bits) return bad;
  } else if (out.type == kAlgECC) {
    std::uint16_t kdf = 0;
    if (!symmetric(r) || !scheme(r) || !r.u16(out.curve) || !r.u16(kdf)) return bad;
    // A key derivation scheme other than none carries a hash, which is read only to reach x and y.
    if (kdf != kAlgNull) {
      std::uint16_t hash = 0;
      if (!r.u16(hash)) return bad;
    }
    if (!r.b2(out.x) || !r.b2(out.y)) return bad;
  } else {
    return core::Error::New("the TPM key is neither an RSA nor an ECC key");
  }
  // Leftover bytes mean the area is not what its fields say.
  if (r.left() != 0) return bad;
  return {};
}

// A TPM name is the hash algorithm's identifier and then the digest of the whole public area: 2 +
// 32 = 34 bytes. The algorithm is read from bytes 2 and 3, right behind the type.
core::Error Name(const Bytes& publicArea, Bytes& out) {
  if (publicArea.size() < 4) return core::Error::New("the TPM key's public area is malformed");
  std::uint16_t nameAlg = static_cast<std::uint16_t>(publicArea[2] << 8 | publicArea[3]);
  if (nameAlg != kAlgSHA256) return core::Error::New("the TPM key's name is not made with SHA-256");
  static const bool ready = gcry_check_version(nullptr) != nullptr;
  (void)ready;
  out.assign(34, 0);
  out[0] = static_cast<std::uint8_t>(kAlgSHA256 >> 8);
  out[1] = static_cast<std::uint8_t>(kAlgSHA256);
  gcry_md_hash_buffer(GCRY_MD_SHA256, out.data() + 2, publicArea.data(), publicArea.size());
  return {};
}

Bytes RSAPublicKeyInfo(const Bytes& modulus, std::uint32_t exponent) {
  // A TPM reports its default exponent as 0, while DER needs the real number.
  if (exponent == 0) exponent = 65537;
  Bytes e;
  for (int shift = 24; shift >= 0; shift -= 8) e.push_back(static_cast<std::uint8_t>(exponent >> shift));
  Bytes key = derInteger(modulus);
  Bytes ei = derInteger(e);
  key.insert(key.end(), ei.begin(), ei.end());
  // A BIT STRING begins with its count of unused bits, here 0; the sequence of modulus and
  // exponent follows it.
  Bytes bits{0};
  Bytes seq = derItem(0x30, key);
  bits.insert(bits.end(), seq.begin(), seq.end());
  // AlgorithmIdentifier { rsaEncryption, NULL }
  const Bytes algorithm = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
  Bytes body = algorithm;
  Bytes bitString = derItem(0x03, bits);
  body.insert(body.end(), bitString.begin(), bitString.end());
  return derItem(0x30, body);
}

// Gives r and s at exactly size bytes each, since a TPM may return them shorter or longer.
core::Error ECDSASignature(const Bytes& signature, std::size_t size, Bytes& r, Bytes& s) {
  const core::Error bad = core::Error::New("the TPM's signature is malformed");
  Reader in(signature);
  std::uint16_t alg = 0, hash = 0;
  Bytes rr, ss;
  if (!in.u16(alg) || alg != kAlgECDSA || !in.u16(hash) || !in.b2(rr) || !in.b2(ss) || in.left() != 0) return bad;
  if (!padded(rr, size, r) || !padded(ss, size, s)) return bad;
  return {};
}

Bytes SerializeAK(const AKBlob& ak) {
  Writer w;
  w.raw(Bytes(kAKMark, kAKMark + 4)).u8(kAKVersion);
  // Each length takes 32 bits, unlike the 16 of b2.
  for (const Bytes* f : {&ak.privateArea, &ak.publicArea, &ak.createData, &ak.createAttestation, &ak.createSignature})
    w.u32(static_cast<std::uint32_t>(f->size())).raw(*f);
  return w.take();
}

core::Error ParseAK(const Bytes& blob, AKBlob& out) {
  const core::Error bad = core::Error::New("the attestation key's file is not one of ours");
  Reader r(blob);
  Bytes mark;
  std::uint8_t version = 0;
  if (!r.raw(4, mark) || std::memcmp(mark.data(), kAKMark, 4) != 0 || !r.u8(version) || version != kAKVersion)
    return bad;
  // An empty field is refused, so a blob written with one cannot be read back. Fields are filled
  // as they are read, and a later error leaves the earlier ones set.
  for (Bytes* f : {&out.privateArea, &out.publicArea, &out.createData, &out.createAttestation, &out.createSignature}) {
    std::uint32_t n = 0;
    if (!r.u32(n) || n == 0 || n > kAKFieldLimit || !r.raw(n, *f)) return bad;
  }
  if (r.left() != 0) return bad;
  return {};
}

}  // namespace korvel::protocol::tpm
