// UTF-8 and UTF-16 conversion as Windows texts need it. Invalid UTF-8 bytes
// and unpaired surrogates become U+FFFD, one per bad byte or unit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::core {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// DecodeRune reads one code point at the front of s; size is the number of
// bytes taken (1 for an invalid byte, which decodes as U+FFFD). Empty s gives
// size 0.
struct Rune {
  char32_t value;
  std::size_t size;
};
Rune DecodeRune(std::string_view s);

// AppendRune writes r as UTF-8; surrogates and values above U+10FFFF are
// written as U+FFFD.
void AppendRune(std::string& out, char32_t r);

bool ValidUTF8(std::string_view s);
// ToValidUTF8 replaces every invalid byte with U+FFFD.
std::string ToValidUTF8(std::string_view s);
std::size_t RuneCount(std::string_view s);

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// Narrow of a NUL-terminated or length-bounded buffer: stops at the first NUL.
std::string NarrowZ(const wchar_t* s, std::size_t max);

}  // namespace korvel::core
