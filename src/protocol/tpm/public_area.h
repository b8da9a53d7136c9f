// TPM 2.0 key descriptions (TPMT_PUBLIC): the templates of the keys the agent
// makes, the reading of a public area, its name, and the DER forms the
// service reads.
#pragma once

#include <cstdint>
#include <vector>

#include "core/error.h"
#include "protocol/tpm/marshal.h"

namespace korvel::protocol::tpm {

constexpr std::uint16_t kAlgRSA = 0x0001;
constexpr std::uint16_t kAlgECC = 0x0023;

// The endorsement keys of the TCG's default templates (RSA 2048 and NIST
// P-256, AES-128-CFB, the endorsement hierarchy's policy).
Bytes EndorsementTemplateRSA();
Bytes EndorsementTemplateECC();
// Whether a public area is the RSA endorsement key of the default template
// (any TPM's own modulus).
bool IsEndorsementKeyRSA(const Bytes& publicArea);
// The storage key under which the agent keeps its own keys (ECC P-256).
Bytes StorageTemplate();
// The attestation key: a restricted ECDSA P-256 SHA-256 signing key.
Bytes AttestationTemplate();
// The device signing key: an unrestricted ECDSA P-256 signing key.
Bytes SigningTemplate();
// The endorsement hierarchy's policy (PolicySecret of TPM_RH_ENDORSEMENT)
// that the endorsement templates carry.
Bytes EndorsementPolicy();

struct PublicArea {
  std::uint16_t type = 0, nameAlg = 0;
  std::uint32_t attributes = 0;
  Bytes authPolicy;
  Bytes modulus;              // RSA
  std::uint32_t exponent = 0;  // RSA; 0 means 65537
  std::uint16_t curve = 0;    // ECC
  Bytes x, y;                 // ECC
};
// Reads a TPMT_PUBLIC of an RSA or ECC key; every byte must belong to it.
core::Error ParsePublic(const Bytes& publicArea, PublicArea& out);

// The object's name: its name algorithm (SHA-256 only) and the digest of
// the public area.
core::Error Name(const Bytes& publicArea, Bytes& out);

// DER SubjectPublicKeyInfo of an RSA public key.
Bytes RSAPublicKeyInfo(const Bytes& modulus, std::uint32_t exponent);

// The r and s of an ECDSA TPMT_SIGNATURE, each left-padded to size bytes.
core::Error ECDSASignature(const Bytes& signature, std::size_t size, Bytes& r, Bytes& s);

// What "ak.blob" keeps of the attestation key: its private and public areas
// to load it again, and the proof of how it was made that the service reads.
struct AKBlob {
  Bytes privateArea, publicArea, createData, createAttestation, createSignature;
};
Bytes SerializeAK(const AKBlob& ak);
core::Error ParseAK(const Bytes& blob, AKBlob& out);

}  // namespace korvel::protocol::tpm
