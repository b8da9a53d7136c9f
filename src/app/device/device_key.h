// The device signing key: a TPM key where Windows offers one, else a
// software ECDSA P-256 key kept in "device.key", encrypted for the Windows
// user with DPAPI.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/device/signer.h"
#include "core/error.h"

namespace korvel::app {

// The device key for this Windows user; dir is the data folder.
core::Error LoadSigner(const std::string& dir, std::shared_ptr<Signer>& out);

// The persisted key "TrindleDevice" of the Microsoft Platform Crypto
// Provider (the TPM), opened or made; an error when NCrypt, the provider or
// the TPM fails at any step. NCrypt is reached through win32::NCrypt().
core::Error tpmKey(std::shared_ptr<Signer>& out);

// The public key of an NCrypt key from its ECCPUBLICBLOB, as DER.
core::Error eccPublicFromBlob(const std::vector<std::uint8_t>& blob, std::vector<std::uint8_t>& spki);

// The software key kept in the file at path. Only a missing file makes a new
// key; any other read error, an undecryptable or unparsable file fails and
// leaves the file as it is. A new key is written through a temporary sibling
// and a rename, so a crash never leaves half a key file.
core::Error softwareSigner(const std::string& path, std::shared_ptr<Signer>& out);

// DPAPI for the Windows user, without a prompt.
core::Error protect(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out);
core::Error unprotect(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out);

// The encodings of a P-256 key (pure; exposed for tests).
namespace der {
// SubjectPublicKeyInfo of the uncompressed point 04 || x || y.
std::vector<std::uint8_t> PublicKeyInfo(const std::vector<std::uint8_t>& x, const std::vector<std::uint8_t>& y);
// Reads x and y back from a P-256 SubjectPublicKeyInfo.
core::Error ParsePublicKeyInfo(const std::vector<std::uint8_t>& spki, std::vector<std::uint8_t>& x,
                               std::vector<std::uint8_t>& y);
// The SEC 1 ECPrivateKey of a P-256 key (version 1, d, the curve, the point).
std::vector<std::uint8_t> ECPrivateKey(const std::vector<std::uint8_t>& d, const std::vector<std::uint8_t>& x,
                                       const std::vector<std::uint8_t>& y);
core::Error ParseECPrivateKey(const std::vector<std::uint8_t>& der, std::vector<std::uint8_t>& d,
                              std::vector<std::uint8_t>& x, std::vector<std::uint8_t>& y);
// r || s (two halves of equal length) as DER SEQUENCE { INTEGER r, INTEGER s }.
std::vector<std::uint8_t> Signature(const std::vector<std::uint8_t>& raw);
// Whether x and y (32 bytes each) are a point of P-256.
core::Error CheckP256Point(const std::vector<std::uint8_t>& x, const std::vector<std::uint8_t>& y);
// DER SEQUENCE { r, s } back to r || s of size bytes each.
core::Error ParseSignature(const std::vector<std::uint8_t>& der, std::size_t size, std::vector<std::uint8_t>& raw);
}  // namespace der

}  // namespace korvel::app
