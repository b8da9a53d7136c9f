/*
 * Checks how MRP-K/S messages are sealed and opened, first against known answers and then against
 * answers built part by part. The vectors fix the key derivation, the keystream and whole
 * envelopes; Answer relies on the same primitives to make envelopes that are valid except for one
 * chosen change. openError reduces mrpOpen to one text, empty on success, so a case is an altered
 * answer and the message expected for it. The messages also fix an order: the authentication code
 * is judged before the parameters are parsed and before the data is inflated. A test that aims at
 * a later step must therefore seal its changed parts again.
 */
#include "app/connectors/mrp/api_envelope.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <set>

#include "core/base64.h"

namespace korvel::app {
namespace {

#include "fixtures/envelope_vectors.inc"

// Reads two digits at a time, so "1f" becomes 31. A last odd digit is dropped, and std::stoi
// throws on a pair that does not start with a hex digit.
MRPBytes hex(std::string_view h) {
  MRPBytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// Lower case, since the result is compared as text with the vectors: 0xAB gives "ab", high half
// first.
std::string hexText(const MRPBytes& b) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

MRPBytes bytes(std::string_view s) { return MRPBytes(s.begin(), s.end()); }

// The 32 bytes 00 to 1f. The test with another key changes only the first of them.
const MRPBytes kKey = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// An answer built from its parts, as a service (or an attacker) could write
// it; the parts are sealed with the agent's own primitives, which the
// vectors pin down.
struct Answer {
  MRPBytes key = kKey;
  std::string plain = "<mrpResponse/>";
  // Fixed, not drawn anew, so two builds of the same Answer give the same bytes;
  // EveryChangedByteFailsTheCode depends on that.
  MRPBytes varKey = hex("11223344556677889900aabbccddeeff11223344556677889900aabbccddeeff");
  // Written into the parameters as they are. Only "zlib" makes Build compress; with any other text
  // the plain bytes are encrypted directly.
  std::string compression = "zlib", encryption = "aes";
  std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  std::string bodyAttrs = " authentication=\"hmac_sha256\"";
  std::string before;  // markup between the declaration and the root
  // Changes to the decoded parts before they are encoded.
  std::function<void(std::string& p, MRPBytes& c, MRPBytes& m)> tamper;
  // Changes to the base64 texts.
  std::function<void(std::string& p64, std::string& c64, std::string& m64)> retext;

  // Derives the encryption key e and the code key a, writes the parameters, compresses and
  // encrypts the text and computes the code. The two hooks come after that: tamper sees decoded
  // parts, retext their base64. With neither set, the answer is valid.
  std::string Build() const {
    MRPBytes e, a;
    EXPECT_FALSE(mrpAPIKeys(key, e, a));
    std::string p = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><mrpEncodingParams compression=\"" + compression +
                    "\" encryption=\"" + encryption + "\"><varKey>" + core::Base64Encode(varKey) +
                    "</varKey></mrpEncodingParams>";
    MRPBytes z;
    if (compression == "zlib") {
      // compressBound gives the largest possible size; compress2 then sets n to the real one, and
      // the second resize cuts off the unused rest.
      uLongf n = compressBound(static_cast<uLong>(plain.size()));
      z.resize(n);
      EXPECT_EQ(compress2(z.data(), &n, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uLong>(plain.size()), 9), Z_OK);
      z.resize(n);
    } else {
      z = bytes(plain);
    }
    MRPBytes c, m;
    EXPECT_FALSE(mrpCTR(e, varKey, z, c));
    // The code covers the parameters' text and the encrypted data, not the plain text.
    EXPECT_FALSE(mrpAPIMAC(a, p, c, m));
    // Runs after the code is computed, so a change here no longer matches it unless the hook
    // computes a new one.
    if (tamper) tamper(p, c, m);
    std::string p64 = core::Base64Encode(p), c64 = core::Base64Encode(c), m64 = core::Base64Encode(m);
    if (retext) retext(p64, c64, m64);
    return decl + before + "<mrpEnvelope><encodedBody" + bodyAttrs + "><encodingParams><![CDATA[" + p64 +
           "]]></encodingParams><encodedData><![CDATA[" + c64 + "]]></encodedData><authCode><![CDATA[" + m64 +
           "]]></authCode></encodedBody></mrpEnvelope>";
  }
};

// The default limit is 1 MiB, 1048576 bytes of opened text.
std::string openError(const std::string& answer, std::size_t limit = 1 << 20, const MRPBytes& key = kKey) {
  std::string plain;
  core::Error e = mrpOpen(key, answer, limit, plain);
  return e ? e.Message() : "";
}

// Taken from the app's own error, so rewording it there does not break these tests; the two texts
// below are fixed here.
const std::string kUnencrypted = errAPIUnencrypted().Message();
const std::string kMAC = "the API's answer failed its authentication code (another key, or changed on the way)";
const std::string kNotEnvelope = "the API's answer is not MRP-K/S's envelope";

TEST(MRPEnvelope, KeysMatchTheKnownAnswers) {
  for (const KeyVector& v : kKeyVectors) {
    MRPBytes e, a;
    // The functions return an error that tests true on failure, so ASSERT_FALSE means success.
    ASSERT_FALSE(mrpAPIKeys(hex(v.key), e, a));
    EXPECT_EQ(hexText(e), v.e) << v.key;
    EXPECT_EQ(hexText(a), v.a) << v.key;
  }
}

TEST(MRPEnvelope, KeystreamMatchesTheKnownAnswersAndIsItsOwnInverse) {
  for (const CTRVector& v : kCTRVectors) {
    MRPBytes data(v.size);
    // The input the vectors were computed from: 3, 10, 17 and so on, wrapping at 256, so i = 37
    // gives 262 and is stored as 6. Another pattern would no longer match v.out.
    for (std::size_t i = 0; i < v.size; ++i) data[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0xFF);
    MRPBytes out, back;
    ASSERT_FALSE(mrpCTR(hex(v.base), hex(v.varKey), data, out));
    EXPECT_EQ(out.size(), v.size);
    EXPECT_EQ(hexText(out), v.out) << v.size << " bytes";
    // The same call decrypts: applying the same keystream twice gives the data back.
    ASSERT_FALSE(mrpCTR(hex(v.base), hex(v.varKey), out, back));
    EXPECT_EQ(back, data) << v.size << " bytes";
  }
}

// Byte 0 stays as it is and the carry out of byte 1 is lost. So 7f followed by fifteen ff becomes
// 7f followed by zeros, where a counter over all 16 bytes would give 80.
TEST(MRPEnvelope, CounterCountsOverBytesFifteenToOneOnly) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"00000000000000000000000000000000", "00000000000000000000000000000001"},
      {"000000000000000000000000000000ff", "00000000000000000000000000000100"},
      {"0000000000000000000000000000ffff", "00000000000000000000000000010000"},
      {"7fffffffffffffffffffffffffffffff", "7f000000000000000000000000000000"},
      {"ffffffffffffffffffffffffffffffff", "ff000000000000000000000000000000"},
      {"ab00ffffffffffffffffffffffffffff", "ab010000000000000000000000000000"},
  };
  for (const Case& c : cases) {
    MRPBytes b = hex(c.in);
    // Changes the 16 bytes in place.
    mrpCounterNext(b.data());
    EXPECT_EQ(hexText(b), c.want) << c.in;
  }
}

