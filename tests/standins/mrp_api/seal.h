// The stand-in service's own envelope code, on libgcrypt and zlib: how MRP-K/S
// seals its answers and opens the agent's requests. It may also seal answers
// that a broken or hostile service would send.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvel::test {

using Bytes = std::vector<std::uint8_t>;

struct SealOptions {
  std::string compression = "zlib";   // "", "zlib" or any other value (declared, stored uncompressed)
  std::string encryption = "aes";
  std::string authentication = "hmac_sha256";  // "-" leaves the attribute out
  std::string before;                 // markup between the declaration and the root (a DOCTYPE)
  std::size_t padTo = 0;              // blanks inside the encrypted data's text up to this envelope size
};

std::string Base64(const Bytes& b);
bool Unbase64(const std::string& text, Bytes& out);  // white space skipped
Bytes RandomKey();

// The envelope of plain under key, with a fresh per-message key.
std::string Seal(const Bytes& key, const std::string& plain, const SealOptions& o = {});
// The inner document of an envelope; false with why when it does not open.
bool Open(const Bytes& key, const std::string& envelope, std::string& plain, std::string& why);

}  // namespace korvel::test
