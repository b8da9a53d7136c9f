// Comparisons of texts by their ASCII letters alone, for names that Windows
// and the programs treat without regard to case (class names, keys, file
// names of known programs): other letters must match exactly, so a
// look-alike letter never passes.
#pragma once

#include <string_view>

namespace korvel::core {

constexpr char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

constexpr bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  return true;
}

}  // namespace korvel::core
