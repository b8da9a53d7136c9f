// The TPM device key through NCrypt's platform provider: the stand-in
// ncrypt.dll of the test prefix over the TPM 2.0 simulator.
#include <gtest/gtest.h>

#include <windows.h>

#include "app/device/device_key.h"
#include "core/utf.h"
#include "support/files.h"
#include "support/korvel_service.h"
#include "support/tpm_simulator.h"
#include "win32/tpm/ncrypt.h"

namespace korvel::app {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The simulator and the provider's key folder, for this process.
struct platformTPM {
  platformTPM() {
    sim.Use();
    ::SetEnvironmentVariableW(L"KORVEL_TEST_PCP", keys.path().c_str());
  }
  ~platformTPM() {
    ::SetEnvironmentVariableW(L"KORVEL_TEST_PCP", nullptr);
    win32::SetNCryptForTests(nullptr);
  }
  test::TpmSimulator sim;
  test::TempDir keys;
};

TEST(TpmKey, FirstStartMakesTheKeyAndTheNextReusesIt) {
  platformTPM tpm;
  test::TempDir data;
  std::shared_ptr<Signer> first, second;
  ASSERT_FALSE(LoadSigner(core::Narrow(data.path()), first));
  EXPECT_EQ(first->Kind(), "tpm");
  EXPECT_FALSE(test::FileExists(data / L"device.key")) << "a TPM key needs no software key";
  ASSERT_TRUE(test::FileExists(tpm.keys / L"TrindleDevice.key"));
  std::string kept = test::ReadFileBytes(tpm.keys / L"TrindleDevice.key");

  ASSERT_FALSE(LoadSigner(core::Narrow(data.path()), second));
  EXPECT_EQ(second->Kind(), "tpm");
  EXPECT_EQ(second->Public(), first->Public());
  EXPECT_EQ(test::ReadFileBytes(tpm.keys / L"TrindleDevice.key"), kept) << "the key was made anew";

  const Bytes digest = test::ServiceProofDigest({7, 7, 7});
  Bytes sig;
  ASSERT_FALSE(second->Sign(digest, sig));
  std::string problem;
  EXPECT_TRUE(test::VerifyDeviceSignature(first->Public(), digest, sig, problem)) << problem;
  EXPECT_TRUE(second->Sign({}, sig)) << "an empty digest";
}

// One step of the provider failing; the others are the stand-in's.
enum class failing { none, provider, openAndCreate, finalize, exportShort, exportOffCurve };
failing fail = failing::none;

SECURITY_STATUS WINAPI openProvider(NCRYPT_PROV_HANDLE* p, LPCWSTR n, DWORD f) {
  if (fail == failing::provider) return static_cast<SECURITY_STATUS>(0x80090030);
  return win32::SystemNCrypt()->openStorageProvider(p, n, f);
}
SECURITY_STATUS WINAPI openKey(NCRYPT_PROV_HANDLE p, NCRYPT_KEY_HANDLE* k, LPCWSTR n, DWORD s, DWORD f) {
  if (fail == failing::openAndCreate) return static_cast<SECURITY_STATUS>(0x80090020);
  return win32::SystemNCrypt()->openKey(p, k, n, s, f);
}
SECURITY_STATUS WINAPI createKey(NCRYPT_PROV_HANDLE p, NCRYPT_KEY_HANDLE* k, LPCWSTR a, LPCWSTR n, DWORD s, DWORD f) {
  if (fail == failing::openAndCreate) return static_cast<SECURITY_STATUS>(0x80090029);
  return win32::SystemNCrypt()->createPersistedKey(p, k, a, n, s, f);
}
SECURITY_STATUS WINAPI finalizeKey(NCRYPT_KEY_HANDLE k, DWORD f) {
  if (fail == failing::finalize) return static_cast<SECURITY_STATUS>(0x80280101);
  return win32::SystemNCrypt()->finalizeKey(k, f);
}
SECURITY_STATUS WINAPI exportKey(NCRYPT_KEY_HANDLE k, NCRYPT_KEY_HANDLE e, LPCWSTR t, NCryptBufferDesc* d, PBYTE o,
                                 DWORD n, DWORD* r, DWORD f) {
  SECURITY_STATUS st = win32::SystemNCrypt()->exportKey(k, e, t, d, o, n, r, f);
  if (st == 0 && fail == failing::exportShort) *r = 6;
  if (st == 0 && o && fail == failing::exportOffCurve) o[40] ^= 1;
  return st;
}

TEST(TpmKey, EachFailingStepFallsBackToTheSoftwareKey) {
  struct {
    const char* what;
    failing step;
  } cases[] = {
      {"the provider does not open", failing::provider},
      {"the key neither opens nor can be made", failing::openAndCreate},
      {"the TPM refuses to make the key", failing::finalize},
      {"the public key blob is shorter than its header", failing::exportShort},
      {"the public key is no point of P-256", failing::exportOffCurve},
  };
  for (const auto& c : cases) {
    platformTPM tpm;
    win32::NCryptFunctions table = *win32::SystemNCrypt();
    table.openStorageProvider = openProvider;
    table.openKey = openKey;
    table.createPersistedKey = createKey;
    table.finalizeKey = finalizeKey;
    table.exportKey = exportKey;
    win32::SetNCryptForTests(&table);
    fail = c.step;
    test::TempDir data;
    std::shared_ptr<Signer> key;
    core::Error e = LoadSigner(core::Narrow(data.path()), key);
    fail = failing::none;
    ASSERT_FALSE(e) << c.what << ": " << e.Message();
    EXPECT_EQ(key->Kind(), "software") << c.what;
    EXPECT_TRUE(test::FileExists(data / L"device.key")) << c.what;
  }
}

TEST(TpmKey, WithoutTheTPMTheSoftwareKeyIsUsed) {
  {
    platformTPM tpm;
    tpm.sim.Stop();  // the provider is there, the TPM behind it is not
    test::TempDir data;
    std::shared_ptr<Signer> key;
    ASSERT_FALSE(LoadSigner(core::Narrow(data.path()), key));
    EXPECT_EQ(key->Kind(), "software");
  }
  // No simulator named at all: the stand-ins answer as Wine does.
  std::shared_ptr<Signer> key;
  core::Error e = tpmKey(key);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message().rfind("NCrypt 0x", 0), 0u) << e.Message();
}

