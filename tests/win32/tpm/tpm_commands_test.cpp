// The TPM command layer through the TPM base services, against the TPM 2.0
// simulator behind the stand-in tbs.dll.
#include <gtest/gtest.h>

#include "app/device/device_key.h"
#include "protocol/tpm/public_area.h"
#include "protocol/tpm/tpm.h"
#include "support/korvel_service.h"
#include "support/tpm_credential.h"
#include "support/tpm_simulator.h"
#include "win32/tpm/tbs.h"

namespace korvel::win32 {
namespace {

using protocol::tpm::Bytes;
namespace tpm = protocol::tpm;

class TpmCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    sim.Use();
    ASSERT_FALSE(TpmContext::Open(context));
  }
  tpm::Tpm commands() { return TpmContext::Commands(context); }

  // The storage key and an attestation key made and loaded under it.
  void makeAK(tpm::Tpm& t, std::uint32_t& ak, tpm::Created& created) {
    std::uint32_t srk = 0;
    Bytes srkPublic;
    ASSERT_FALSE(t.CreatePrimary(tpm::kOwner, tpm::StorageTemplate(), srk, srkPublic));
    ASSERT_FALSE(t.Create(srk, tpm::AttestationTemplate(), created));
    ASSERT_FALSE(t.Load(srk, created.privateArea, created.publicArea, ak));
    ASSERT_FALSE(t.Flush(srk));
  }

  test::TpmSimulator sim;
  std::shared_ptr<TpmContext> context;
};

TEST(TpmBaseServices, WithoutATpmNoContextOpens) {
  test::TpmSimulator::Unuse();
  std::shared_ptr<TpmContext> context;
  core::Error e = TpmContext::Open(context);
  ASSERT_TRUE(e);
  EXPECT_NE(e.Message().find("no TPM"), std::string::npos) << e.Message();
}

TEST_F(TpmCommands, EndorsementKeyIsTheSameEachTime) {
  tpm::Tpm t = commands();
  std::uint32_t a = 0, b = 0;
  Bytes first, second;
  ASSERT_FALSE(t.CreatePrimary(tpm::kEndorsement, tpm::EndorsementTemplateRSA(), a, first));
  ASSERT_FALSE(t.CreatePrimary(tpm::kEndorsement, tpm::EndorsementTemplateRSA(), b, second));
  EXPECT_EQ(first, second);
  tpm::PublicArea ek;
  ASSERT_FALSE(tpm::ParsePublic(first, ek));
  EXPECT_EQ(ek.type, tpm::kAlgRSA);
  EXPECT_EQ(ek.authPolicy, tpm::EndorsementPolicy());
  EXPECT_EQ(ek.modulus.size(), 256u);
  EXPECT_FALSE(t.Flush(a));
  EXPECT_FALSE(t.Flush(b));
}

TEST_F(TpmCommands, AttestationKeyProvesHowItWasMade) {
  tpm::Tpm t = commands();
  std::uint32_t ak = 0;
  tpm::Created created;
  ASSERT_NO_FATAL_FAILURE(makeAK(t, ak, created));
  protocol::AK fields;
  fields.Public = created.publicArea;
  fields.CreateData = created.creationData;
  ASSERT_FALSE(t.CertifyCreation(ak, created, fields.CreateAttestation, fields.CreateSignature));
  EXPECT_EQ(test::CheckAttestationKey(fields), "");
  protocol::AK otherData = fields;
  otherData.CreateData.back() ^= 1;
  EXPECT_NE(test::CheckAttestationKey(otherData), "");
  protocol::AK otherSignature = fields;
  otherSignature.CreateSignature.back() ^= 1;
  EXPECT_NE(test::CheckAttestationKey(otherSignature), "");
  EXPECT_FALSE(t.Flush(ak));
}

TEST_F(TpmCommands, CredentialOpensOnlyWithItsKeys) {
  tpm::Tpm t = commands();
  // Another attestation key first: the simulator holds three objects at most.
  tpm::Created created, otherCreated;
  {
    std::uint32_t srk = 0;
    Bytes srkPublic;
    ASSERT_FALSE(t.CreatePrimary(tpm::kOwner, tpm::StorageTemplate(), srk, srkPublic));
    ASSERT_FALSE(t.Create(srk, tpm::AttestationTemplate(), otherCreated));
    ASSERT_FALSE(t.Flush(srk));
  }
  std::uint32_t ek = 0, ak = 0;
  Bytes ekPublic;
  ASSERT_FALSE(t.CreatePrimary(tpm::kEndorsement, tpm::EndorsementTemplateRSA(), ek, ekPublic));
  ASSERT_NO_FATAL_FAILURE(makeAK(t, ak, created));
  const Bytes secret(32, 0x5A);
  protocol::Credential good, forOther;
  ASSERT_EQ(test::MakeCredential(ekPublic, test::KeyName(created.publicArea), secret, good), "");
  ASSERT_EQ(test::MakeCredential(ekPublic, test::KeyName(otherCreated.publicArea), secret, forOther), "");
  protocol::Credential badBlob = good, badSecret = good;
  badBlob.Blob[5] ^= 1;
  badSecret.Secret[7] ^= 1;
  struct {
    const char* what;
    protocol::Credential c;
    bool opens;
  } cases[] = {
      {"its own", good, true},          {"made for another key", forOther, false},
      {"changed credential", badBlob, false}, {"changed seed", badSecret, false},
      {"its own again", good, true},
  };
  for (const auto& c : cases) {
    std::uint32_t session = 0;
    ASSERT_FALSE(t.EndorsementPolicySession(session)) << c.what;
    Bytes got;
    core::Error e = t.ActivateCredential(ak, ek, session, c.c.Blob, c.c.Secret, got);
    EXPECT_EQ(!e, c.opens) << c.what << ": " << e.Message();
    if (e) t.Flush(session);
    else EXPECT_EQ(got, secret) << c.what;
  }
  EXPECT_FALSE(t.Flush(ak));
  EXPECT_FALSE(t.Flush(ek));
}

