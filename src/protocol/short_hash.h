// The short fingerprints the service keeps of a connection: the first 8
// bytes of the text's SHA-256 as 16 lower-case hexadecimal digits.
#pragma once

#include <string>
#include <string_view>

namespace korvel::protocol {

std::string ShortHash(std::string_view text);

}  // namespace korvel::protocol
