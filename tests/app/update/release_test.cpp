// The release record's verification: the signature with a key made at test
// time, and every check of the record in its order.
#include <gtest/gtest.h>

#include "app/update/release.h"
#include "core/base64.h"
#include "signing.h"

namespace korvel::app {
namespace {

// verifyRelease never receives the file, so only the form of the hash matters here: any 64 hex
// digits will do.
const std::string kSha(64, 'a');

struct Signed {
  std::string record, sig;
};

class VerifyTest : public ::testing::Test {
 protected:
  test::SigningKey key;

  // file is the name the signature is made for. It is separate from the "file" field inside
  // record, so a test can make the two disagree.
  Signed make(const std::string& record, const std::string& file = "korvel.exe") {
    return {record, key.SignatureFile(file, record)};
  }
  core::Error verify(const Signed& s, Release& r) {
    return verifyRelease(s.record, s.sig, key.PublicBase64(), kPlatform, "korvel.exe", r);
  }
  std::string record(std::int64_t build = 20270101000000, const std::string& file = "korvel.exe",
                     std::int64_t size = 1000, const std::string& sha = kSha, const std::string& arch = "386") {
    return test::RecordText("abcdef0", build, "windows", arch, file, size, sha);
  }
};

// The second record sits on two limits that are still accepted: 67108864 bytes is exactly 64 MiB
// (64 * 1024 * 1024), and build 20260101000000 is the first one after 20260100999999, part of the
// range refused in ChecksInOrder. An upper-case hash and file name pass too.
TEST_F(VerifyTest, GoodRecordDecodes) {
  Release r;
  ASSERT_FALSE(verify(make(record()), r));
  EXPECT_EQ(r.version, "abcdef0");
  EXPECT_EQ(r.build, 20270101000000);
  EXPECT_EQ(r.file, "korvel.exe");
  EXPECT_EQ(r.size, 1000);
  EXPECT_EQ(r.sha256, kSha);
  // Keys without regard to case, unknown keys skipped, the signature's white
  // space ignored.
  std::string other = R"({"VERSION":"1234567","Build":20260101000000,"os":"windows","arch":"386",)"
                      R"("file":"KORVEL.EXE","size":67108864,"sha256":")" + std::string(64, 'F') + R"(","extra":[1]})";
  Signed s = make(other);
  s.sig = "  \r\n" + s.sig + "\r\n\r\n";
  ASSERT_FALSE(verify(s, r));
  EXPECT_EQ(r.build, 20260101000000);
}

// Each case spoils one thing and leaves intact what is checked before it, so the message shows
// which check refused. Records with bad fields are therefore signed through make; otherwise they
// would all stop at the signature. The added space leaves the JSON valid but fails, because the
// signature covers the exact bytes. Signing the record alone fails because the signed text must
// begin with the file name and a line feed.
TEST_F(VerifyTest, ChecksInOrder) {
  std::string good = record();
  Signed ok = make(good);
  std::string sig = core::Base64Encode(key.Sign("korvel.exe\n" + good));
  struct Case {
    const char* name;
    Signed s;
    std::string key;
    std::string want;
  } cases[] = {
      {"key not base64", ok, "not base64!", "no valid update key in this build"},
      {"key of 31 bytes", ok, core::Base64Encode(std::string(31, 'k')), "no valid update key in this build"},
      {"signature not base64", {good, "@@@@"}, "", "release: bad signature"},
      {"signature of 63 bytes", {good, core::Base64Encode(key.Sign("korvel.exe\n" + good).substr(0, 63))}, "",
       "release: bad signature"},
      {"signature of 65 bytes", {good, core::Base64Encode(key.Sign("korvel.exe\n" + good) + "x")}, "",
       "release: bad signature"},
      {"record changed", {good + " ", ok.sig}, "", "release: bad signature"},
      {"signed for another name", make(good, "korvel-mcp.exe"), "", "release: bad signature"},
      {"record alone signed", {good, core::Base64Encode(key.Sign(good))}, "", "release: bad signature"},
      {"other key", {good, test::SigningKey().SignatureFile("korvel.exe", good)}, "", "release: bad signature"},
      {"not JSON", make("{"), "", "release: unexpected end of JSON input"},
      {"build as text", make(R"({"build":"20270101000000"})"), "",
       "release: json: cannot unmarshal string into Go value of type int64"},
      {"short hash", make(record(20270101000000, "korvel.exe", 1000, std::string(62, 'a'))), "",
       "release: bad SHA-256"},
      {"hash not hex", make(record(20270101000000, "korvel.exe", 1000, std::string(63, 'a') + "g")), "",
       "release: bad SHA-256"},
      {"amd64", make(record(20270101000000, "korvel.exe", 1000, kSha, "amd64")), "",
       "the release is for windows/amd64, this app is windows/386"},
      {"other name", make(record(20270101000000, "korvel-mcp.exe")), "",
       R"(the release names "korvel-mcp.exe", this app is "korvel.exe")"},
      {"size 0", make(record(20270101000000, "korvel.exe", 0)), "", "release: bad size 0"},
      {"size -1", make(record(20270101000000, "korvel.exe", -1)), "", "release: bad size -1"},
      {"size over 64 MiB", make(record(20270101000000, "korvel.exe", 67108865)), "", "release: bad size 67108865"},
      {"build too old", make(record(20260100999999)), "", "release: bad build 20260100999999"},
  };
  for (const auto& c : cases) {
    Release r;
    core::Error e = verifyRelease(c.s.record, c.s.sig, c.key.empty() ? key.PublicBase64() : c.key, kPlatform,
                                  "korvel.exe", r);
    EXPECT_EQ(e.Message(), c.want) << c.name;
  }
  (void)sig;
}

// ed25519Verify takes the raw key bytes, so the base64 form is decoded first. The limit is
// inclusive: a message of exactly kMaxSignedMessage bytes verifies.
TEST_F(VerifyTest, LongMessagesNeverVerify) {
  std::string pub;
  std::vector<std::uint8_t> bytes;
  ASSERT_FALSE(core::Base64Decode(key.PublicBase64(), bytes));
  pub.assign(bytes.begin(), bytes.end());
  std::string m(kMaxSignedMessage, 'm');
  EXPECT_TRUE(ed25519Verify(pub, key.Sign(m), m));
  // Beyond the limit: refused without touching the signature.
  EXPECT_FALSE(ed25519Verify(pub, std::string(64, 's'), std::string(kMaxSignedMessage + 1, 'm')));
  EXPECT_FALSE(ed25519Verify(pub, std::string(64, 's'), std::string(200000, 'm')));
}

// Every record here is correctly signed, so the refusal is down to the name: a path, a drive
// prefix, a leading dot or no .exe ending. The message is the one about a bad name, not the one
// about another app's name, so the form is checked before the comparison with korvel.exe.
TEST_F(VerifyTest, FileMustBeAPlainExeName) {
  for (std::string file : {"..\\korvel.exe", "C:korvel.exe", ".korvel.exe", "korvel.zip", "", "a/korvel.exe",
                           "korvel.exe\\", "korvel"}) {
    Release r;
    core::Error e = verify(make(record(20270101000000, file)), r);
    EXPECT_EQ(e.Message(), "release: bad file name " + core::Quote(file)) << file;
  }
}

// Only the last path component counts: a folder called korvel-mcp does not turn korvel.exe into
// the other program. Case and a copy suffix such as " (2)" are ignored, and an unrelated name such
// as vandrel.exe falls back to korvel.
TEST(ReleaseName, ByFileName) {
  struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"C:\\Program Files\\Korvel\\korvel.exe", "korvel"},
      {"C:\\x\\Korvel-MCP (2).exe", "korvel-mcp"},
      {"korvel-mcp.exe", "korvel-mcp"},
      {"C:/x/vandrel.exe", "korvel"},
      {"C:\\korvel-mcp\\korvel.exe", "korvel"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReleaseName(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace korvel::app
