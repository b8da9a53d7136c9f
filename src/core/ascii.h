// Comparisons of texts by their ASCII letters alone, for names that Windows
// and the programs treat without regard to case (class names, keys, file
// names of known programs): other letters must match exactly, so a
// look-alike letter never passes.
#pragma once

#include <string>
#include <string_view>

namespace korvel::core {

constexpr char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

constexpr bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  return true;
}

inline std::string LowerASCII(std::string s) {
  for (char& c : s) c = LowerASCII(c);
  return s;
}

constexpr bool IsSpaceASCII(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// s without the ASCII white space at both ends.
constexpr std::string_view TrimSpaceASCII(std::string_view s) {
  while (!s.empty() && IsSpaceASCII(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpaceASCII(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace korvel::core
