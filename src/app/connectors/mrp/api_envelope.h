// The envelope of MRP-K/S's automatic service: the inner XML document
// compressed with zlib, encrypted with AES-256 in the service's counter mode
// under a key made for that one message, and authenticated with
// HMAC-SHA256; every key comes from the service's 32-byte secret. Pure
// functions over bytes; none keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvel::app {

using MRPBytes = std::vector<std::uint8_t>;

// The answer came without encryption and authentication (or with other
// encoding parameters than the service's); the setup recognises it.
const core::Error& errAPIUnencrypted();

// The encryption base E and the authentication key A of the secret key.
core::Error mrpAPIKeys(const MRPBytes& key, MRPBytes& e, MRPBytes& a);
// The keystream of one message over data: encryption and decryption alike.
core::Error mrpCTR(const MRPBytes& base, const MRPBytes& varKey, const MRPBytes& data, MRPBytes& out);
// HMAC-SHA256 under key of params followed by data.
core::Error mrpAPIMAC(const MRPBytes& key, std::string_view params, const MRPBytes& data, MRPBytes& out);
// A fresh per-message key: SHA-256 of 32 random bytes and the time.
MRPBytes mrpVarKey();
// The envelope of one request body.
core::Error mrpSeal(const MRPBytes& key, std::string_view body, const MRPBytes& varKey, std::string& out);
// The inner document of an answer, at most limit bytes.
core::Error mrpOpen(const MRPBytes& key, std::string_view answer, std::size_t limit, std::string& plain);
// Whether the document holds a markup declaration (a DOCTYPE, an ENTITY) or
// cannot be read to its end.
bool mrpDirective(std::string_view document);

// The texts of the envelope: white space removed, then strict base64.
core::Error mrpBase64(std::string_view text, MRPBytes& out);
// The counter block after one block of data: bytes 15 down to 1 count up,
// byte 0 never changes.
void mrpCounterNext(std::uint8_t counter[16]);

}  // namespace korvel::app
