// Standard base64 with its trailing '=' signs, as byte fields travel in JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvel::core {

std::string Base64Encode(const std::uint8_t* data, std::size_t size);
inline std::string Base64Encode(const std::vector<std::uint8_t>& b) { return Base64Encode(b.data(), b.size()); }
inline std::string Base64Encode(std::string_view s) {
  return Base64Encode(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
// Strict decoding (padding required); CR and LF are skipped as Go does.
// Errors read "illegal base64 data at input byte N".
Error Base64Decode(std::string_view text, std::vector<std::uint8_t>& out);

}  // namespace korvel::core
