// The service's checks of what the agent says: the hello's form, the
// proof's digest and its signature.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <set>

#include "core/json.h"
#include "korvel/build_settings.h"
#include "support/korvel_service.h"

namespace korvel::test {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Gives 32 bytes, or an empty vector when BCrypt fails at any step.
Bytes sha256(const Bytes& data) {
  BCRYPT_ALG_HANDLE a = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&a, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return {};
  Bytes out(32);
  BCRYPT_HASH_HANDLE h = nullptr;
  bool ok = BCRYPT_SUCCESS(::BCryptCreateHash(a, &h, nullptr, 0, nullptr, 0, 0)) &&
            BCRYPT_SUCCESS(::BCryptHashData(h, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(data.size()), 0)) &&
            BCRYPT_SUCCESS(::BCryptFinishHash(h, out.data(), 32, 0));
  if (h) ::BCryptDestroyHash(h);
  ::BCryptCloseAlgorithmProvider(a, 0);
  return ok ? out : Bytes{};
}

// What counts as empty for an optional field: null, "", false, 0, [] and {}. CheckHello uses it to
// insist that such fields are left out.
bool emptyValue(const core::json::Value& v) {
  if (v.is_null()) return true;
  if (v.is_string()) return v.get_ref<const std::string&>().empty();
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_number()) return v.get<double>() == 0;
  return v.empty();  // arrays and objects
}

// The 26 bytes in front of the point of every P-256 SubjectPublicKeyInfo.
const Bytes kSPKIPrefix = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01,
                           0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

// One INTEGER of a DER signature as exactly 32 bytes.
bool sigInteger(const Bytes& b, std::size_t& pos, Bytes& out) {
  // A tag and a length byte must be there before either is read. pos moves on past the value, so
  // that two calls in a row read r and then s.
  if (pos + 2 > b.size() || b[pos] != 0x02) return false;
  std::size_t n = b[pos + 1];
  pos += 2;
  // Up to 33 bytes, because DER puts a zero byte in front of a 32-byte number whose top bit is
  // set, to keep it positive.
  if (n == 0 || n > 33 || pos + n > b.size()) return false;
  Bytes v(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos + n));
  pos += n;
  // That zero is allowed only where it is needed: 00 80 passes, 00 7F does not.
  if (v.size() > 1 && v[0] == 0 && !(v[1] & 0x80)) return false;  // not minimal
  if (v[0] & 0x80) return false;                                  // negative
  if (v.size() == 33) v.erase(v.begin());
  // Short numbers are filled up on the left: a 31-byte value gets one zero in front. The
  // verification needs both halves at a fixed width.
  out.assign(32 - v.size(), 0);
  out.insert(out.end(), v.begin(), v.end());
  return true;
}

}  // namespace

Bytes ServiceProofDigest(const Bytes& nonce) {
  // Takes exactly 20 characters of the domain text, whatever its length, so another text of a
  // different length needs this number changed too. With a 32-byte nonce the digest covers 20 + 1
  // + 32 = 53 bytes.
  Bytes data(build::kProofDomain, build::kProofDomain + 20);
  data.push_back(0);
  data.insert(data.end(), nonce.begin(), nonce.end());
  return sha256(data);
}