TEST(MRPEnvelope, SealsExactlyAsTheKnownAnswers) {
  for (const SealVector& v : kSealVectors) {
    std::string out;
    // The per-message key is passed in, which makes the envelope repeatable and lets it be
    // compared character by character.
    ASSERT_FALSE(mrpSeal(hex(v.key), v.body, hex(v.varKey), out));
    EXPECT_EQ(out, v.envelope) << v.body;
    // What it seals it opens again.
    std::string plain;
    ASSERT_FALSE(mrpOpen(hex(v.key), out, 1 << 20, plain)) << v.body;
    EXPECT_EQ(plain, v.body);
  }
  // An empty body still carries the zlib stream of no bytes.
  EXPECT_EQ(std::string(kSealVectors[0].body), "");
  EXPECT_EQ(std::string(kSealVectors[0].envelope).find("<encodedData><![CDATA[]]>"), std::string::npos);
}

TEST(MRPEnvelope, OpensTheServicesAnswers) {
  for (const OpenVector& v : kOpenVectors) {
    std::string plain;
    core::Error e = mrpOpen(hex(v.key), v.answer, 1 << 20, plain);
    EXPECT_FALSE(e) << e.Message();
    EXPECT_EQ(plain, v.plain);
  }
}

TEST(MRPEnvelope, FreshPerMessageKeysDiffer) {
  // insert reports false for a value already present, so any repeat among the 64 keys fails.
  std::set<MRPBytes> seen;
  for (int i = 0; i < 64; ++i) {
    MRPBytes v = mrpVarKey();
    EXPECT_EQ(v.size(), 32u);
    EXPECT_TRUE(seen.insert(v).second);
  }
}

