// TPM attestation: with a TPM device key the agent offers the service the
// TPM's RSA endorsement key (and its certificate, where the TPM has one) and
// an attestation key made in that TPM, and opens the credential a challenge
// may carry, which only the TPM holding both keys can do. The attestation
// key is kept for reloading in "ak.blob" in the data folder.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.h"
#include "protocol/msg.h"
#include "protocol/tpm/public_area.h"
#include "protocol/tpm/tpm.h"

namespace korvel::win32 {
class TpmContext;
}

namespace korvel::app {

// An endorsement key as the TPM lists it: its public area and, where the
// maker stored one, its certificate.
struct EndorsementKey {
  std::vector<std::uint8_t> publicArea;
  std::vector<std::uint8_t> certificate;
};

class Attestation {
 public:
  Attestation(std::shared_ptr<win32::TpmContext> tpm, EndorsementKey ek, protocol::tpm::AKBlob ak);

  // Puts the endorsement key, its certificate and the attestation key's
  // parameters into the hello's record.
  void fill(protocol::Device& device) const;
  // Has the TPM open the credential with the attestation key and the
  // endorsement key; its secret.
  core::Error open(const protocol::Credential& credential, std::vector<std::uint8_t>& secret);

 private:
  std::mutex mu_;
  std::shared_ptr<win32::TpmContext> tpm_;
  EndorsementKey ek_;
  protocol::tpm::AKBlob ak_;
};

// Opens the TPM, chooses its RSA endorsement key, and loads the attestation
// key from "ak.blob" in dir or makes a new one (and writes the file).
core::Error LoadAttestation(const std::string& dir, std::shared_ptr<Attestation>& out);

// The RSA endorsement key: the one Windows keeps at its persistent handle
// when it is there (making it anew can take a TPM many seconds), else made
// from the default template (made: the caller flushes it).
core::Error endorsementKeyRSA(protocol::tpm::Tpm& t, std::uint32_t& handle, std::vector<std::uint8_t>& publicArea,
                              bool& made);

// The first RSA key of the list (exposed for tests).
core::Error chooseEndorsementKey(const std::vector<EndorsementKey>& keys, EndorsementKey& out);

}  // namespace korvel::app
