/*
 * Seals request bodies into encrypted, authenticated XML envelopes and opens the answers that come
 * back in the same form. Sealing compresses the body, encrypts it, computes the authentication
 * code over the parameters and the ciphertext, and writes all three parts as base64. Opening goes
 * the other way, but checks the code before it parses the parameters, decrypts or inflates
 * anything. Both directions derive their two working keys from the shared secret and use the same
 * keystream function. Results go to the caller's output arguments, and failures come back as
 * errors.
 */
#include "app/connectors/mrp/api_envelope.h"

#include <zlib.h>

#include <chrono>
#include <cstring>

#include "core/base64.h"
#include "core/format.h"
#include "core/wipe.h"
#include "protocol/mrp/import.h"
#include "protocol/xml/reader.h"
#include "win32/base/random.h"
#include "win32/crypto/symmetric.h"

namespace korvel::app {

namespace {

namespace xml = protocol::xml;

constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// This text is itself input of the authentication code, byte for byte, so a change in spelling or
// spacing changes the code too. readParams looks for the same element and attribute names.
constexpr std::string_view kParamsHead = "<mrpEncodingParams compression=\"zlib\" encryption=\"aes\"><varKey>";
constexpr std::string_view kParamsTail = "</varKey></mrpEncodingParams>";

const char kNotEnvelope[] = "the API's answer is not MRP-K/S's envelope";
const char kBadMAC[] = "the API's answer failed its authentication code (another key, or changed on the way)";
const char kNoParams[] = "the API's answer has no readable encoding parameters";
const char kNoInflate[] = "the API's answer does not decompress";

win32::Bytes bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

MRPBytes toBytes(const win32::Digest& d) { return MRPBytes(d.begin(), d.end()); }

// The texts of the elements the envelope reader wants, by their path of
// names below the root; the root's own name.
struct Fields {
  std::string root;
  bool hasBody = false;
  bool hasAuth = false;
  std::string auth;
  std::string params, data, code;
};

// Reads the envelope: false when it is not well-formed, holds a declaration,
// or its root is not the envelope.
bool readEnvelope(std::string_view answer, Fields& f) {
  xml::Reader r(answer, protocol::MRPCharset);
  xml::Token t;
  std::vector<std::string> path;
  std::string* into = nullptr;
  bool rootDone = false;
  while (r.Next(t)) {
    switch (t.kind) {
      case xml::Kind::Directive:
        return false;
      case xml::Kind::StartElement:
        // Elements after the root are pushed only so that their end tags have something to pop;
        // they cannot fill a field.
        if (rootDone) {
          path.push_back(t.name);
          break;
        }
        path.push_back(t.name);
        if (path.size() == 1) {
          f.root = t.name;
        } else if (path.size() == 2 && t.name == "encodedBody" && !f.hasBody) {
          f.hasBody = true;
          for (const xml::Attr& a : t.attrs)
            if (a.name == "authentication") {
              f.hasAuth = true;
              f.auth = a.value;
            }
        } else if (path.size() == 3 && path[1] == "encodedBody") {
          std::string* target = t.name == "encodingParams" ? &f.params
                                : t.name == "encodedData"  ? &f.data
                                : t.name == "authCode"     ? &f.code
                                                           : nullptr;
          if (target) {
            target->clear();  // a repeated element replaces the earlier one
            into = target;
          }
        }
        break;
      case xml::Kind::EndElement:
        // Cleared when the element at depth 3 ends, not when one nested in it does, so text after
        // a nested element still goes to the same field.
        if (path.size() == 3) into = nullptr;
        path.pop_back();
        if (path.empty()) rootDone = true;
        break;
      case xml::Kind::CharData:
        // Pieces of text are appended in order. The depth test leaves out the text of elements
        // nested deeper.
        if (into && path.size() == 3) *into += t.text;
        break;
      default:
        break;
    }
  }
  // The loop also ends on a reading error, so fields already filled count only when the reader
  // reports none.
  if (r.Err()) return false;
  return f.root == "mrpEnvelope";
}

struct ParamFields {
  std::string root;
  std::string compression, encryption, varKey;
};

// Gets the decoded parameters once their code has matched. A document that ends or breaks before
// its root closes gives false.
bool readParams(std::string_view doc, ParamFields& p) {
  xml::Reader r(doc, protocol::MRPCharset);
  xml::Token t;
  int depth = 0;
  bool inKey = false, seenRoot = false;
  while (r.Next(t)) {
    if (t.kind == xml::Kind::StartElement) {
      ++depth;
      if (depth == 1 && !seenRoot) {
        seenRoot = true;
        p.root = t.name;
        for (const xml::Attr& a : t.attrs) {
          if (a.name == "compression") p.compression = a.value;
          if (a.name == "encryption") p.encryption = a.value;
        }
      } else if (depth == 2 && t.name == "varKey") {
        // A repeated varKey starts afresh, so the last one before the root closes is used.
        p.varKey.clear();
        inKey = true;
      }
    } else if (t.kind == xml::Kind::EndElement) {
      if (depth == 2) inKey = false;
      --depth;
      // The parameters are the first element: what follows is not read.
      if (depth == 0) return p.root == "mrpEncodingParams";
    } else if (t.kind == xml::Kind::CharData && inKey && depth == 2) {
      p.varKey += t.text;
    }
  }
  return false;
}

// Inflates a zlib stream into at most max bytes; more output than that stops
// the read with the output cut at max.
bool inflateBounded(const MRPBytes& in, std::size_t max, std::string& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  out.clear();
  z.next_in = const_cast<Bytef*>(in.data());
  std::size_t inLeft = in.size();
  std::string chunk(64 << 10, '\0');
  bool ok = false;
  for (;;) {
    if (z.avail_in == 0 && inLeft > 0) {
      // zlib counts input in uInt, so a large input is handed over in portions of at most 1 GiB.
      // next_in is set once, because inflate moves it forward itself and the portions lie next to
      // each other.
      uInt n = static_cast<uInt>(std::min<std::size_t>(inLeft, 1u << 30));
      z.avail_in = n;
      inLeft -= n;
    }
    std::size_t room = max - out.size();
    // Output room shrinks towards the limit: with max 100000, the first round may write 65536
    // bytes and the second at most 34464.
    std::size_t want = std::min<std::size_t>(chunk.size(), room);
    if (want == 0) {
      ok = true;  // the limit is reached: the caller's size test speaks
      break;
    }
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(want);
    int rc = ::inflate(&z, Z_NO_FLUSH);
    out.append(chunk.data(), want - z.avail_out);
    if (rc == Z_STREAM_END) {
      ok = true;
      break;
    }
    // Z_OK with all input used is not yet the end. The next round then makes no progress and
    // returns Z_BUF_ERROR, which here means a stream cut short, so ok stays false.
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && inLeft == 0) break;  // the stream broke off
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
  }
  ::inflateEnd(&z);
  return ok;
}

bool deflateAll(std::string_view in, MRPBytes& out) {
  // compressBound gives the largest size the result can have, so compress2 has room in one call.
  // It then stores the real length in size, and out is cut to that.
  uLongf size = ::compressBound(static_cast<uLong>(in.size()));
  out.resize(size);
  if (::compress2(out.data(), &size, reinterpret_cast<const Bytef*>(in.data()), static_cast<uLong>(in.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
    return false;
  out.resize(size);
  return true;
}

}  // namespace

const core::Error& errAPIUnencrypted() {
  static const core::Error e = core::Error::New(
      "MRP-K/S's API answered without encryption and authentication: the key in the Korvel app is not the one set in "
      "MRP-K/S (or the port is not MRP-K/S's API)");
  return e;
}

// Derives two keys in a chain: E is the HMAC of the byte 01 under the secret, and A is the HMAC of
// E followed by the byte 02. Changing the order or either byte gives keys the other side does not
// have. The caller wipes e and a after use.
core::Error mrpAPIKeys(const MRPBytes& key, MRPBytes& e, MRPBytes& a) {
  static const std::uint8_t one = 0x01, two = 0x02;
  win32::Digest de{}, da{};
  if (core::Error err = win32::HmacSha256(key, {win32::Bytes(&one, 1)}, de)) return err;
  if (core::Error err = win32::HmacSha256(key, {de, win32::Bytes(&two, 1)}, da)) return err;
  e = toBytes(de);
  a = toBytes(da);
  core::WipeBytes(de.data(), de.size());
  core::WipeBytes(da.data(), da.size());
  return {};
}

// Counts as a big-endian number with carry: bytes 14 and 15 holding 00 FF become 01 00. The loop
// stops at the first byte that does not wrap to zero. When bytes 1 to 15 all hold FF they become
// zero and the carry is dropped.
void mrpCounterNext(std::uint8_t counter[16]) {
  for (int i = 15; i >= 1; --i)
    if (++counter[i] != 0) break;
}

// The AES key is the HMAC of varKey under base, and the first counter block is the first 16 bytes
// of varKey's SHA-256. Both depend on varKey, so using one again under the same base repeats the
// keystream; each message needs a fresh one.
core::Error mrpCTR(const MRPBytes& base, const MRPBytes& varKey, const MRPBytes& data, MRPBytes& out) {
  win32::Digest cipherKey{}, start{};
  if (core::Error e = win32::HmacSha256(base, {varKey}, cipherKey)) return e;
  if (core::Error e = win32::Sha256({varKey}, start)) return e;
  win32::Aes256 aes;
  core::Error initErr = aes.Init(cipherKey);
  // Wiped before initErr is looked at, so the key bytes also go when Init fails.
  core::WipeBytes(cipherKey.data(), cipherKey.size());
  if (initErr) return initErr;
  std::uint8_t counter[16];
  std::memcpy(counter, start.data(), 16);
  out.resize(data.size());
  // The counter blocks of a stretch are encrypted in one call.
  constexpr std::size_t kStretch = 64 << 10;
  std::vector<std::uint8_t> stream(kStretch);
  for (std::size_t done = 0; done < data.size(); done += kStretch) {
    std::size_t n = std::min(kStretch, data.size() - done);
    // Rounds up to whole blocks: 100 bytes need (100 + 15) / 16 = 7 blocks, and the last 12
    // keystream bytes stay unused. A full stretch is exactly 4096 blocks, so a partial block
    // occurs only at the end of the data.
    std::size_t blocks = (n + 15) / 16;
    for (std::size_t b = 0; b < blocks; ++b) {
      std::memcpy(stream.data() + 16 * b, counter, 16);
      // The counter runs on from one stretch to the next; starting it again would repeat the
      // keystream.
      mrpCounterNext(counter);
    }
    if (core::Error e = aes.EncryptBlocks(stream.data(), stream.data(), 16 * blocks)) return e;
    for (std::size_t i = 0; i < n; ++i) out[done + i] = data[done + i] ^ stream[i];
  }
  core::WipeBytes(stream.data(), stream.size());
  return {};
}

// params is the decoded XML text, not its base64 form, and data is the ciphertext. Sealing and
// opening must pass the same bytes in this order.
core::Error mrpAPIMAC(const MRPBytes& key, std::string_view params, const MRPBytes& data, MRPBytes& out) {
  win32::Digest d{};
  if (core::Error e = win32::HmacSha256(key, {bytes(params), data}, d)) return e;
  out = toBytes(d);
  return {};
}

MRPBytes mrpVarKey() {
  std::uint8_t seed[40];
  // The random source does not fail on a working system.
  (void)win32::RandomBytes(seed, 32);
  std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // The time goes in with its highest byte first: i = 0 shifts by 56 and i = 7 by 0, filling
  // seed[32] to seed[39].
  for (int i = 0; i < 8; ++i) seed[32 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(now) >> (56 - 8 * i));
  win32::Digest d{};
  (void)win32::Sha256({win32::Bytes(seed, sizeof seed)}, d);
  core::WipeBytes(seed, sizeof seed);
  return toBytes(d);
}

core::Error mrpSeal(const MRPBytes& key, std::string_view body, const MRPBytes& varKey, std::string& out) {
  MRPBytes e, a;
  if (core::Error err = mrpAPIKeys(key, e, a)) return err;
  // The parameters carry varKey in readable form. That is by design of the scheme: without the
  // base key derived from the secret it does not give the AES key.
  std::string params = std::string(kDecl) + std::string(kParamsHead) + core::Base64Encode(varKey) + std::string(kParamsTail);
  MRPBytes z, c, m;
  if (!deflateAll(body, z)) return core::Error::New("the request does not compress");
  core::Error err = mrpCTR(e, varKey, z, c);
  // The code covers the ciphertext, so mrpOpen can refuse a changed message before decrypting it.
  // The step is skipped when encryption failed, and both keys are wiped before err is returned.
  if (!err) err = mrpAPIMAC(a, params, c, m);
  core::WipeBytes(e.data(), e.size());
  core::WipeBytes(a.data(), a.size());
  if (err) return err;
  out.clear();
  out += kDecl;
  out += "\r\n<mrpEnvelope><encodedBody authentication=\"hmac_sha256\"><encodingParams><![CDATA[";
  out += core::Base64Encode(params);
  out += "]]></encodingParams><encodedData><![CDATA[";
  out += core::Base64Encode(c);
  out += "]]></encodedData><authCode><![CDATA[";
  out += core::Base64Encode(m);
  out += "]]></authCode></encodedBody></mrpEnvelope>";
  return {};
}

core::Error mrpBase64(std::string_view text, MRPBytes& out) {
  std::string clean;
  clean.reserve(text.size());
  // Base64 in an XML element may be wrapped over lines; these four characters are dropped before
  // the strict decoder sees the text.
  for (char ch : text)
    if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n') clean += ch;
  return core::Base64Decode(clean, out);
}

bool mrpDirective(std::string_view document) {
  xml::Reader r(document, protocol::MRPCharset);
  xml::Token t;
  while (r.Next(t))
    if (t.kind == xml::Kind::Directive) return true;
  return static_cast<bool>(r.Err());
}

// Opens an answer in a fixed order: form, declared authentication, base64, code, parameters,
// decryption, decompression, size. plain is emptied first and again when inflating fails or the
// size is exceeded.
core::Error mrpOpen(const MRPBytes& key, std::string_view answer, std::size_t limit, std::string& plain) {
  plain.clear();
  Fields f;
  if (mrpDirective(answer) || !readEnvelope(answer, f)) return core::Error::New(kNotEnvelope);
  if (!f.hasBody || !f.hasAuth || f.auth != "hmac_sha256") return errAPIUnencrypted();
  MRPBytes p, c, m;
  // A returned error counts as true, so one part that does not decode ends the test. The length
  // test on m also makes the comparison of 32 bytes below stay in range.
  if (mrpBase64(f.params, p) || mrpBase64(f.data, c) || mrpBase64(f.code, m) || p.empty() || m.size() != 32)
    return errAPIUnencrypted();
  MRPBytes e, a, want;
  if (core::Error err = mrpAPIKeys(key, e, a)) return err;
  std::string_view params(reinterpret_cast<const char*>(p.data()), p.size());
  core::Error macErr = mrpAPIMAC(a, params, c, want);
  core::WipeBytes(a.data(), a.size());
  if (macErr) return macErr;
  std::uint8_t diff = 0;
  // All 32 bytes are compared without leaving early, so the time taken does not tell how many
  // leading bytes matched.
  for (std::size_t i = 0; i < 32; ++i) diff |= static_cast<std::uint8_t>(want[i] ^ m[i]);
  if (diff != 0) return core::Error::New(kBadMAC);

  ParamFields pf;
  if (!readParams(params, pf)) return core::Error::New(kNoParams);
  MRPBytes varKey;
  // varKey must be 32 bytes, as mrpVarKey makes it. Another encryption name or key length counts
  // as an answer outside the agreed scheme, even though its code matched.
  if (pf.encryption != "aes" || mrpBase64(pf.varKey, varKey) || varKey.size() != 32) return errAPIUnencrypted();
  MRPBytes inner;
  core::Error ctrErr = mrpCTR(e, varKey, c, inner);
  core::WipeBytes(e.data(), e.size());
  if (ctrErr) return ctrErr;
  if (pf.compression.empty()) {
    plain.assign(reinterpret_cast<const char*>(inner.data()), inner.size());
  } else if (pf.compression == "zlib") {
    // One byte more than the limit is allowed, to tell full from too large: with limit 1000, a
    // 1000-byte document ends normally, while a longer one stops at 1001 and fails the size test
    // below.
    if (!inflateBounded(inner, limit + 1, plain)) {
      plain.clear();
      return core::Error::New(kNoInflate);
    }
  } else {
    return core::Errorf("the API's answer uses an unknown compression %q", pf.compression);
  }
  // Also covers answers without compression, which inflateBounded has not bounded.
  if (plain.size() > limit) {
    plain.clear();
    return core::Errorf("the API's answer is larger than %d MiB: narrow the filter or read fewer rows",
                        static_cast<std::int64_t>(limit / 1048576));
  }
  return {};
}

}  // namespace korvel::app