// One changed byte anywhere in the parameters, the encrypted data or the
// code fails the authentication code.
TEST(MRPEnvelope, EveryChangedByteFailsTheCode) {
  Answer base;
  base.plain = "<mrpResponse><data>Faktúra 2026/001</data></mrpResponse>";
  std::string p0;
  MRPBytes c0, m0;
  Answer probe = base;
  // Changes nothing; it copies the three sealed parts so that the loops below know their lengths.
  probe.tamper = [&](std::string& p, MRPBytes& c, MRPBytes& m) {
    p0 = p;
    c0 = c;
    m0 = m;
  };
  ASSERT_EQ(openError(probe.Build()), "");
  enum Part { P, C, M };
  for (Part part : {P, C, M}) {
    std::size_t size = part == P ? p0.size() : part == C ? c0.size() : m0.size();
    for (std::size_t i = 0; i < size; ++i) {
      // Each round seals a fresh copy and flips one bit: the lowest in the parameters or the code,
      // the highest in the encrypted data. Changed parameters may no longer be XML, yet the error
      // must still be that of the code.
      Answer a = base;
      a.tamper = [&](std::string& p, MRPBytes& c, MRPBytes& m) {
        if (part == P) p[i] ^= 0x01;
        if (part == C) c[i] ^= 0x80;
        if (part == M) m[i] ^= 0x01;
      };
      EXPECT_EQ(openError(a.Build()), kMAC) << "part " << part << " byte " << i;
    }
  }
  // Another key.
  EXPECT_EQ(openError(base.Build(), 1 << 20, hex("ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f")), kMAC);
  // Data cut short or lengthened, a code of other than 32 bytes.
  Answer cut = base;
  cut.tamper = [](std::string&, MRPBytes& c, MRPBytes&) { c.pop_back(); };
  EXPECT_EQ(openError(cut.Build()), kMAC);
  Answer longer = base;
  longer.tamper = [](std::string&, MRPBytes& c, MRPBytes&) { c.push_back(0); };
  EXPECT_EQ(openError(longer.Build()), kMAC);
  // A code of 31 bytes is no code at all, so the answer counts as unencrypted and not as changed.
  Answer shortCode = base;
  shortCode.tamper = [](std::string&, MRPBytes&, MRPBytes& m) { m.pop_back(); };
  EXPECT_EQ(openError(shortCode.Build()), kUnencrypted);
}

