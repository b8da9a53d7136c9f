// Overwriting secrets with zeros before their memory is given back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvel::core {

// Zeros the whole buffer (its capacity, not only its length) and empties it.
void Wipe(std::string& s);
void Wipe(std::vector<std::uint8_t>& v);
void Wipe(std::wstring& s);
// Zeros n bytes at p; the compiler may not leave it out.
void WipeBytes(void* p, std::size_t n);

}  // namespace korvel::core
