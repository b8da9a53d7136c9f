/*
 * Tests the byte layer of the TPM protocol: framing of commands and responses, public areas, key
 * encoding, signatures and the stored key blob. All input is built in memory, so no TPM is
 * involved. The parsers return an error that is true on failure, which is why ASSERT_FALSE stands
 * where parsing must succeed. Several tests feed every shorter prefix of a valid input and one
 * byte too many, to show that no length is taken on trust.
 */
#include <gcrypt.h>
#include <gtest/gtest.h>

#include "protocol/tpm/public_area.h"
#include "protocol/tpm/tpm.h"

namespace korvel::protocol::tpm {
namespace {

// Builds a response with its 10-byte header: tag (2), total size (4), code (4). sizeDelta
// falsifies the size field alone: a 15-byte body gives 25, and with sizeDelta 1 the header claims
// 26 while 25 bytes are there.
Bytes response(std::uint16_t tag, std::uint32_t rc, const Bytes& body, int sizeDelta = 0) {
  Writer w;
  w.u16(tag).u32(static_cast<std::uint32_t>(10 + body.size() + sizeDelta)).u32(rc).raw(body);
  return w.take();
}

TEST(TpmResponse, EveryLengthIsChecked) {
  // One handle, the parameter size, two bytes of parameters, and the answer
  // of one password session (empty nonce, attributes, empty hmac).
  const Bytes params = {0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0xAA, 0xBB};
  const Bytes session = {0x00, 0x00, 0x01, 0x00, 0x00};
  // Takes its first argument by value, so params and good stay unchanged for the later rows.
  auto with = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Bytes good = with(params, session);
  struct {
    const char* what;
    Bytes resp;
    // The counts the command expects. The decoder must be told them: the same bytes with two
    // session answers are refused for one session and accepted for two.
    std::size_t handles, sessions;
    bool ok;
  } cases[] = {
      {"whole", response(0x8002, 0, good), 1, 1, true},
      {"shorter than its header", Bytes{0x80, 0x01, 0x00, 0x00, 0x00}, 0, 0, false},
      {"size field larger than the bytes", response(0x8002, 0, good, 1), 1, 1, false},
      {"size field smaller than the bytes", response(0x8002, 0, good, -1), 1, 1, false},
      {"handle cut off", response(0x8002, 0, Bytes{0x80, 0x00}), 1, 1, false},
      {"parameter size beyond the end", response(0x8002, 0, Bytes{0x80, 0, 0, 1, 0, 0, 0, 9, 0xAA}), 1, 1, false},
      {"parameter size cut off", response(0x8002, 0, Bytes{0x80, 0, 0, 1, 0, 0}), 1, 1, false},
      {"no session answer", response(0x8002, 0, params), 1, 1, false},
      {"a session answer cut short", response(0x8002, 0, with(params, {0x00, 0x00, 0x01, 0x00})), 1, 1, false},
      {"a session answer too many", response(0x8002, 0, with(good, session)), 1, 1, false},
      {"two session answers for two sessions", response(0x8002, 0, with(good, session)), 1, 2, true},
      {"bytes after the session answer", response(0x8002, 0, with(good, {0x00})), 1, 1, false},
      {"tag of no sessions for a command with sessions", response(0x8001, 0, good), 1, 1, false},
      {"an error code", response(0x8001, 0x18B, {}), 0, 0, false},
  };
  for (const auto& c : cases) {
    Response out;
    core::Error e = DecodeResponse("TPM2_Test", c.resp, c.handles, c.sessions, out);
    EXPECT_EQ(!e, c.ok) << c.what << ": " << e.Message();
  }
  Response out;
  ASSERT_FALSE(DecodeResponse("TPM2_Test", cases[0].resp, 1, 1, out));
  EXPECT_EQ(out.handles, std::vector<std::uint32_t>{0x80000001});
  EXPECT_EQ(out.params, (Bytes{0xAA, 0xBB}));
  // A failing response is a bare header. Its code must come back both in the message, in hex, and
  // as a number callers can compare.
  core::Error e = DecodeResponse("TPM2_Test", response(0x8001, 0x18B, {}), 0, 0, out);
  EXPECT_EQ(e.Message(), "TPM2_Test: TPM response code 0x18B");
  EXPECT_EQ(e.Code(), 0x18B);
}

TEST(TpmCommand, HeaderSizeAndAuthorisationArea) {
  // The size 29 is header 10, handle 4, length of the authorisation area 4, one password session 9
  // and parameters 2. The session's 9 bytes are handle 4, empty nonce 2, attributes 1 and empty
  // password 2.
  Command c{kLoad, {0x80000000}, {PasswordAuth()}, {0x01, 0x02}};
  Bytes got = EncodeCommand(c);
  const Bytes want = {0x80, 0x02, 0, 0, 0, 29, 0, 0, 0x01, 0x57, 0x80, 0, 0, 0,  // header, handle
                      0, 0, 0, 9, 0x40, 0, 0, 9, 0, 0, 0, 0, 0,                  // one password session
                      0x01, 0x02};
  EXPECT_EQ(got, want);
  // Without sessions the tag changes to 0x8001 and the authorisation area is left out, length
  // field included. The handle to flush travels as a parameter, so the size is 10 + 4.
  Bytes flush = EncodeCommand({kFlushContext, {}, {}, {0x80, 0, 0, 1}});
  EXPECT_EQ(flush, (Bytes{0x80, 0x01, 0, 0, 0, 14, 0, 0, 0x01, 0x65, 0x80, 0, 0, 1}));
}

TEST(TpmPublicArea, TemplatesReadBackAndCutsAreRefused) {
  for (const Bytes& t : {EndorsementTemplateRSA(), EndorsementTemplateECC(), StorageTemplate(), AttestationTemplate(),
                         SigningTemplate()}) {
    PublicArea p;
    ASSERT_FALSE(ParsePublic(t, p));
    EXPECT_EQ(p.nameAlg, 0x000B);
    // Each proper prefix, from no bytes to all but the last, must be refused.
    for (std::size_t n = 0; n < t.size(); ++n)
      EXPECT_TRUE(ParsePublic(Bytes(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n)), p)) << n;
    Bytes longer = t;
    longer.push_back(0);
    EXPECT_TRUE(ParsePublic(longer, p));
  }
  PublicArea ek;
  ASSERT_FALSE(ParsePublic(EndorsementTemplateRSA(), ek));
  EXPECT_EQ(ek.type, kAlgRSA);
  EXPECT_EQ(ek.attributes, 0x000300B2u);
  EXPECT_EQ(ek.modulus.size(), 256u);
}

TEST(TpmPublicArea, EndorsementPolicyIsPolicySecretOfTheEndorsementHierarchy) {
  // libgcrypt wants this call before any other use, as it initialises the library.
  gcry_check_version(nullptr);
  // PolicySecret extends the empty digest with its command code and the
  // hierarchy's name (its handle), then with the (empty) policy reference.
  Bytes in(32, 0);
  for (std::uint8_t b : {0x00, 0x00, 0x01, 0x51, 0x40, 0x00, 0x00, 0x0B}) in.push_back(b);
  Bytes step(32), final(32);
  gcry_md_hash_buffer(GCRY_MD_SHA256, step.data(), in.data(), in.size());
  // The policy reference is empty and adds no bytes, so the second hash covers the 32 bytes of the
  // first alone.
  gcry_md_hash_buffer(GCRY_MD_SHA256, final.data(), step.data(), step.size());
  EXPECT_EQ(EndorsementPolicy(), final);
}

TEST(TpmPublicArea, RSAKeyInfoIsDER) {
  // A high bit gets a leading zero; an exponent of 0 is 65537.
  Bytes got = RSAPublicKeyInfo({0x80, 0x01}, 0);
  const Bytes want = {0x30, 0x1E, 0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01,
                      0x05, 0x00, 0x03, 0x0D, 0x00, 0x30, 0x0A, 0x02, 0x03, 0x00, 0x80, 0x01, 0x02, 0x03,
                      0x01, 0x00, 0x01};
  EXPECT_EQ(got, want);
  // 0xC3 has its high bit set, so the modulus takes 257 bytes. With exponent and headers the inner
  // sequence is 270 bytes, the bit string 275, and the algorithm (15) and outer header (4) make
  // 294.
  EXPECT_EQ(RSAPublicKeyInfo(Bytes(256, 0xC3), 65537).size(), 294u);  // the usual size of a 2048-bit key
}

TEST(TpmSignature, ECDSAHalvesArePaddedOrRefused) {
  // Signature layout: two 16-bit algorithm ids, then r and s, each behind a 16-bit length.
  auto sig = [](const Bytes& r, const Bytes& s) {
    Writer w;
    w.u16(0x0018).u16(0x000B).b2(r).b2(s);
    return w.take();
  };
  Bytes r, s;
  ASSERT_FALSE(ECDSASignature(sig({0x01}, Bytes(33, 0x00)), 32, r, s));  // short r, s with a spare zero
  EXPECT_EQ(r, [] {
    Bytes b(32, 0);
    b[31] = 1;
    return b;
  }());
  EXPECT_EQ(s, Bytes(32, 0));
  // 33 bytes that do not start with zero cannot be cut to 32 without changing the number.
  EXPECT_TRUE(ECDSASignature(sig(Bytes(33, 0x01), {0x01}), 32, r, s));  // r too long
  Bytes rsa = {0x00, 0x14, 0x00, 0x0B, 0x00, 0x01, 0x00};
  EXPECT_TRUE(ECDSASignature(rsa, 32, r, s));                                // not ECDSA
  Bytes cut = sig({0x01}, {0x02});
  cut.pop_back();
  EXPECT_TRUE(ECDSASignature(cut, 32, r, s));
}

TEST(TpmAKBlob, RoundTripsAndRefusesWhatIsNotOurs) {
  // No byte value occurs twice across the fields, so a field read from another's place would show.
  AKBlob ak{{1, 2}, {3}, {4, 5, 6}, {7}, {8, 9}};
  Bytes blob = SerializeAK(ak);
  AKBlob back;
  ASSERT_FALSE(ParseAK(blob, back));
  EXPECT_EQ(back.privateArea, ak.privateArea);
  EXPECT_EQ(back.createSignature, ak.createSignature);
  for (std::size_t n = 0; n < blob.size(); ++n)
    EXPECT_TRUE(ParseAK(Bytes(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(n)), back)) << n;
  Bytes longer = blob;
  longer.push_back(0);
  Bytes marked = blob;
  marked[0] = 'X';
  // The writer accepts an oversized or empty field; refusing them is left to the parser.
  Bytes huge = SerializeAK({{1}, Bytes(5000, 1), {1}, {1}, {1}});
  Bytes empty = SerializeAK({{1}, {}, {1}, {1}, {1}});
  for (const Bytes& bad : {longer, marked, huge, empty}) EXPECT_TRUE(ParseAK(bad, back));
}

}  // namespace
}  // namespace korvel::protocol::tpm
