#include <gtest/gtest.h>

#include <windows.h>

#include "app/device/device_key.h"
#include "core/utf.h"
#include "support/files.h"
#include "support/korvel_service.h"

namespace korvel::app {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes digestOf(const std::string& text) {
  return test::ServiceProofDigest(Bytes(text.begin(), text.end()));
}

TEST(DeviceKey, MadeOnceThenReadBack) {
  test::TempDir dir;
  std::string path = core::Narrow(dir / L"data\\device.key");  // the folder is made too
  std::shared_ptr<Signer> first, second;
  ASSERT_FALSE(softwareSigner(path, first));
  EXPECT_EQ(first->Kind(), "software");
  EXPECT_EQ(first->Public().size(), 91u);
  EXPECT_FALSE(test::FileExists(dir / L"data\\device.key.tmp")) << "the temporary sibling stays behind";

  // The file is DPAPI's output over the SEC 1 key.
  std::string sealed = test::ReadFileBytes(dir / L"data\\device.key");
  Bytes plain;
  ASSERT_FALSE(unprotect(Bytes(sealed.begin(), sealed.end()), plain));
  Bytes d, x, y;
  ASSERT_FALSE(der::ParseECPrivateKey(plain, d, x, y));
  EXPECT_EQ(der::PublicKeyInfo(x, y), first->Public());

  ASSERT_FALSE(softwareSigner(path, second));
  EXPECT_EQ(second->Public(), first->Public());
  EXPECT_EQ(test::ReadFileBytes(dir / L"data\\device.key"), sealed) << "reading rewrote the file";
}

TEST(DeviceKey, SignaturesVerifyWithThePublicKey) {
  test::TempDir dir;
  std::shared_ptr<Signer> key;
  ASSERT_FALSE(LoadSigner(core::Narrow(dir.path()), key));
  EXPECT_EQ(key->Kind(), "software") << "no TPM here";
  EXPECT_TRUE(test::FileExists(dir / L"device.key"));
  for (const char* text : {"a", "nonce one", "nonce two"}) {
    Bytes sig;
    ASSERT_FALSE(key->Sign(digestOf(text), sig));
    std::string problem;
    EXPECT_TRUE(test::VerifyDeviceSignature(key->Public(), digestOf(text), sig, problem)) << problem;
    EXPECT_FALSE(test::VerifyDeviceSignature(key->Public(), digestOf(std::string(text) + "!"), sig, problem));
  }
}

TEST(DeviceKey, AnUnreadableKeyFailsAndIsNeverReplaced) {
  Bytes notAKey;
  ASSERT_FALSE(protect({0x30, 0x03, 0x02, 0x01, 0x07}, notAKey));
  struct {
    const char* name;
    std::string content;
    const char* want;
  } cases[] = {
      {"another user's or computer's file", std::string("\x01\x00\x00\x00garbage", 11), "device key: "},
      {"an empty file", "", "device key: "},
      {"a sealed text that is no key", std::string(notAKey.begin(), notAKey.end()), "EC private key"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::WriteFileBytes(dir / L"device.key", c.content);
    std::shared_ptr<Signer> key;
    core::Error e = softwareSigner(core::Narrow(dir / L"device.key"), key);
    ASSERT_TRUE(e) << c.name;
    EXPECT_NE(e.Message().find(c.want), std::string::npos) << c.name << ": " << e.Message();
    EXPECT_EQ(test::ReadFileBytes(dir / L"device.key"), c.content) << c.name;
  }
}

TEST(DeviceKey, ALockedFileFailsInsteadOfMakingANewIdentity) {
  test::TempDir dir;
  std::string path = core::Narrow(dir / L"device.key");
  std::shared_ptr<Signer> key;
  ASSERT_FALSE(softwareSigner(path, key));
  std::string before = test::ReadFileBytes(dir / L"device.key");
  HANDLE lock = ::CreateFileW((dir / L"device.key").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  std::shared_ptr<Signer> again;
  core::Error e = softwareSigner(path, again);
  ::CloseHandle(lock);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message().rfind("device key: ", 0), 0u) << e.Message();
  EXPECT_EQ(test::ReadFileBytes(dir / L"device.key"), before);
}

TEST(DeviceKeyDER, SignatureIntegersAreMinimal) {
  auto raw = [](std::uint8_t r0, std::uint8_t s0) {
    Bytes b(64, 0x11);
    b[0] = r0;
    b[32] = s0;
    return b;
  };
  struct {
    const char* name;
    Bytes raw;
    std::size_t rLen, sLen;
  } cases[] = {
      {"plain", raw(0x11, 0x22), 32, 32},
      {"high bits set get a zero byte", raw(0x80, 0xff), 33, 33},
      {"leading zeros go", raw(0x00, 0x00), 31, 31},
  };
  for (const auto& c : cases) {
    Bytes sig = der::Signature(c.raw);
    ASSERT_GE(sig.size(), 6u);
    EXPECT_EQ(sig[0], 0x30) << c.name;
    EXPECT_EQ(sig[1], sig.size() - 2) << c.name;
    EXPECT_EQ(sig[3], c.rLen) << c.name;
    EXPECT_EQ(sig[4 + c.rLen + 1], c.sLen) << c.name;
    Bytes back;
    ASSERT_FALSE(der::ParseSignature(sig, 32, back)) << c.name;
    EXPECT_EQ(back, c.raw) << c.name;
  }
  Bytes zeroR(64, 0);
  zeroR[63] = 5;
  Bytes sig = der::Signature(zeroR);
  EXPECT_EQ(sig, (Bytes{0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x05}));
}

TEST(DeviceKeyDER, PrivateKeysOfOtherCurvesOrWithoutTheirPointAreRefused) {
  Bytes d(32, 7), x(32, 1), y(32, 2);
  Bytes good = der::ECPrivateKey(d, x, y);
  Bytes pd, px, py;
  ASSERT_FALSE(der::ParseECPrivateKey(good, pd, px, py));
  EXPECT_EQ(pd, d);
  EXPECT_EQ(px, x);
  EXPECT_EQ(py, y);

  Bytes p384 = good;
  // The last byte of the curve's OID: 1.2.840.10045.3.1.7 -> ...1.8.
  for (std::size_t i = 0; i + 10 <= p384.size(); ++i)
    if (p384[i] == 0x06 && p384[i + 1] == 0x08 && p384[i + 9] == 0x07) p384[i + 9] = 0x08;
  EXPECT_TRUE(der::ParseECPrivateKey(p384, pd, px, py));
  Bytes truncated(good.begin(), good.end() - 10);
  EXPECT_TRUE(der::ParseECPrivateKey(truncated, pd, px, py));
}

}  // namespace
}  // namespace korvel::app