// Checks the form of key and signature by hand, then converts both to the layouts BCrypt takes.
// problem is set on each failure and left untouched on success.
bool VerifyDeviceSignature(const Bytes& spki, const Bytes& digest, const Bytes& sig, std::string& problem) {
  // 91 bytes are the 26 of the prefix, the 0x04 that marks an uncompressed point, and 32 each for
  // X and Y.
  if (spki.size() != 91 || !std::equal(kSPKIPrefix.begin(), kSPKIPrefix.end(), spki.begin()) || spki[26] != 0x04) {
    problem = "the key is not a P-256 SubjectPublicKeyInfo";
    return false;
  }
  // The least is 2 bytes of header and two integers of 3 bytes each, so 8. The most is 2 + 2 * 35
  // = 72, so the length always fits the one-byte form compared here.
  if (sig.size() < 8 || sig[0] != 0x30 || sig[1] != sig.size() - 2) {
    problem = "the signature is not a DER SEQUENCE";
    return false;
  }
  std::size_t pos = 2;
  Bytes r, s;
  // pos must end exactly at the end of the signature; bytes left over after s make it malformed.
  if (!sigInteger(sig, pos, r) || !sigInteger(sig, pos, s) || pos != sig.size()) {
    problem = "the signature's integers are malformed";
    return false;
  }
  Bytes blob(sizeof(BCRYPT_ECCKEY_BLOB));
  auto* head = reinterpret_cast<BCRYPT_ECCKEY_BLOB*>(blob.data());
  // The header is filled in before the insert below, which may move the buffer and leave head
  // pointing at freed memory.
  head->dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
  head->cbKey = 32;
  // From byte 27 on there are just X and Y, 64 bytes; the blob has no place for the 0x04.
  blob.insert(blob.end(), spki.begin() + 27, spki.end());
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) {
    problem = "no ECDSA in BCrypt";
    return false;
  }
  BCRYPT_KEY_HANDLE key = nullptr;
  bool ok = false;
  if (BCRYPT_SUCCESS(::BCryptImportKeyPair(alg, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, blob.data(),
                                           static_cast<ULONG>(blob.size()), 0))) {
    // BCrypt expects r and s side by side as 64 raw bytes, not the DER form that was sent.
    Bytes raw = r;
    raw.insert(raw.end(), s.begin(), s.end());
    ok = BCRYPT_SUCCESS(::BCryptVerifySignature(key, nullptr, const_cast<PUCHAR>(digest.data()),
                                                static_cast<ULONG>(digest.size()), raw.data(),
                                                static_cast<ULONG>(raw.size()), 0));
    ::BCryptDestroyKey(key);
    if (!ok) problem = "the signature does not verify with the hello's key";
  } else {
    problem = "the hello's key is not a point on P-256";
  }
  ::BCryptCloseAlgorithmProvider(alg, 0);
  return ok;
}

// Returns the first problem found, so the order of the checks decides which message a test sees.
// Unknown keys are refused at the top level and in device, so a new field must be added to the
// sets here as well.
std::string CheckHello(const std::string& text) {
  core::json::Value v;
  if (core::Error e = core::json::Parse(text, v)) return "not JSON: " + e.Message();
  if (!v.is_object()) return "not an object";
  static const std::set<std::string> kTop = {"type", "device", "version", "lang", "role", "caps"};
  for (auto it = v.begin(); it != v.end(); ++it)
    if (!kTop.count(it.key())) return "unexpected key " + it.key();
  if (v.value("type", "") != "hello") return "type is not hello";
  if (v.value("role", "") != "mcp") return "role is not mcp";
  if (v.value("version", "").empty()) return "no version";
  std::string lang = v.value("lang", "");
  if (lang != "sk" && lang != "cs" && lang != "en") return "lang is " + lang;
  // Compared as whole arrays: a missing, extra or reordered entry fails.
  core::json::Value want = core::json::Value::array();
  for (const std::string& c : protocol::kCaps) want.push_back(c);
  if (!v.contains("caps") || v["caps"] != want) return "caps are not the agent's nine in order";
  if (!v.contains("device") || !v["device"].is_object()) return "no device";
  const core::json::Value& d = v["device"];
  if (!d.contains("key") || !d["key"].is_string() || d["key"].get<std::string>().empty()) return "device without key";
  std::string kind = d.value("keyKind", "");
  if (kind != "software" && kind != "tpm") return "keyKind is " + kind;
  static const std::set<std::string> kDevice = {"key",  "keyKind",  "ekPub",   "ekCert",  "ak",        "ids",
                                                "computer", "user", "windows", "vm", "remote", "localIP",
                                                "installed", "program", "side", "sideGen"};
  // The attestation fields go together: a "tpm" key may come without them, but once one is present
  // both ekPub and ak are required. ekCert alone is optional.
  bool attestation = d.contains("ekPub") || d.contains("ekCert") || d.contains("ak");
  if (attestation && kind != "tpm") return "attestation fields with a software key";
  if (attestation && (!d.contains("ekPub") || !d.contains("ak"))) return "attestation without ekPub or ak";
  if (d.contains("ak")) {
    const core::json::Value& ak = d["ak"];
    // Exactly four entries, together with the four names looked up below, leave no room for an
    // unknown one.
    if (!ak.is_object() || ak.size() != 4) return "ak is not the four fields";
    for (const char* k : {"public", "createData", "createAttestation", "createSignature"})
      if (!ak.contains(k) || !ak[k].is_string()) return std::string("ak has no ") + k;
  }
  for (auto it = d.begin(); it != d.end(); ++it) {
    if (!kDevice.count(it.key())) return "device has unexpected key " + it.key();
    // Optional fields must be absent rather than empty, so "vm": false or "ids": [] is reported.
    // key and keyKind are exempt, as they were checked above.
    if (it.key() != "key" && it.key() != "keyKind" && emptyValue(it.value()))
      return "device." + it.key() + " is written although empty";
  }
  return "";
}

}  // namespace korvel::test
