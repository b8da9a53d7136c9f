// TPM attestation against the TPM 2.0 simulator behind the stand-in tbs.dll:
// the endorsement key, the attestation key kept in "ak.blob", and the
// credential the service makes for them.
#include <gtest/gtest.h>

#include "app/device/attestation.h"
#include "core/utf.h"
#include "protocol/tpm/public_area.h"
#include "protocol/tpm/tpm.h"
#include "support/files.h"
#include "support/tpm_credential.h"
#include "support/tpm_simulator.h"

namespace korvel::app {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace tpm = protocol::tpm;

protocol::Device filled(Attestation& a) {
  protocol::Device d;
  a.fill(d);
  return d;
}

TEST(Attestation, AttestationKeyIsKeptAndReloaded) {
  test::TpmSimulator sim;
  sim.Use();
  test::TempDir data;
  std::shared_ptr<Attestation> first, second;
  ASSERT_FALSE(LoadAttestation(core::Narrow(data.path()), first));
  ASSERT_TRUE(test::FileExists(data / L"ak.blob"));
  std::string blob = test::ReadFileBytes(data / L"ak.blob");
  protocol::Device d1 = filled(*first);
  ASSERT_TRUE(d1.AK);
  EXPECT_EQ(test::CheckAttestationKey(*d1.AK), "");
  EXPECT_FALSE(d1.EKPub.empty());
  EXPECT_TRUE(d1.EKCert.empty()) << "the simulator keeps no certificate";

  ASSERT_FALSE(LoadAttestation(core::Narrow(data.path()), second));
  protocol::Device d2 = filled(*second);
  ASSERT_TRUE(d2.AK);
  EXPECT_EQ(d2.AK->Public, d1.AK->Public) << "the kept key was not reloaded";
  EXPECT_EQ(d2.EKPub, d1.EKPub);
  EXPECT_EQ(test::ReadFileBytes(data / L"ak.blob"), blob);
}

TEST(Attestation, AKeptKeyThatDoesNotLoadIsMadeAnew) {
  test::TpmSimulator sim;
  sim.Use();
  test::TempDir data;
  std::shared_ptr<Attestation> a;
  ASSERT_FALSE(LoadAttestation(core::Narrow(data.path()), a));
  std::string good = test::ReadFileBytes(data / L"ak.blob");
  Bytes before = filled(*a).AK->Public;

  std::string changedPrivate = good;
  changedPrivate[12] ^= 1;  // inside the key's private area
  std::string other;
  {
    // A blob of another TPM: its storage key differs, so the key does not load.
    test::TpmSimulator another;
    another.Use();
    test::TempDir otherData;
    std::shared_ptr<Attestation> o;
    ASSERT_FALSE(LoadAttestation(core::Narrow(otherData.path()), o));
    other = test::ReadFileBytes(otherData / L"ak.blob");
  }
  sim.Use();
  struct {
    const char* what;
    std::string content;
  } cases[] = {
      {"not ours", "garbage"},
      {"empty", ""},
      {"a changed private area", changedPrivate},
      {"another TPM's key", other},
  };
  for (const auto& c : cases) {
    test::WriteFileBytes(data / L"ak.blob", c.content);
    std::shared_ptr<Attestation> again;
    ASSERT_FALSE(LoadAttestation(core::Narrow(data.path()), again)) << c.what;
    protocol::Device d = filled(*again);
    ASSERT_TRUE(d.AK) << c.what;
    EXPECT_NE(d.AK->Public, before) << c.what;
    EXPECT_EQ(test::CheckAttestationKey(*d.AK), "") << c.what;
    std::string now = test::ReadFileBytes(data / L"ak.blob");
    EXPECT_NE(now, c.content) << c.what << ": the blob was not replaced";
    tpm::AKBlob parsed;
    EXPECT_FALSE(tpm::ParseAK(Bytes(now.begin(), now.end()), parsed)) << c.what;
  }
}

TEST(Attestation, CredentialOpensOnlyWhenMadeForThisTPMsKeys) {
  test::TpmSimulator sim;
  sim.Use();
  test::TempDir data;
  std::shared_ptr<Attestation> a;
  ASSERT_FALSE(LoadAttestation(core::Narrow(data.path()), a));
  protocol::Device d = filled(*a);
  const Bytes secret(32, 0x42);
  Bytes name = test::KeyName(d.AK->Public);
  protocol::Credential good, otherKey, cut;
  ASSERT_EQ(test::MakeCredentialForEK(d.EKPub, name, secret, good), "");
  Bytes otherName = name;
  otherName[10] ^= 1;
  ASSERT_EQ(test::MakeCredentialForEK(d.EKPub, otherName, secret, otherKey), "");
  cut = good;
  cut.Blob.resize(10);
  protocol::Credential huge{Bytes(5000, 1), Bytes(256, 1)};
  protocol::Credential empty;
  struct {
    const char* what;
    protocol::Credential c;
    const char* want;  // "" when it opens
  } cases[] = {
      {"made for it", good, ""},
      {"made for another key", otherKey, "TPM2_ActivateCredential: TPM response code"},
      {"cut short", cut, "TPM2_ActivateCredential: TPM response code"},
      {"larger than any credential", huge, "the credential is too large"},
      {"empty", empty, "the credential is empty"},
      {"made for it, again", good, ""},
  };
  for (const auto& c : cases) {
    Bytes got;
    core::Error e = a->open(c.c, got);
    EXPECT_EQ(e.Message().substr(0, std::string(c.want).size()), c.want) << c.what << ": " << e.Message();
    if (!e) {
      EXPECT_EQ(got, secret) << c.what;
    }
  }
}

TEST(Attestation, EndorsementCertificateGoesWithTheKeyWhenItCanBeRead) {
  const Bytes cert(900, 0x30);
  struct {
    const char* what;
    std::uint32_t readAttributes;
    Bytes want;
  } cases[] = {
      {"readable with its own password", (1u << 17) | (1u << 18), cert},
      {"readable by the owner", 1u << 17, cert},
      {"readable by a policy only", 1u << 19, {}},
  };
  for (const auto& c : cases) {
    test::TpmSimulator sim;
    sim.Use();
    sim.WriteNV(tpm::kEKCertRSAIndex, cert, c.readAttributes);
    test::TempDir data;
    std::shared_ptr<Attestation> a;
    ASSERT_FALSE(LoadAttestation(core::Narrow(data.path()), a)) << c.what;
    protocol::Device d = filled(*a);
    EXPECT_EQ(d.EKCert, c.want) << c.what;
    EXPECT_FALSE(d.EKPub.empty()) << c.what;
  }
}

TEST(Attestation, AnEndorsementKeyKeptByWindowsIsUsedWhenItIsOne) {
  struct {
    const char* what;
    std::uint32_t hierarchy;
    Bytes (*make)();
    bool taken;
  } cases[] = {
      {"the endorsement key kept at its handle", tpm::kEndorsement, tpm::EndorsementTemplateRSA, true},
      {"another key at that handle", tpm::kOwner, tpm::StorageTemplate, false},
  };
  for (const auto& c : cases) {
    test::TpmSimulator sim;
    sim.Use();
    sim.Persist(c.hierarchy, c.make(), tpm::kEKPersistentHandle);
    tpm::Tpm direct = sim.Commands();
    std::uint32_t h = 0;
    Bytes made;
    ASSERT_FALSE(direct.CreatePrimary(tpm::kEndorsement, tpm::EndorsementTemplateRSA(), h, made));
    direct.Flush(h);
    // Which key the layer takes, and whether it had to make one.
    std::uint32_t handle = 0;
    Bytes pub;
    bool madeOne = false;
    ASSERT_FALSE(endorsementKeyRSA(direct, handle, pub, madeOne)) << c.what;
    EXPECT_EQ(handle == tpm::kEKPersistentHandle, c.taken) << c.what;
    EXPECT_EQ(madeOne, !c.taken) << c.what;
    EXPECT_EQ(pub, made) << c.what;
    if (madeOne) direct.Flush(handle);
    tpm::PublicArea want;
    ASSERT_FALSE(tpm::ParsePublic(made, want));
    test::TempDir data;
    std::shared_ptr<Attestation> a;
    ASSERT_FALSE(LoadAttestation(core::Narrow(data.path()), a)) << c.what;
    protocol::Device d = filled(*a);
    EXPECT_EQ(d.EKPub, tpm::RSAPublicKeyInfo(want.modulus, want.exponent)) << c.what;
    const Bytes secret(32, 0x17);
    protocol::Credential credential;
    ASSERT_EQ(test::MakeCredentialForEK(d.EKPub, test::KeyName(d.AK->Public), secret, credential), "");
    Bytes got;
    EXPECT_FALSE(a->open(credential, got)) << c.what;
    EXPECT_EQ(got, secret) << c.what;
  }
}

TEST(Attestation, WithoutATPMNothingLoads) {
  test::TpmSimulator::Unuse();
  test::TempDir data;
  std::shared_ptr<Attestation> a;
  EXPECT_TRUE(LoadAttestation(core::Narrow(data.path()), a));
  EXPECT_FALSE(test::FileExists(data / L"ak.blob"));
}

TEST(Attestation, OnlyAnRSAEndorsementKeyIsChosen) {
  EndorsementKey rsa{tpm::EndorsementTemplateRSA(), {1}}, ecc{tpm::EndorsementTemplateECC(), {2}};
  struct {
    const char* what;
    std::vector<EndorsementKey> keys;
    const char* want;
  } cases[] = {
      {"only ECC", {ecc}, "the TPM has no RSA endorsement key"},
      {"none", {}, "the TPM has no RSA endorsement key"},
      {"ECC first", {ecc, rsa}, ""},
      {"unreadable, then RSA", {EndorsementKey{{1, 2, 3}, {}}, rsa}, ""},
  };
  for (const auto& c : cases) {
    EndorsementKey got;
    core::Error e = chooseEndorsementKey(c.keys, got);
    EXPECT_EQ(e.Message(), c.want) << c.what;
    if (!e) {
      EXPECT_EQ(got.certificate, Bytes{1}) << c.what;
    }
  }
}

}  // namespace
}  // namespace korvel::app