TEST(MRPEnvelope, TheEnvelopesShapeAndParameters) {
  // The names "hmac_sha256", "aes" and "zlib" are compared with their case, and an empty
  // compression means plain data. Markup before the root is refused whenever it brings a DOCTYPE.
  // Of the two other encodings declared, windows-1250 opens and iso-8859-2 does not.
  struct Case {
    const char* name;
    std::function<void(Answer&)> change;
    std::string want;
  } cases[] = {
      {"as sealed", [](Answer&) {}, ""},
      {"no authentication attribute", [](Answer& a) { a.bodyAttrs = ""; }, kUnencrypted},
      {"authentication in capitals", [](Answer& a) { a.bodyAttrs = " authentication=\"HMAC_SHA256\""; }, kUnencrypted},
      {"encryption AES", [](Answer& a) { a.encryption = "AES"; }, kUnencrypted},
      {"encryption none", [](Answer& a) { a.encryption = "none"; }, kUnencrypted},
      {"compression empty", [](Answer& a) { a.compression = ""; }, ""},
      {"compression ZLIB", [](Answer& a) { a.compression = "ZLIB"; }, "the API's answer uses an unknown compression \"ZLIB\""},
      {"a DOCTYPE", [](Answer& a) { a.before = "<!DOCTYPE mrpEnvelope>"; }, kNotEnvelope},
      {"an entity", [](Answer& a) { a.before = "<!DOCTYPE x [<!ENTITY e \"x\">]>"; }, kNotEnvelope},
      {"another root", [](Answer& a) { a.decl = "<wrap>"; }, kNotEnvelope},
      {"not XML", [](Answer& a) { a.decl = "<<"; }, kNotEnvelope},
      {"windows-1250 declared", [](Answer& a) { a.decl = "<?xml version=\"1.0\" encoding=\"windows-1250\"?>"; }, ""},
      {"iso-8859-2 declared", [](Answer& a) { a.decl = "<?xml version=\"1.0\" encoding=\"iso-8859-2\"?>"; }, kNotEnvelope},
      {"line breaks and blanks in base64",
       [](Answer& a) {
         // The blanks go into the base64 only. The decoded bytes stay the same, so the code still
         // fits and the answer opens.
         a.retext = [](std::string& p, std::string& c, std::string& m) {
           p.insert(4, "\r\n ");
           c.insert(2, "\t");
           m.insert(10, "\n");
         };
       },
       ""},
      {"code without padding",
       [](Answer& a) { a.retext = [](std::string&, std::string&, std::string& m) { m.pop_back(); }; }, kUnencrypted},
      {"parameters not base64",
       [](Answer& a) { a.retext = [](std::string& p, std::string&, std::string&) { p = "*" + p.substr(1); }; }, kUnencrypted},
      {"empty parameters", [](Answer& a) { a.retext = [](std::string& p, std::string&, std::string&) { p = ""; }; },
       kUnencrypted},
      {"var key of 31 bytes", [](Answer& a) { a.varKey.pop_back(); }, kUnencrypted},
  };
  for (Case& c : cases) {
    Answer a;
    c.change(a);
    EXPECT_EQ(openError(a.Build()), c.want) << c.name;
  }
  EXPECT_EQ(openError("<?xml version=\"1.0\"?><mrpEnvelope><body>text</body></mrpEnvelope>"), kUnencrypted);
  // Parameters that are not the parameters document, under a valid code.
  Answer other;
  // Replaces the parameters and computes the code again over them. Without the new code the answer
  // would stop at kMAC and never reach the parameters.
  other.tamper = [&](std::string& p, MRPBytes& c, MRPBytes& m) {
    p = "<other/>";
    MRPBytes e, a;
    ASSERT_FALSE(mrpAPIKeys(kKey, e, a));
    ASSERT_FALSE(mrpAPIMAC(a, p, c, m));
  };
  EXPECT_EQ(openError(other.Build()), "the API's answer has no readable encoding parameters");
}

TEST(MRPEnvelope, DirectivesAndUnreadableDocuments) {
  // want is true both for a document with a DOCTYPE or ENTITY directive and for one that cannot be
  // read. The same characters inside CDATA are only text, hence false.
  struct Case {
    const char* doc;
    bool want;
  } cases[] = {
      {"<a/>", false},
      {"<?xml version=\"1.0\"?><!-- note --><a><![CDATA[<!DOCTYPE x>]]></a>", false},
      {"<?xml version=\"1.0\" encoding=\"windows-1250\"?><a>\x9a</a>", false},
      {"<!DOCTYPE a><a/>", true},
      {"<a/><!ENTITY e \"x\">", true},
      {"<a>", true},
      {"<a></b>", true},
      {"<?xml version=\"1.0\" encoding=\"iso-8859-2\"?><a/>", true},
  };
  for (const Case& c : cases) EXPECT_EQ(mrpDirective(c.doc), c.want) << c.doc;
}

