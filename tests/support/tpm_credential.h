// The service's side of TPM credential protection, written for the tests
// from TPM 2.0's own definition (software only, no TPM): a secret sealed so
// that only the TPM holding both the endorsement key and the named key can
// open it, and the checks of an attestation key's creation proof.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/msg.h"

namespace korvel::test {

using TpmBytes = std::vector<std::uint8_t>;

// The credential for secret, to the RSA endorsement key (TPMT_PUBLIC, RSA
// 2048 with AES-128-CFB) and the key of the given name. "" or what failed.
std::string MakeCredential(const TpmBytes& endorsementPublic, const TpmBytes& keyName, const TpmBytes& secret,
                           protocol::Credential& out);
// The same from the endorsement key as the hello gives it (DER
// SubjectPublicKeyInfo), rebuilding its public area from the default template.
std::string MakeCredentialForEK(const TpmBytes& ekPublicKeyInfo, const TpmBytes& keyName, const TpmBytes& secret,
                                protocol::Credential& out);

// "" when the attestation key's fields hold together: a restricted signing
// key of this TPM, whose creation attestation names it and its creation
// data, signed by the key itself.
std::string CheckAttestationKey(const protocol::AK& ak);

// The name of a public area (SHA-256).
TpmBytes KeyName(const TpmBytes& publicArea);

}  // namespace korvel::test
