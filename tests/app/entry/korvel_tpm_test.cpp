// The real korvel.exe with a TPM: the TPM 2.0 simulator behind the test
// prefix's stand-in tbs.dll and ncrypt.dll. The device key is made in the
// TPM, the hello offers attestation, and the proof carries the secret of the
// stand-in service's credential; without the simulator the software key
// serves as before.
#include <gtest/gtest.h>

#include "core/utf.h"
#include "started_program.h"
#include "support/korvel_service.h"
#include "support/tpm_simulator.h"

using namespace korvel;
using namespace std::chrono_literals;

namespace {

struct run {
  std::shared_ptr<test::ServiceConn> conn;
  std::string log;
};

// One start of korvel.exe until its first connection is proved and a call
// answered, then its window closed.
run startOnce(test::KorvelService& service, const test::TempDir& appData,
              const std::vector<std::pair<std::wstring, std::wstring>>& tpm) {
  std::vector<std::pair<std::wstring, std::wstring>> env = tpm;
  env.push_back({L"LOCALAPPDATA", appData.path()});
  test::Started app(test::StandinPath(L"korvel.exe"), {L"--server", core::Widen(service.URL()), L"--autostart=false"},
                    env);
  run r;
  r.conn = service.WaitConnection(30s);
  if (r.conn) {
    r.conn->SendCall(1, R"({"n":"DecimalMark"})");
    std::string reply;
    EXPECT_TRUE(r.conn->WaitReply(1, reply)) << "the session goes on after the proof";
  }
  HWND hwnd = app.Window();
  if (hwnd) ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0u);
  r.log = test::LogOf(appData);
  return r;
}

TEST(KorvelTpm, AttestedHelloAndActivatedCredentialThroughTheRealAgent) {
  test::TpmSimulator sim;
  test::TempDir appData, keys;
  const std::vector<std::pair<std::wstring, std::wstring>> tpm = {sim.Env(), {L"KORVEL_TEST_PCP", keys.path()}};
  test::KorvelService service;

  run first = startOnce(service, appData, tpm);
  ASSERT_NE(first.conn, nullptr) << first.log;
  ASSERT_TRUE(first.conn->hello.Device);
  EXPECT_EQ(first.conn->hello.Device->KeyKind, "tpm");
  EXPECT_EQ(first.conn->helloProblem, "");
  EXPECT_TRUE(first.conn->proofVerified) << first.conn->proofProblem;
  EXPECT_TRUE(first.conn->attested);
  EXPECT_EQ(first.conn->attestationProblem, "");
  EXPECT_TRUE(first.conn->credentialSent);
  EXPECT_TRUE(first.conn->secretMatched) << first.log;
  EXPECT_FALSE(test::FileExists(appData / L"Trindle\\device.key")) << "the TPM key needs no software key";
  ASSERT_TRUE(test::FileExists(appData / L"Trindle\\ak.blob"));
  std::string blob = test::ReadFileBytes(appData / L"Trindle\\ak.blob");

  // The next start reuses the TPM key and the kept attestation key; a
  // credential made for another key is refused and the proof goes without
  // a secret, and the session goes on.
  service.SetCredentials(test::Credentials::Wrong);
  run second = startOnce(service, appData, tpm);
  ASSERT_NE(second.conn, nullptr) << second.log;
  ASSERT_TRUE(second.conn->hello.Device);
  EXPECT_EQ(second.conn->hello.Device->Key, first.conn->hello.Device->Key);
  ASSERT_TRUE(second.conn->hello.Device->AK);
  EXPECT_EQ(second.conn->hello.Device->AK->Public, first.conn->hello.Device->AK->Public);
  EXPECT_EQ(test::ReadFileBytes(appData / L"Trindle\\ak.blob"), blob);
  EXPECT_TRUE(second.conn->proofVerified);
  EXPECT_TRUE(second.conn->credentialSent);
  EXPECT_TRUE(second.conn->proofSecret.empty());
  EXPECT_NE(second.log.find("TPM attestation: TPM2_ActivateCredential: TPM response code"), std::string::npos)
      << second.log;

  // A kept attestation key that no longer loads is made anew, silently.
  service.SetCredentials(test::Credentials::Genuine);
  test::WriteFileBytes(appData / L"Trindle\\ak.blob", "not a key");
  run third = startOnce(service, appData, tpm);
  ASSERT_NE(third.conn, nullptr) << third.log;
  EXPECT_TRUE(third.conn->secretMatched) << third.log;
  EXPECT_NE(test::ReadFileBytes(appData / L"Trindle\\ak.blob"), "not a key");
  EXPECT_EQ(third.log.find("TPM attestation not available"), std::string::npos) << third.log;
}

TEST(KorvelTpm, WithoutATPMTheSoftwareKeyAndNoAttestation) {
  test::TempDir appData;
  test::KorvelService service;
  run r = startOnce(service, appData, {});
  ASSERT_NE(r.conn, nullptr) << r.log;
  ASSERT_TRUE(r.conn->hello.Device);
  EXPECT_EQ(r.conn->hello.Device->KeyKind, "software");
  EXPECT_EQ(r.conn->helloProblem, "") << "attestation fields with a software key";
  EXPECT_FALSE(r.conn->attested);
  EXPECT_TRUE(r.conn->proofVerified);
  EXPECT_TRUE(test::FileExists(appData / L"Trindle\\device.key"));
  EXPECT_FALSE(test::FileExists(appData / L"Trindle\\ak.blob"));
  EXPECT_EQ(r.log.find("TPM attestation"), std::string::npos) << "no TPM access with a software key: " << r.log;
}

}  // namespace
