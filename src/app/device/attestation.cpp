#include "app/device/attestation.h"

#include "core/format.h"
#include "protocol/tpm/tpm.h"
#include "win32/files/small_file.h"
#include "win32/tpm/tbs.h"

namespace korvel::app {

namespace {

namespace tpm = protocol::tpm;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kAKFileLimit = 64 * 1024;
// A credential and its seed are a few hundred bytes; the TPM takes no more.
constexpr std::size_t kCredentialLimit = 1024;

// A key or session loaded into the TPM for one task, flushed at its end.
class loaded {
 public:
  explicit loaded(tpm::Tpm& t) : t_(t) {}
  ~loaded() {
    if (h_) t_.Flush(h_);
  }
  loaded(const loaded&) = delete;
  loaded& operator=(const loaded&) = delete;
  std::uint32_t& handle() { return h_; }
  void forget() { h_ = 0; }

 private:
  tpm::Tpm& t_;
  std::uint32_t h_ = 0;
};

core::Error rsaEndorsementKey(tpm::Tpm& t, loaded& key, std::uint32_t& handle, Bytes& publicArea) {
  bool made = false;
  core::Error e = endorsementKeyRSA(t, handle, publicArea, made);
  if (made) key.handle() = handle;
  return e;
}

// The endorsement keys of the default templates, RSA first, each with its
// certificate where the TPM keeps one. A kind the TPM cannot make is left out.
core::Error endorsementKeys(tpm::Tpm& t, std::vector<EndorsementKey>& out) {
  core::Error first;
  for (bool rsa : {true, false}) {
    EndorsementKey ek;
    {
      loaded key(t);
      std::uint32_t handle = 0;
      core::Error e = rsa ? rsaEndorsementKey(t, key, handle, ek.publicArea)
                          : t.CreatePrimary(tpm::kEndorsement, tpm::EndorsementTemplateECC(), key.handle(),
                                            ek.publicArea);
      if (e) {
        if (!first) first = e;
        continue;
      }
    }
    // A certificate that is not there, or cannot be read, is left out.
    if (t.NVRead(rsa ? tpm::kEKCertRSAIndex : tpm::kEKCertECCIndex, ek.certificate)) ek.certificate.clear();
    out.push_back(std::move(ek));
  }
  if (out.empty()) return first;
  return {};
}

// Whether the TPM takes the kept attestation key.
bool loads(tpm::Tpm& t, const tpm::AKBlob& ak) {
  loaded storage(t), key(t);
  Bytes pub;
  if (t.CreatePrimary(tpm::kOwner, tpm::StorageTemplate(), storage.handle(), pub)) return false;
  return !t.Load(storage.handle(), ak.privateArea, ak.publicArea, key.handle());
}

core::Error makeAK(tpm::Tpm& t, tpm::AKBlob& ak) {
  loaded storage(t), key(t);
  Bytes pub;
  if (core::Error e = t.CreatePrimary(tpm::kOwner, tpm::StorageTemplate(), storage.handle(), pub)) return e;
  tpm::Created created;
  if (core::Error e = t.Create(storage.handle(), tpm::AttestationTemplate(), created)) return e;
  if (core::Error e = t.Load(storage.handle(), created.privateArea, created.publicArea, key.handle())) return e;
  ak.privateArea = created.privateArea;
  ak.publicArea = created.publicArea;
  ak.createData = created.creationData;
  return t.CertifyCreation(key.handle(), created, ak.createAttestation, ak.createSignature);
}

}  // namespace

core::Error endorsementKeyRSA(tpm::Tpm& t, std::uint32_t& handle, Bytes& publicArea, bool& made) {
  made = false;
  if (!t.ReadPublic(tpm::kEKPersistentHandle, publicArea) && tpm::IsEndorsementKeyRSA(publicArea)) {
    handle = tpm::kEKPersistentHandle;
    return {};
  }
  if (core::Error e = t.CreatePrimary(tpm::kEndorsement, tpm::EndorsementTemplateRSA(), handle, publicArea)) return e;
  made = true;
  return {};
}

Attestation::Attestation(std::shared_ptr<win32::TpmContext> tpm, EndorsementKey ek, tpm::AKBlob ak)
    : tpm_(std::move(tpm)), ek_(std::move(ek)), ak_(std::move(ak)) {}

void Attestation::fill(protocol::Device& device) const {
  tpm::PublicArea ek;
  if (tpm::ParsePublic(ek_.publicArea, ek) || ek.type != tpm::kAlgRSA) return;
  device.EKPub = tpm::RSAPublicKeyInfo(ek.modulus, ek.exponent);
  if (!ek_.certificate.empty()) device.EKCert = ek_.certificate;
  device.AK = protocol::AK{ak_.publicArea, ak_.createData, ak_.createAttestation, ak_.createSignature};
}

core::Error Attestation::open(const protocol::Credential& credential, Bytes& secret) {
  if (credential.Blob.empty() || credential.Secret.empty()) return core::Error::New("the credential is empty");
  if (credential.Blob.size() > kCredentialLimit || credential.Secret.size() > kCredentialLimit)
    return core::Error::New("the credential is too large");
  std::lock_guard lock(mu_);
  tpm::Tpm t = win32::TpmContext::Commands(tpm_);
  loaded ek(t), ak(t), session(t);
  Bytes ekPublic;
  std::uint32_t ekHandle = 0;
  if (core::Error e = rsaEndorsementKey(t, ek, ekHandle, ekPublic)) return e;
  if (ekPublic != ek_.publicArea) return core::Error::New("the TPM's endorsement key has changed");
  {
    // The storage key goes once the attestation key is in: TPMs hold few objects.
    loaded storage(t);
    Bytes storagePublic;
    if (core::Error e = t.CreatePrimary(tpm::kOwner, tpm::StorageTemplate(), storage.handle(), storagePublic)) return e;
    if (core::Error e = t.Load(storage.handle(), ak_.privateArea, ak_.publicArea, ak.handle())) return e;
  }
  if (core::Error e = t.EndorsementPolicySession(session.handle())) {
    session.forget();
    return e;
  }
  core::Error e =
      t.ActivateCredential(ak.handle(), ekHandle, session.handle(), credential.Blob, credential.Secret, secret);
  // The TPM ends the policy session itself once the command succeeded.
  if (!e) session.forget();
  return e;
}

core::Error chooseEndorsementKey(const std::vector<EndorsementKey>& keys, EndorsementKey& out) {
  for (const EndorsementKey& k : keys) {
    tpm::PublicArea p;
    if (!tpm::ParsePublic(k.publicArea, p) && p.type == tpm::kAlgRSA) {
      out = k;
      return {};
    }
  }
  return core::Error::New("the TPM has no RSA endorsement key");
}

core::Error LoadAttestation(const std::string& dir, std::shared_ptr<Attestation>& out) {
  std::shared_ptr<win32::TpmContext> context;
  if (core::Error e = win32::TpmContext::Open(context)) return e;
  tpm::Tpm t = win32::TpmContext::Commands(context);
  std::vector<EndorsementKey> keys;
  if (core::Error e = endorsementKeys(t, keys)) return e;
  EndorsementKey ek;
  if (core::Error e = chooseEndorsementKey(keys, ek)) return e;

  const std::string path = dir + "\\ak.blob";
  std::string kept;
  tpm::AKBlob ak;
  // A missing, unreadable or refused blob (the TPM was cleared, say) makes a
  // new attestation key.
  if (win32::ReadSmallFile(path, kAKFileLimit, kept) || tpm::ParseAK(Bytes(kept.begin(), kept.end()), ak) ||
      !loads(t, ak)) {
    ak = tpm::AKBlob{};
    if (core::Error e = makeAK(t, ak)) return e;
    Bytes blob = tpm::SerializeAK(ak);
    // Not kept, the key is made anew at the next start.
    win32::WriteThroughSibling(path, std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
  }
  out = std::make_shared<Attestation>(std::move(context), std::move(ek), std::move(ak));
  return {};
}

}  // namespace korvel::app
