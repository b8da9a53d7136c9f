// The device key with which the computer proves itself to the service.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace korvel::app {

class Signer {
 public:
  virtual ~Signer() = default;
  // "tpm" or "software".
  virtual std::string Kind() const = 0;
  // The public key as DER SubjectPublicKeyInfo of an EC P-256 key.
  virtual std::vector<std::uint8_t> Public() const = 0;
  // An ECDSA signature over a digest the caller computed, as the DER
  // SEQUENCE of the INTEGERs r and s.
  virtual core::Error Sign(const std::vector<std::uint8_t>& digest, std::vector<std::uint8_t>& sig) = 0;
};

}  // namespace korvel::app
