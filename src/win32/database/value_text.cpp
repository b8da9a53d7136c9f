#include "win32/database/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "core/fold.h"
#include "core/utf.h"

namespace korvel::win32 {

namespace {

// The white space of a line-break run: space, tab, line feed, form feed,
// carriage return.
bool lineBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Whole days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  if (m <= 2) ++y;
}

// Day 0 of an OLE Automation date, 30 December 1899, in days since 1970.
constexpr std::int64_t kDateOrigin = -25569;

// A year as four digits at least, a minus sign before a negative one.
std::string yearText(std::int64_t y) {
  char buf[32];
  if (y < 0) {
    std::snprintf(buf, sizeof buf, "-%04lld", static_cast<long long>(-y));
  } else {
    std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(y));
  }
  return buf;
}

// Scientific notation ("-d.ddde+XX") written out in plain decimal notation
// with the same digits: zeros fill up to the point, none are added after it.
std::string plainDecimal(std::string_view sci) {
  std::string out;
  if (!sci.empty() && sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) if (c != '.') digits += c;
  int exp = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  // The point goes after exp + 1 digits.
  long point = static_cast<long>(exp) + 1;
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// The rounded text read back at the width of F, written with the fewest
// digits that read back to the same value.
template <class F>
std::string shortestPlain(std::string_view rounded, double x) {
  F v = 0;
  auto back = std::from_chars(rounded.data(), rounded.data() + rounded.size(), v);
  if (back.ec == std::errc::result_out_of_range) {
    if (std::fabs(x) < 1) return std::signbit(x) ? "-0" : "0";
    return x > 0 ? "+Inf" : "-Inf";
  }
  char shortest[64];
  auto w = std::to_chars(shortest, shortest + sizeof shortest, v, std::chars_format::scientific);
  return plainDecimal(std::string_view(shortest, static_cast<std::size_t>(w.ptr - shortest)));
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    core::Rune r = core::DecodeRune(s);
    if (!core::IsSpace(r.value)) break;
    s.remove_prefix(r.size);
  }
  while (!s.empty()) {
    // Step back to the start of the last code point.
    std::size_t i = s.size() - 1;
    while (i > 0 && s.size() - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    core::Rune r = core::DecodeRune(s.substr(i));
    if (r.size != s.size() - i || !core::IsSpace(r.value)) break;
    s.remove_suffix(r.size);
  }
  return s;
}

std::string textValue(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (!lineBlank(s[i])) {
      out += s[i++];
      continue;
    }
    std::size_t j = i;
    bool breaks = false;
    while (j < s.size() && lineBlank(s[j])) {
      breaks = breaks || s[j] == '\r' || s[j] == '\n';
      ++j;
    }
    if (breaks) {
      out += ' ';
    } else {
      out.append(s.substr(i, j - i));
    }
    i = j;
  }
  return std::string(trimSpace(out));
}

std::string floatValue(double x, int bits) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  const int digits = bits == 32 ? 7 : 15;
  char rounded[64];
  auto r = std::to_chars(rounded, rounded + sizeof rounded, x, std::chars_format::scientific, digits - 1);
  std::string_view text(rounded, static_cast<std::size_t>(r.ptr - rounded));
  return bits == 32 ? shortestPlain<float>(text, x) : shortestPlain<double>(text, x);
}

std::string scaledValue(std::string digits, bool negative, int scale) {
  if (digits.empty()) digits = "0";
  if (scale > 0) {
    std::size_t n = static_cast<std::size_t>(scale);
    if (digits.size() <= n) digits.insert(0, n + 1 - digits.size(), '0');
    digits.insert(digits.size() - n, 1, '.');
    while (digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') digits.pop_back();
  }
  if (negative) digits.insert(0, 1, '-');
  return digits;
}

std::string scaledValue(std::int64_t v, int scale) {
  std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  return scaledValue(std::to_string(magnitude), v < 0, scale);
}

std::string currencyValue(std::int64_t v) { return scaledValue(v, 4); }

std::string decimalValue(std::uint32_t high, std::uint64_t low, int scale, bool negative) {
  // Three 32-bit limbs, most significant first, divided by 10^9 until zero.
  std::uint32_t limbs[3] = {high, static_cast<std::uint32_t>(low >> 32), static_cast<std::uint32_t>(low)};
  bool zero = high == 0 && low == 0;
  std::string digits;
  while (limbs[0] != 0 || limbs[1] != 0 || limbs[2] != 0) {
    std::uint64_t rest = 0;
    for (std::uint32_t& limb : limbs) {
      std::uint64_t cur = (rest << 32) | limb;
      limb = static_cast<std::uint32_t>(cur / 1000000000u);
      rest = cur % 1000000000u;
    }
    bool last = limbs[0] == 0 && limbs[1] == 0 && limbs[2] == 0;
    for (int k = 0; k < 9 && (!last || rest != 0); ++k) {
      digits += static_cast<char>('0' + rest % 10);
      rest /= 10;
    }
  }
  std::string forward(digits.rbegin(), digits.rend());
  return scaledValue(forward, negative && !zero, scale);
}

std::string dateValue(double d) {
  // Beyond some 2.7 billion years the calendar has no meaning (and whole
  // days would not fit in 64 bits): such a value is shown as the number.
  if (!std::isfinite(d) || std::fabs(d) >= 1e15) return floatValue(d, 64);
  double days = std::trunc(d);
  double fraction = std::fabs(d - days);
  auto seconds = static_cast<std::int64_t>(std::round(86400.0 * fraction));
  std::int64_t total = static_cast<std::int64_t>(days) * 86400 + seconds;
  std::int64_t day = total / 86400, second = total % 86400;
  if (second < 0) {
    second += 86400;
    --day;
  }
  std::int64_t year = 0;
  int month = 0, dom = 0;
  civilFromDays(kDateOrigin + day, year, month, dom);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d.%02d.", dom, month);
  std::string out = buf + yearText(year);
  if (seconds != 0) {
    std::snprintf(buf, sizeof buf, " %02d:%02d", static_cast<int>(second / 3600), static_cast<int>(second % 3600 / 60));
    out += buf;
  }
  return out;
}

}  // namespace korvel::win32
