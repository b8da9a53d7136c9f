/*
 * Converts between UTF-8, code points and wide strings. DecodeRune is the one place that judges
 * UTF-8: validation, repair, counting and widening all step through the text by the size it
 * returns. That size is at least 1 for text that is not empty, so their loops end. Going the other
 * way, Narrow joins surrogate pairs and leaves the encoding to AppendRune.
 */
#include "core/utf.h"

namespace korvel::core {

Rune DecodeRune(std::string_view s) {
  if (s.empty()) return {kReplacementChar, 0};
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  auto cont = [&](std::size_t i) {
    return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
  };
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]) & 0x3Fu; };
  // Two-byte leads start at 0xC2, since 0xC0 and 0xC1 could only encode ASCII a second time. C3 A9
  // gives 3 << 6 | 0x29 = 0xE9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (cont(1)) return {char32_t((b0 & 0x1Fu) << 6 | at(1)), 2};
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (cont(1) && cont(2)) {
      char32_t r = (b0 & 0x0Fu) << 12 | at(1) << 6 | at(2);
      // Refuses overlong forms and surrogates: E0 80 80 would give 0, and ED A0 80 would give
      // 0xD800.
      if (r >= 0x800 && (r < 0xD800 || r > 0xDFFF)) return {r, 3};
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (cont(1) && cont(2) && cont(3)) {
      char32_t r = (b0 & 0x07u) << 18 | at(1) << 12 | at(2) << 6 | at(3);
      // The lead byte alone does not keep the range: F4 90 80 80 would give 0x110000.
      if (r >= 0x10000 && r <= 0x10FFFF) return {r, 4};
    }
  }
  // Only one byte is taken, so decoding resumes at the next: E2 82 41 gives U+FFFD twice, then A.
  return {kReplacementChar, 1};
}

void AppendRune(std::string& out, char32_t r) {
  // Replaced before the length is chosen, so a bad value is written as the three bytes EF BF BD.
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kReplacementChar;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool ValidUTF8(std::string_view s) {
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    // A U+FFFD really present in the text has size 3, so the size tells it from a bad byte.
    if (r.value == kReplacementChar && r.size == 1) return false;
    s.remove_prefix(r.size);
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) {
      out.push_back(s[0]);
      s.remove_prefix(1);
      continue;
    }
    Rune r = DecodeRune(s);
    if (r.value == kReplacementChar && r.size == 1)
      AppendRune(out, kReplacementChar);
    else
      out.append(s.substr(0, r.size));
    s.remove_prefix(r.size);
  }
  return out;
}

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(DecodeRune(s).size);
    ++n;
  }
  return n;
}

std::wstring Widen(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    Rune r = DecodeRune(utf8);
    utf8.remove_prefix(r.size);
    if (r.value >= 0x10000) {
      // For U+1F600, v is 0xF600: the upper bits 0x3D give D83D and the lower ten, 0x200, give
      // DE00.
      char32_t v = r.value - 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(r.value));
    }
  }
  return out;
}

std::string Narrow(std::wstring_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = static_cast<char16_t>(s[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size()) {
      char32_t d = static_cast<char16_t>(s[i + 1]);
      if (d >= 0xDC00 && d <= 0xDFFF) {
        AppendRune(out, 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00));
        // Skips the low half; the loop's own step passes the high one.
        ++i;
        continue;
      }
    }
    AppendRune(out, c);  // an unpaired surrogate becomes U+FFFD here
  }
  return out;
}

std::string NarrowZ(const wchar_t* s, std::size_t max) {
  // The bound is tested first, so a full buffer needs no NUL and s[max] is not read.
  std::size_t n = 0;
  while (n < max && s[n] != 0) ++n;
  return Narrow(std::wstring_view(s, n));
}

}  // namespace korvel::core
