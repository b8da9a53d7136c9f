#include "standins/mrp_api/seal.h"

#include <gcrypt.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace korvel::test {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void ready() {
  static const bool ok = gcry_check_version(nullptr) != nullptr;
  if (!ok) throw std::runtime_error("libgcrypt does not start");
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes hmac(const Bytes& key, const Bytes& a, const Bytes& b = {}) {
  ready();
  gcry_md_hd_t h = nullptr;
  if (gcry_md_open(&h, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC)) throw std::runtime_error("gcry_md_open");
  gcry_md_setkey(h, key.data(), key.size());
  gcry_md_write(h, a.data(), a.size());
  gcry_md_write(h, b.data(), b.size());
  Bytes out(gcry_md_read(h, GCRY_MD_SHA256), gcry_md_read(h, GCRY_MD_SHA256) + 32);
  gcry_md_close(h);
  return out;
}

Bytes sha256(const Bytes& a) {
  ready();
  Bytes out(32);
  gcry_md_hash_buffer(GCRY_MD_SHA256, out.data(), a.data(), a.size());
  return out;
}

// AES-256 over 16-byte counters whose low 120 bits count (byte 0 stays).
Bytes keystream(const Bytes& base, const Bytes& varKey, const Bytes& data) {
  ready();
  Bytes key = hmac(base, varKey);
  Bytes counter = sha256(varKey);
  counter.resize(16);
  gcry_cipher_hd_t c = nullptr;
  if (gcry_cipher_open(&c, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_ECB, 0)) throw std::runtime_error("gcry_cipher_open");
  gcry_cipher_setkey(c, key.data(), key.size());
  Bytes out(data.size());
  std::uint8_t block[16];
  for (std::size_t at = 0; at < data.size(); at += 16) {
    gcry_cipher_encrypt(c, block, 16, counter.data(), 16);
    for (std::size_t i = 0; i < 16 && at + i < data.size(); ++i) out[at + i] = data[at + i] ^ block[i];
    for (int i = 15; i >= 1; --i)
      if (++counter[i] != 0) break;
  }
  gcry_cipher_close(c);
  return out;
}

std::string between(const std::string& s, const std::string& open, const std::string& close, bool& found) {
  std::size_t a = s.find(open);
  found = false;
  if (a == std::string::npos) return "";
  a += open.size();
  std::size_t b = s.find(close, a);
  if (b == std::string::npos) return "";
  found = true;
  return s.substr(a, b - a);
}

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

}  // namespace

std::string Base64(const Bytes& b) {
  std::string out;
  for (std::size_t i = 0; i < b.size(); i += 3) {
    std::uint32_t v = b[i] << 16;
    if (i + 1 < b.size()) v |= b[i + 1] << 8;
    if (i + 2 < b.size()) v |= b[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < b.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < b.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

bool Unbase64(const std::string& text, Bytes& out) {
  std::string s;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') s += c;
  out.clear();
  if (s.size() % 4) return false;
  for (std::size_t i = 0; i < s.size(); i += 4) {
    std::uint32_t v = 0;
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = s[i + j];
      const char* p = c ? std::strchr(kAlphabet, c) : nullptr;
      if (c == '=' && i + 4 == s.size() && j >= 2) {
        ++pad;
        v <<= 6;
        continue;
      }
      if (!p || pad) return false;
      v = (v << 6) | static_cast<std::uint32_t>(p - kAlphabet);
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
  }
  return true;
}

Bytes RandomKey() {
  ready();
  Bytes k(32);
  gcry_randomize(k.data(), k.size(), GCRY_STRONG_RANDOM);
  return k;
}

std::string Seal(const Bytes& key, const std::string& plain, const SealOptions& o) {
  Bytes e = hmac(key, Bytes{1});
  Bytes a = hmac(key, e, Bytes{2});
  Bytes varKey = sha256(RandomKey());
  std::string params = kDecl + "<mrpEncodingParams compression=\"" + o.compression + "\" encryption=\"" +
                       o.encryption + "\"><varKey>" + Base64(varKey) + "</varKey></mrpEncodingParams>";
  Bytes z;
  if (o.compression == "zlib") {
    uLongf n = compressBound(static_cast<uLong>(plain.size()));
    z.resize(n);
    compress2(z.data(), &n, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size()), 6);
    z.resize(n);
  } else {
    z = bytesOf(plain);
  }
  Bytes c = keystream(e, varKey, z);
  Bytes m = hmac(a, bytesOf(params), c);
  std::string auth = o.authentication == "-" ? "" : " authentication=\"" + o.authentication + "\"";
  std::string head = kDecl + "\r\n" + o.before + "<mrpEnvelope><encodedBody" + auth +
                     "><encodingParams><![CDATA[" + Base64(bytesOf(params)) + "]]></encodingParams><encodedData><![CDATA[";
  std::string data = Base64(c);
  std::string tail = "]]></encodedData><authCode><![CDATA[" + Base64(m) + "]]></authCode></encodedBody></mrpEnvelope>";
  std::size_t size = head.size() + data.size() + tail.size();
  if (o.padTo > size) data += std::string(o.padTo - size, ' ');
  return head + data + tail;
}

bool Open(const Bytes& key, const std::string& envelope, std::string& plain, std::string& why) {
  bool f1, f2, f3;
  std::string p64 = between(envelope, "<encodingParams><![CDATA[", "]]>", f1);
  std::string c64 = between(envelope, "<encodedData><![CDATA[", "]]>", f2);
  std::string m64 = between(envelope, "<authCode><![CDATA[", "]]>", f3);
  Bytes p, c, m;
  if (!f1 || !f2 || !f3 || !Unbase64(p64, p) || !Unbase64(c64, c) || !Unbase64(m64, m)) {
    why = "not an envelope";
    return false;
  }
  if (envelope.find("<encodedBody authentication=\"hmac_sha256\">") == std::string::npos) {
    why = "not authenticated";
    return false;
  }
  Bytes e = hmac(key, Bytes{1});
  Bytes a = hmac(key, e, Bytes{2});
  if (hmac(a, p, c) != m) {
    why = "authentication code";
    return false;
  }
  std::string params(p.begin(), p.end());
  bool fk;
  std::string v64 = between(params, "<varKey>", "</varKey>", fk);
  Bytes varKey;
  if (!fk || !Unbase64(v64, varKey) || varKey.size() != 32 ||
      params.find("compression=\"zlib\" encryption=\"aes\"") == std::string::npos) {
    why = "parameters";
    return false;
  }
  Bytes z = keystream(e, varKey, c);
  std::string out(1 << 16, '\0');
  z_stream s{};
  inflateInit(&s);
  s.next_in = z.data();
  s.avail_in = static_cast<uInt>(z.size());
  plain.clear();
  int rc = Z_OK;
  while (rc == Z_OK) {
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&s, Z_NO_FLUSH);
    plain.append(out.data(), out.size() - s.avail_out);
  }
  inflateEnd(&s);
  if (rc != Z_STREAM_END) {
    why = "does not inflate";
    return false;
  }
  return true;
}

}  // namespace korvel::test