TEST(TpmKey, AKeyTheTPMNoLongerTakesFallsBackToTheSoftwareKey) {
  test::TempDir keys, data;
  ::SetEnvironmentVariableW(L"KORVEL_TEST_PCP", keys.path().c_str());
  {
    test::TpmSimulator before;
    before.Use();
    std::shared_ptr<Signer> made;
    ASSERT_FALSE(tpmKey(made));
  }
  // The same key file, a TPM with other seeds (as after clearing it): the
  // key opens and exports, but does not sign.
  test::TpmSimulator cleared;
  cleared.Use();
  std::shared_ptr<Signer> key;
  core::Error e = tpmKey(key);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message().rfind("the TPM key does not sign: NCrypt 0x", 0), 0u) << e.Message();
  ASSERT_FALSE(LoadSigner(core::Narrow(data.path()), key));
  EXPECT_EQ(key->Kind(), "software");
  ::SetEnvironmentVariableW(L"KORVEL_TEST_PCP", nullptr);
}

TEST(TpmKey, AKeyThatDoesNotOpenIsMadeAndTheMakingsErrorCounts) {
  platformTPM tpm;
  std::shared_ptr<Signer> made;
  ASSERT_FALSE(tpmKey(made));
  // The key is there, but opening fails for another reason: making it is
  // tried, and the provider's "exists" is what comes back.
  win32::NCryptFunctions table = *win32::SystemNCrypt();
  table.openKey = openKey;
  win32::SetNCryptForTests(&table);
  fail = failing::openAndCreate;
  std::shared_ptr<Signer> again;
  core::Error e = tpmKey(again);
  fail = failing::none;
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "NCrypt 0x8009000F");
}

TEST(TpmKey, PublicKeyBlobsAreChecked) {
  // A real point: the generator of P-256.
  const Bytes gx = {0x6B, 0x17, 0xD1, 0xF2, 0xE1, 0x2C, 0x42, 0x47, 0xF8, 0xBC, 0xE6, 0xE5, 0x63, 0xA4, 0x40, 0xF2,
                    0x77, 0x03, 0x7D, 0x81, 0x2D, 0xEB, 0x33, 0xA0, 0xF4, 0xA1, 0x39, 0x45, 0xD8, 0x98, 0xC2, 0x96};
  const Bytes gy = {0x4F, 0xE3, 0x42, 0xE2, 0xFE, 0x1A, 0x7F, 0x9B, 0x8E, 0xE7, 0xEB, 0x4A, 0x7C, 0x0F, 0x9E, 0x16,
                    0x2B, 0xCE, 0x33, 0x57, 0x6B, 0x31, 0x5E, 0xCE, 0xCB, 0xB6, 0x40, 0x68, 0x37, 0xBF, 0x51, 0xF5};
  auto blob = [](std::uint32_t n, const Bytes& x, const Bytes& y) {
    Bytes b = {0x45, 0x43, 0x53, 0x31, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
               static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    b.insert(b.end(), x.begin(), x.end());
    b.insert(b.end(), y.begin(), y.end());
    return b;
  };
  Bytes offCurve = gy;
  offCurve[31] ^= 1;
  Bytes cut = blob(32, gx, gy);
  cut.pop_back();
  struct {
    const char* what;
    Bytes blob;
    const char* want;  // "" for a good key
  } cases[] = {
      {"the generator", blob(32, gx, gy), ""},
      {"shorter than its header", Bytes{0x45, 0x43, 0x53}, "short ECC blob"},
      {"a length that promises more than is there", cut, "short ECC blob"},
      {"a length beyond any blob", blob(0xFFFFFFFF, gx, gy), "short ECC blob"},
      {"a point off the curve", blob(32, gx, offCurve), "not a P-256 public key: the point is not on the curve"},
      {"halves of another size", blob(31, Bytes(gx.begin(), gx.end() - 1), Bytes(gy.begin(), gy.end() - 1)),
       "not a P-256 public key: wrong length"},
  };
  for (const auto& c : cases) {
    Bytes spki;
    core::Error e = eccPublicFromBlob(c.blob, spki);
    EXPECT_EQ(e.Message(), c.want) << c.what;
    if (!e) {
      EXPECT_EQ(spki, der::PublicKeyInfo(gx, gy)) << c.what;
    }
  }
}

}  // namespace
}  // namespace korvel::app