TEST_F(TpmCommands, NVIndexIsReadWholeOrIsMissing) {
  tpm::Tpm t = commands();
  Bytes got;
  EXPECT_TRUE(core::Is(t.NVRead(tpm::kEKCertRSAIndex, got), tpm::ErrNoIndex));
  Bytes cert(1300);
  for (std::size_t i = 0; i < cert.size(); ++i) cert[i] = static_cast<std::uint8_t>(i * 7);
  sim.WriteNV(tpm::kEKCertRSAIndex, cert);
  ASSERT_FALSE(t.NVRead(tpm::kEKCertRSAIndex, got));
  EXPECT_EQ(got, cert);
  // An index the owner reads, not its own password.
  sim.WriteNV(tpm::kEKCertECCIndex, {1, 2, 3}, 1u << 17);
  ASSERT_FALSE(t.NVRead(tpm::kEKCertECCIndex, got));
  EXPECT_EQ(got, (Bytes{1, 2, 3}));
  // One that only a policy reads.
  sim.WriteNV(0x01C00003, {4}, 1u << 19);
  EXPECT_TRUE(t.NVRead(0x01C00003, got));
}

TEST_F(TpmCommands, SigningKeySignsADigest) {
  tpm::Tpm t = commands();
  std::uint32_t srk = 0, key = 0;
  Bytes srkPublic;
  tpm::Created created;
  ASSERT_FALSE(t.CreatePrimary(tpm::kOwner, tpm::StorageTemplate(), srk, srkPublic));
  ASSERT_FALSE(t.Create(srk, tpm::SigningTemplate(), created));
  ASSERT_FALSE(t.Load(srk, created.privateArea, created.publicArea, key));
  ASSERT_FALSE(t.Flush(srk));
  const Bytes digest = test::ServiceProofDigest({1, 2, 3});
  Bytes signature, r, s;
  ASSERT_FALSE(t.Sign(key, digest, signature));
  ASSERT_FALSE(tpm::ECDSASignature(signature, 32, r, s));
  r.insert(r.end(), s.begin(), s.end());
  tpm::PublicArea pub;
  ASSERT_FALSE(tpm::ParsePublic(created.publicArea, pub));
  std::string problem;
  EXPECT_TRUE(test::VerifyDeviceSignature(app::der::PublicKeyInfo(pub.x, pub.y), digest, app::der::Signature(r),
                                          problem))
      << problem;
  EXPECT_FALSE(t.Flush(key));
}

TEST_F(TpmCommands, ResponsesOfTheWrongLengthAreRefused) {
  struct {
    const char* what;
    std::function<void(Bytes&)> change;
  } cases[] = {
      {"last byte lost", [](Bytes& r) { r.pop_back(); }},
      {"a byte too many", [](Bytes& r) { r.push_back(0); }},
      {"size field too large", [](Bytes& r) { r[5] += 1; }},
      {"only the header", [](Bytes& r) {
         r.resize(10);
         r[5] = 10;
       }},
  };
  for (const auto& c : cases) {
    // A context of its own: its closing flushes the key whose handle was lost.
    std::shared_ptr<TpmContext> ctx;
    ASSERT_FALSE(TpmContext::Open(ctx));
    tpm::Tpm t([ctx, &c](const Bytes& cmd, Bytes& resp) {
      core::Error e = ctx->Submit(cmd, resp);
      if (!e) c.change(resp);
      return e;
    });
    std::uint32_t handle = 0;
    Bytes pub;
    core::Error e = t.CreatePrimary(tpm::kOwner, tpm::StorageTemplate(), handle, pub);
    ASSERT_TRUE(e) << c.what;
    EXPECT_EQ(e.Message(), "TPM2_CreatePrimary: the TPM's response is malformed") << c.what;
  }
}

}  // namespace
}  // namespace korvel::win32