TEST(MRPEnvelope, InflateIsBoundedAndChecked) {
  // Exactly the limit opens; one byte more is refused with the limit in MiB.
  Answer full;
  // 40 shifted left by 20 is 41943040, exactly the limit passed below.
  full.plain = std::string(40u << 20, 'x');
  std::string answer = full.Build();
  std::string plain;
  ASSERT_FALSE(mrpOpen(kKey, answer, 41943040, plain));
  EXPECT_EQ(plain.size(), 41943040u);
  full.plain.push_back('x');
  EXPECT_EQ(openError(full.Build(), 41943040),
            "the API's answer is larger than 40 MiB: narrow the filter or read fewer rows");
  // Uncompressed, the same limit holds.
  Answer raw;
  raw.compression = "";
  // One byte over 1024. The message gives the limit in whole MiB, and 1024 / 1048576 is 0.
  raw.plain = std::string(1025, 'y');
  EXPECT_EQ(openError(raw.Build(), 1024), "the API's answer is larger than 0 MiB: narrow the filter or read fewer rows");
  raw.plain.pop_back();
  EXPECT_EQ(openError(raw.Build(), 1024), "");
  // A small stream that would expand far past the limit stops at it.
  Answer bomb;
  // Zeros compress to a small fraction of their 64 MiB, so the size of the answer itself gives no
  // hint of what it expands to.
  bomb.plain = std::string(64u << 20, '\0');
  EXPECT_EQ(openError(bomb.Build(), 1 << 20), "the API's answer is larger than 1 MiB: narrow the filter or read fewer rows");

  // A stream cut short, a stream with a wrong checksum, data that is no
  // stream at all.
  struct Case {
    const char* name;
    std::function<void(MRPBytes&)> change;
  } broken[] = {
      {"cut short", [](MRPBytes& z) { z.resize(z.size() / 2); }},
      {"checksum", [](MRPBytes& z) { z.back() ^= 1; }},
      {"not zlib", [](MRPBytes& z) { z[0] = 0x00; }},
      {"empty", [](MRPBytes& z) { z.clear(); }},
  };
  // A zlib stream starts with a header and ends with a checksum of the plain data. Changing the
  // last byte spoils only the checksum, and a first byte of 0 is no valid header.
  for (const Case& c : broken) {
    Answer a;
    a.plain = std::string(5000, 'z') + "end";
    a.compression = "";
    uLongf n = compressBound(static_cast<uLong>(a.plain.size()));
    MRPBytes z(n);
    ASSERT_EQ(compress2(z.data(), &n, reinterpret_cast<const Bytef*>(a.plain.data()), static_cast<uLong>(a.plain.size()), 9), Z_OK);
    z.resize(n);
    c.change(z);
    // The broken stream goes out declared as zlib.
    Answer b = a;
    b.compression = "zlib";
    // Build's own data is replaced by the broken stream, encrypted under the same keys and given a
    // matching code. The answer thus passes authentication, and the error can come only from
    // decompression.
    b.tamper = [&](std::string& p, MRPBytes& cc, MRPBytes& m) {
      MRPBytes e, k;
      ASSERT_FALSE(mrpAPIKeys(kKey, e, k));
      ASSERT_FALSE(mrpCTR(e, b.varKey, z, cc));
      ASSERT_FALSE(mrpAPIMAC(k, p, cc, m));
    };
    EXPECT_EQ(openError(b.Build(), 1 << 20), "the API's answer does not decompress") << c.name;
  }
}

}  // namespace
}  // namespace korvel::app
