#include "protocol/tpm/tpm.h"

#include <gcrypt.h>

#include "core/format.h"
#include "protocol/tpm/public_area.h"

namespace korvel::protocol::tpm {

const core::Error ErrNoIndex = core::Error::New("the TPM has no such NV index");

namespace {

constexpr std::uint16_t kNoSessions = 0x8001;
constexpr std::uint16_t kSessions = 0x8002;
constexpr std::uint16_t kAlgNull = 0x0010;
constexpr std::uint16_t kAlgSHA256 = 0x000B;
constexpr std::uint16_t kAlgECDSA = 0x0018;
constexpr std::uint16_t kHashCheck = 0x8024;
constexpr std::uint8_t kPolicySessionType = 0x01;
// How much of an NV index one read asks for (TPMs take at least this much).
constexpr std::uint16_t kNVChunk = 512;

// TPM_RC_HANDLE in the format of a handle's error.
bool isHandleError(std::uint32_t rc) { return (rc & 0x080) != 0 && (rc & 0x800) == 0 && (rc & 0x3F) == 0x0B; }

core::Error malformed(const std::string& name) {
  return core::Error::New(name + ": the TPM's response is malformed");
}

// An empty TPM2B_SENSITIVE_CREATE, TPM2B_DATA and TPML_PCR_SELECTION: the
// shared tail of CreatePrimary and Create.
void creationInputs(Writer& w, const Bytes& publicTemplate) {
  w.u16(4).u16(0).u16(0);  // inSensitive: no auth value, no data
  w.b2(publicTemplate);    // inPublic
  w.u16(0);                // outsideInfo
  w.u32(0);                // creationPCR: none
}

// The nonce of a session the caller starts: 16 random bytes.
Bytes nonce16() {
  static const bool ready = gcry_check_version(nullptr) != nullptr;
  (void)ready;
  Bytes n(16);
  gcry_create_nonce(n.data(), n.size());
  return n;
}

}  // namespace

Bytes EncodeCommand(const Command& c) {
  Writer w;
  w.u16(c.auths.empty() ? kNoSessions : kSessions).u32(0).u32(c.code);
  for (std::uint32_t h : c.handles) w.u32(h);
  if (!c.auths.empty()) {
    std::size_t size = 0;
    for (const Bytes& a : c.auths) size += a.size();
    w.u32(static_cast<std::uint32_t>(size));
    for (const Bytes& a : c.auths) w.raw(a);
  }
  w.raw(c.params);
  Bytes out = w.take();
  std::uint32_t size = static_cast<std::uint32_t>(out.size());
  for (int i = 0; i < 4; ++i) out[2 + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  return out;
}

Bytes PasswordAuth() {
  Writer w;
  w.u32(kPasswordSession).u16(0).u8(0).u16(0);
  return w.take();
}

Bytes PolicyAuth(std::uint32_t session) {
  Writer w;
  w.u32(session).u16(0).u8(0).u16(0);
  return w.take();
}

core::Error DecodeResponse(const std::string& name, const Bytes& response, std::size_t handleCount,
                           std::size_t sessions, Response& out) {
  Reader r(response);
  std::uint16_t tag = 0;
  std::uint32_t size = 0, rc = 0;
  if (!r.u16(tag) || !r.u32(size) || !r.u32(rc)) return malformed(name);
  if (size != response.size()) return malformed(name);
  if (rc != 0) return core::Errorf("%s: TPM response code 0x%03X", name, rc).As({}, rc);
  if (tag != (sessions ? kSessions : kNoSessions)) return malformed(name);
  out.handles.clear();
  for (std::size_t i = 0; i < handleCount; ++i) {
    std::uint32_t h = 0;
    if (!r.u32(h)) return malformed(name);
    out.handles.push_back(h);
  }
  if (!sessions) {
    r.raw(r.left(), out.params);
    return {};
  }
  std::uint32_t paramSize = 0;
  if (!r.u32(paramSize) || !r.raw(paramSize, out.params)) return malformed(name);
  for (std::size_t i = 0; i < sessions; ++i) {
    Bytes nonce, hmac;
    std::uint8_t attributes = 0;
    if (!r.b2(nonce) || !r.u8(attributes) || !r.b2(hmac)) return malformed(name);
  }
  if (r.left() != 0) return malformed(name);
  return {};
}

core::Error Tpm::Run(const std::string& name, const Command& c, std::size_t handleCount, Response& out) {
  Bytes response;
  if (core::Error e = transport_(EncodeCommand(c), response)) return core::Errorf("%s: %w", name, e);
  if (response.size() > kMaxResponse) return malformed(name);
  return DecodeResponse(name, response, handleCount, c.auths.size(), out);
}

core::Error Tpm::CreatePrimary(std::uint32_t hierarchy, const Bytes& publicTemplate, std::uint32_t& handle,
                               Bytes& publicArea) {
  Command c{kCreatePrimary, {hierarchy}, {PasswordAuth()}, {}};
  Writer w;
  creationInputs(w, publicTemplate);
  c.params = w.take();
  Response resp;
  if (core::Error e = Run("TPM2_CreatePrimary", c, 1, resp)) return e;
  Reader r(resp.params);
  Bytes creationData, creationHash, ticketDigest, name;
  std::uint16_t ticketTag = 0;
  std::uint32_t ticketHierarchy = 0;
  if (!r.b2(publicArea) || publicArea.empty() || !r.b2(creationData) || !r.b2(creationHash) || !r.u16(ticketTag) ||
      !r.u32(ticketHierarchy) || !r.b2(ticketDigest) || !r.b2(name) || r.left() != 0)
    return malformed("TPM2_CreatePrimary");
  handle = resp.handles[0];
  return {};
}

core::Error Tpm::Create(std::uint32_t parent, const Bytes& publicTemplate, Created& out) {
  Command c{kCreate, {parent}, {PasswordAuth()}, {}};
  Writer w;
  creationInputs(w, publicTemplate);
  c.params = w.take();
  Response resp;
  if (core::Error e = Run("TPM2_Create", c, 0, resp)) return e;
  Reader r(resp.params);
  std::uint16_t tag = 0;
  std::uint32_t hierarchy = 0;
  Bytes ticketDigest;
  if (!r.b2(out.privateArea) || !r.b2(out.publicArea) || !r.b2(out.creationData) || !r.b2(out.creationHash))
    return malformed("TPM2_Create");
  const std::uint8_t* ticket = r.here();
  if (!r.u16(tag) || !r.u32(hierarchy) || !r.b2(ticketDigest) || r.left() != 0) return malformed("TPM2_Create");
  out.creationTicket.assign(ticket, r.here());
  if (out.privateArea.empty() || out.publicArea.empty()) return malformed("TPM2_Create");
  return {};
}

core::Error Tpm::Load(std::uint32_t parent, const Bytes& privateArea, const Bytes& publicArea, std::uint32_t& handle) {
  Command c{kLoad, {parent}, {PasswordAuth()}, {}};
  Writer w;
  w.b2(privateArea).b2(publicArea);
  c.params = w.take();
  Response resp;
  if (core::Error e = Run("TPM2_Load", c, 1, resp)) return e;
  Reader r(resp.params);
  Bytes name;
  if (!r.b2(name) || r.left() != 0) return malformed("TPM2_Load");
  handle = resp.handles[0];
  return {};
}

core::Error Tpm::Flush(std::uint32_t handle) {
  Command c{kFlushContext, {}, {}, {}};
  Writer w;
  w.u32(handle);
  c.params = w.take();
  Response resp;
  return Run("TPM2_FlushContext", c, 0, resp);
}

core::Error Tpm::ReadPublic(std::uint32_t handle, Bytes& publicArea) {
  Command c{kReadPublic, {handle}, {}, {}};
  Response resp;
  if (core::Error e = Run("TPM2_ReadPublic", c, 0, resp)) return e;
  Reader r(resp.params);
  Bytes name, qualifiedName;
  if (!r.b2(publicArea) || publicArea.empty() || !r.b2(name) || !r.b2(qualifiedName) || r.left() != 0)
    return malformed("TPM2_ReadPublic");
  return {};
}

core::Error Tpm::NVRead(std::uint32_t index, Bytes& out) {
  Command pub{kNVReadPublic, {index}, {}, {}};
  Response resp;
  if (core::Error e = Run("TPM2_NV_ReadPublic", pub, 0, resp)) {
    if (isHandleError(static_cast<std::uint32_t>(e.Code()))) return ErrNoIndex;
    return e;
  }
  Reader r(resp.params);
  Bytes nvPublic;
  Bytes nvName;
  if (!r.b2(nvPublic) || !r.b2(nvName) || r.left() != 0) return malformed("TPM2_NV_ReadPublic");
  Reader p(nvPublic);
  std::uint32_t gotIndex = 0, attributes = 0;
  std::uint16_t nameAlg = 0, dataSize = 0;
  Bytes policy;
  if (!p.u32(gotIndex) || !p.u16(nameAlg) || !p.u32(attributes) || !p.b2(policy) || !p.u16(dataSize) ||
      p.left() != 0 || gotIndex != index)
    return malformed("TPM2_NV_ReadPublic");
  // The index's own (empty) password where it allows reading with it, as
  // certificate indices do; else the owner's.
  constexpr std::uint32_t kOwnerRead = 1u << 17, kAuthRead = 1u << 18;
  std::uint32_t reader = (attributes & kAuthRead) ? index : (attributes & kOwnerRead) ? kOwner : 0;
  if (!reader) return core::Error::New("TPM2_NV_Read: the index cannot be read with a password");
  out.clear();
  while (out.size() < dataSize) {
    std::uint16_t n = static_cast<std::uint16_t>(std::min<std::size_t>(kNVChunk, dataSize - out.size()));
    Command read{kNVRead, {reader, index}, {PasswordAuth()}, {}};
    Writer w;
    w.u16(n).u16(static_cast<std::uint16_t>(out.size()));
    read.params = w.take();
    Response part;
    if (core::Error e = Run("TPM2_NV_Read", read, 0, part)) return e;
    Reader d(part.params);
    Bytes data;
    if (!d.b2(data) || data.size() != n || d.left() != 0) return malformed("TPM2_NV_Read");
    out.insert(out.end(), data.begin(), data.end());
  }
  return {};
}

core::Error Tpm::EndorsementPolicySession(std::uint32_t& session) {
  Command start{kStartAuthSession, {kNullHierarchy, kNullHierarchy}, {}, {}};
  Writer w;
  w.b2(nonce16()).u16(0).u8(kPolicySessionType).u16(kAlgNull).u16(kAlgSHA256);
  start.params = w.take();
  Response resp;
  if (core::Error e = Run("TPM2_StartAuthSession", start, 1, resp)) return e;
  Reader nr(resp.params);
  Bytes nonceTPM;
  if (!nr.b2(nonceTPM) || nr.left() != 0) return malformed("TPM2_StartAuthSession");
  session = resp.handles[0];
  Command secret{kPolicySecret, {kEndorsement, session}, {PasswordAuth()}, {}};
  Writer p;
  p.u16(0).u16(0).u16(0).u32(0);  // no nonce, cpHash or policy reference; no expiry
  secret.params = p.take();
  Response presp;
  core::Error e = Run("TPM2_PolicySecret", secret, 0, presp);
  if (!e) {
    // timeout, then the ticket (tag, hierarchy, digest)
    Reader pr(presp.params);
    Bytes timeout, digest;
    std::uint16_t tag = 0;
    std::uint32_t hierarchy = 0;
    if (!pr.b2(timeout) || !pr.u16(tag) || !pr.u32(hierarchy) || !pr.b2(digest) || pr.left() != 0)
      e = malformed("TPM2_PolicySecret");
  }
  if (e) {
    Flush(session);
    return e;
  }
  return {};
}

core::Error Tpm::ActivateCredential(std::uint32_t key, std::uint32_t endorsementKey, std::uint32_t policySession,
                                    const Bytes& credentialBlob, const Bytes& encryptedSecret, Bytes& secret) {
  if (credentialBlob.size() > 0xFFFF || encryptedSecret.size() > 0xFFFF)
    return core::Error::New("TPM2_ActivateCredential: the credential is too large");
  Command c{kActivateCredential, {key, endorsementKey}, {PasswordAuth(), PolicyAuth(policySession)}, {}};
  Writer w;
  w.b2(credentialBlob).b2(encryptedSecret);
  c.params = w.take();
  Response resp;
  if (core::Error e = Run("TPM2_ActivateCredential", c, 0, resp)) return e;
  Reader r(resp.params);
  if (!r.b2(secret) || r.left() != 0) return malformed("TPM2_ActivateCredential");
  return {};
}

core::Error Tpm::CertifyCreation(std::uint32_t key, const Created& created, Bytes& attestation, Bytes& signature) {
  Command c{kCertifyCreation, {key, key}, {PasswordAuth()}, {}};
  Writer w;
  w.u16(0);  // no qualifying data
  w.b2(created.creationHash);
  w.u16(kAlgNull);  // the key's own scheme
  w.raw(created.creationTicket);
  c.params = w.take();
  Response resp;
  if (core::Error e = Run("TPM2_CertifyCreation", c, 0, resp)) return e;
  Reader r(resp.params);
  if (!r.b2(attestation) || attestation.empty()) return malformed("TPM2_CertifyCreation");
  r.raw(r.left(), signature);
  Bytes sr, ss;
  if (ECDSASignature(signature, 32, sr, ss)) return malformed("TPM2_CertifyCreation");
  return {};
}

core::Error Tpm::Sign(std::uint32_t key, const Bytes& digest, Bytes& signature) {
  Command c{kSign, {key}, {PasswordAuth()}, {}};
  Writer w;
  w.b2(digest).u16(kAlgECDSA).u16(kAlgSHA256).u16(kHashCheck).u32(kNullHierarchy).u16(0);
  c.params = w.take();
  Response resp;
  if (core::Error e = Run("TPM2_Sign", c, 0, resp)) return e;
  signature = resp.params;
  Bytes sr, ss;
  if (ECDSASignature(signature, 32, sr, ss)) return malformed("TPM2_Sign");
  return {};
}

}  // namespace korvel::protocol::tpm
