// A small TPM 2.0 command layer: the few commands the device key and the
// attestation need, marshalled here and sent through a transport (the TPM
// base services in the product). Every response is checked against its own
// length and the lengths inside it before anything of it is used.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "protocol/tpm/marshal.h"

namespace korvel::protocol::tpm {

// Sends one command and gives back the TPM's response.
using Transport = std::function<core::Error(const Bytes& command, Bytes& response)>;

// Handles of the TPM's own.
constexpr std::uint32_t kOwner = 0x40000001;
constexpr std::uint32_t kNullHierarchy = 0x40000007;
constexpr std::uint32_t kPasswordSession = 0x40000009;
constexpr std::uint32_t kEndorsement = 0x4000000B;
// Where Windows and the TCG's guidance keep the RSA endorsement key.
constexpr std::uint32_t kEKPersistentHandle = 0x81010001;
// Where TPMs keep the endorsement keys' certificates.
constexpr std::uint32_t kEKCertRSAIndex = 0x01C00002;
constexpr std::uint32_t kEKCertECCIndex = 0x01C0000A;

// Command codes.
enum : std::uint32_t {
  kEvictControl = 0x120,
  kNVDefineSpace = 0x12A,
  kCreatePrimary = 0x131,
  kNVWrite = 0x137,
  kStartup = 0x144,
  kActivateCredential = 0x147,
  kCertifyCreation = 0x14A,
  kNVRead = 0x14E,
  kPolicySecret = 0x151,
  kCreate = 0x153,
  kLoad = 0x157,
  kSign = 0x15D,
  kFlushContext = 0x165,
  kNVReadPublic = 0x169,
  kReadPublic = 0x173,
  kStartAuthSession = 0x176,
};

// The largest response the layer accepts (TPM responses stay far below).
constexpr std::size_t kMaxResponse = 64 * 1024;

// One command: its code, its handles, the authorisations of the handles that
// need one (already marshalled), and its parameters.
struct Command {
  std::uint32_t code = 0;
  std::vector<std::uint32_t> handles;
  std::vector<Bytes> auths;
  Bytes params;
};
Bytes EncodeCommand(const Command& c);
// The authorisation with an empty password, and one by a policy session
// (ended by the TPM once the command succeeds).
Bytes PasswordAuth();
Bytes PolicyAuth(std::uint32_t session);

// A response's handles and parameters, once checked: the size field equals
// the length, the response code is success, the handles are there, the
// parameters lie within the response and, after them, one well-formed answer
// of each session the command carried ends it.
struct Response {
  std::vector<std::uint32_t> handles;
  Bytes params;
};
core::Error DecodeResponse(const std::string& name, const Bytes& response, std::size_t handleCount,
                           std::size_t sessions, Response& out);

// A key made under a parent: what is needed to load it again and to prove
// how it was made.
struct Created {
  Bytes privateArea;   // TPM2B_PRIVATE content
  Bytes publicArea;    // TPMT_PUBLIC
  Bytes creationData;  // TPMS_CREATION_DATA
  Bytes creationHash;
  Bytes creationTicket;  // TPMT_TK_CREATION
};

class Tpm {
 public:
  explicit Tpm(Transport transport) : transport_(std::move(transport)) {}

  // A primary key of the hierarchy from the template; its public area.
  core::Error CreatePrimary(std::uint32_t hierarchy, const Bytes& publicTemplate, std::uint32_t& handle,
                            Bytes& publicArea);
  core::Error Create(std::uint32_t parent, const Bytes& publicTemplate, Created& out);
  core::Error Load(std::uint32_t parent, const Bytes& privateArea, const Bytes& publicArea, std::uint32_t& handle);
  core::Error Flush(std::uint32_t handle);
  // The public area of a loaded or persistent object.
  core::Error ReadPublic(std::uint32_t handle, Bytes& publicArea);
  // The whole content of an NV index; ErrNoIndex when it is not defined.
  core::Error NVRead(std::uint32_t index, Bytes& out);
  // A policy session (SHA-256, no salt, no bind), satisfied by the empty
  // password of the endorsement hierarchy.
  core::Error EndorsementPolicySession(std::uint32_t& session);
  // The credential's secret, when the TPM holds both keys it names.
  core::Error ActivateCredential(std::uint32_t key, std::uint32_t endorsementKey, std::uint32_t policySession,
                                 const Bytes& credentialBlob, const Bytes& encryptedSecret, Bytes& secret);
  // The key's own signature over how it was made: TPMS_ATTEST and TPMT_SIGNATURE.
  core::Error CertifyCreation(std::uint32_t key, const Created& created, Bytes& attestation, Bytes& signature);
  // An ECDSA SHA-256 signature (TPMT_SIGNATURE) over a digest.
  core::Error Sign(std::uint32_t key, const Bytes& digest, Bytes& signature);

  // Sends a command and checks its response.
  core::Error Run(const std::string& name, const Command& c, std::size_t handleCount, Response& out);

 private:
  Transport transport_;
};

// The NV index asked for is not defined.
extern const core::Error ErrNoIndex;

}  // namespace korvel::protocol::tpm
