// DER encodings of a P-256 key and its signatures: SubjectPublicKeyInfo, the
// SEC 1 ECPrivateKey and the SEQUENCE of r and s.
#include "app/device/device_key.h"

#include <gcrypt.h>

#include "core/format.h"

namespace korvel::app::der {

namespace {

using Bytes = std::vector<std::uint8_t>;

// id-ecPublicKey 1.2.840.10045.2.1 and prime256v1 1.2.840.10045.3.1.7.
const Bytes kECPublicKeyOID = {0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
const Bytes kP256OID = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};

void appendLength(Bytes& out, std::size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n < 0x100) {
    out.push_back(0x81);
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  }
}

Bytes tlv(std::uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  appendLength(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An unsigned big-endian number as a DER INTEGER: no leading zero bytes,
// one zero byte in front of a set high bit.
Bytes integer(const Bytes& magnitude) {
  std::size_t i = 0;
  while (i + 1 < magnitude.size() && magnitude[i] == 0) ++i;
  Bytes v;
  v.reserve(magnitude.size() - i + 1);
  if (i >= magnitude.size() || (magnitude[i] & 0x80)) v.push_back(0);
  v.insert(v.end(), magnitude.begin() + static_cast<std::ptrdiff_t>(i), magnitude.end());
  return tlv(0x02, v);
}

// Reads one element; false when the input is malformed.
struct Reader {
  const Bytes& b;
  std::size_t pos = 0;
  bool next(std::uint8_t& tag, Bytes& content) {
    if (pos + 2 > b.size()) return false;
    tag = b[pos++];
    std::size_t n = b[pos++];
    if (n & 0x80) {
      std::size_t count = n & 0x7f;
      if (count == 0 || count > 2 || pos + count > b.size()) return false;
      n = 0;
      for (std::size_t i = 0; i < count; ++i) n = n << 8 | b[pos++];
    }
    if (pos + n > b.size()) return false;
    content.assign(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
    return true;
  }
  bool done() const { return pos == b.size(); }
};

// A big-endian unsigned number padded or trimmed to size bytes.
bool fixed(Bytes v, std::size_t size, Bytes& out) {
  while (v.size() > size && v[0] == 0) v.erase(v.begin());
  if (v.size() > size) return false;
  out.assign(size - v.size(), 0);
  out.insert(out.end(), v.begin(), v.end());
  return true;
}

bool point(const Bytes& bitString, Bytes& x, Bytes& y) {
  // BIT STRING: unused-bits byte 0, then 04 || X || Y.
  if (bitString.size() != 66 || bitString[0] != 0 || bitString[1] != 0x04) return false;
  x.assign(bitString.begin() + 2, bitString.begin() + 34);
  y.assign(bitString.begin() + 34, bitString.end());
  return true;
}

}  // namespace

Bytes PublicKeyInfo(const Bytes& x, const Bytes& y) {
  Bytes bits{0x00, 0x04};
  bits.insert(bits.end(), x.begin(), x.end());
  bits.insert(bits.end(), y.begin(), y.end());
  return tlv(0x30, concat({tlv(0x30, concat({kECPublicKeyOID, kP256OID})), tlv(0x03, bits)}));
}

core::Error ParsePublicKeyInfo(const Bytes& spki, Bytes& x, Bytes& y) {
  auto bad = [] { return core::Error::New("x509: not a P-256 public key"); };
  Reader outer{spki};
  std::uint8_t tag = 0;
  Bytes seq;
  if (!outer.next(tag, seq) || tag != 0x30 || !outer.done()) return bad();
  Reader r{seq};
  Bytes alg, bits;
  if (!r.next(tag, alg) || tag != 0x30 || alg != concat({kECPublicKeyOID, kP256OID})) return bad();
  if (!r.next(tag, bits) || tag != 0x03 || !r.done() || !point(bits, x, y)) return bad();
  return {};
}

Bytes ECPrivateKey(const Bytes& d, const Bytes& x, const Bytes& y) {
  Bytes bits{0x00, 0x04};
  bits.insert(bits.end(), x.begin(), x.end());
  bits.insert(bits.end(), y.begin(), y.end());
  return tlv(0x30, concat({tlv(0x02, {0x01}), tlv(0x04, d), tlv(0xa0, kP256OID), tlv(0xa1, tlv(0x03, bits))}));
}

core::Error ParseECPrivateKey(const Bytes& der, Bytes& d, Bytes& x, Bytes& y) {
  auto bad = [](const char* why) { return core::Errorf("x509: failed to parse EC private key: %s", why); };
  Reader outer{der};
  std::uint8_t tag = 0;
  Bytes seq;
  if (!outer.next(tag, seq) || tag != 0x30 || !outer.done()) return bad("not a SEQUENCE");
  Reader r{seq};
  Bytes version, priv, item;
  if (!r.next(tag, version) || tag != 0x02 || version != Bytes{0x01}) return bad("unknown version");
  if (!r.next(tag, priv) || tag != 0x04 || priv.empty() || priv.size() > 32) return bad("bad private value");
  bool curve = false, pub = false;
  while (!r.done()) {
    if (!r.next(tag, item)) return bad("malformed");
    if (tag == 0xa0) {
      if (item != kP256OID) return bad("the curve is not P-256");
      curve = true;
    } else if (tag == 0xa1) {
      Reader inner{item};
      Bytes bits;
      if (!inner.next(tag, bits) || tag != 0x03 || !point(bits, x, y)) return bad("bad public key");
      pub = true;
    }
  }
  if (!curve) return bad("no named curve");
  if (!pub) return bad("no public key");
  fixed(priv, 32, d);
  return {};
}

Bytes Signature(const Bytes& raw) {
  std::size_t half = raw.size() / 2;
  Bytes r(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(half));
  Bytes s(raw.begin() + static_cast<std::ptrdiff_t>(half), raw.end());
  return tlv(0x30, concat({integer(r), integer(s)}));
}

core::Error ParseSignature(const Bytes& der, std::size_t size, Bytes& raw) {
  auto bad = [] { return core::Error::New("not an ECDSA signature"); };
  Reader outer{der};
  std::uint8_t tag = 0;
  Bytes seq, r, s;
  if (!outer.next(tag, seq) || tag != 0x30 || !outer.done()) return bad();
  Reader in{seq};
  if (!in.next(tag, r) || tag != 0x02 || !in.next(tag, s) || tag != 0x02 || !in.done()) return bad();
  Bytes rf, sf;
  if (!fixed(r, size, rf) || !fixed(s, size, sf)) return bad();
  raw = rf;
  raw.insert(raw.end(), sf.begin(), sf.end());
  return {};
}

core::Error CheckP256Point(const Bytes& x, const Bytes& y) {
  if (x.size() != 32 || y.size() != 32) return core::Error::New("not a P-256 public key: wrong length");
  static const bool ready = gcry_check_version(nullptr) != nullptr;
  (void)ready;
  gcry_ctx_t curve = nullptr;
  if (gcry_mpi_ec_new(&curve, nullptr, "NIST P-256")) return core::Error::New("no P-256 curve");
  gcry_mpi_t mx = nullptr, my = nullptr;
  gcry_mpi_scan(&mx, GCRYMPI_FMT_USG, x.data(), x.size(), nullptr);
  gcry_mpi_scan(&my, GCRYMPI_FMT_USG, y.data(), y.size(), nullptr);
  gcry_mpi_t one = gcry_mpi_set_ui(nullptr, 1);
  gcry_mpi_point_t point = gcry_mpi_point_snatch_set(nullptr, mx, my, one);
  bool on = gcry_mpi_ec_curve_point(point, curve) != 0;
  gcry_mpi_point_release(point);
  gcry_ctx_release(curve);
  if (!on) return core::Error::New("not a P-256 public key: the point is not on the curve");
  return {};
}

}  // namespace korvel::app::der
