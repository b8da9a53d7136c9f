#include "core/format.h"

#include <charconv>
#include <cmath>

#include "core/utf.h"

namespace korvel::core {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// Formats the fraction of v / 10^prec without trailing zeros; Go's fmtFrac.
std::string frac(std::uint64_t& v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    auto digit = v % 10;
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), char('0' + digit));
    v /= 10;
  }
  return print ? "." + digits : "";
}

struct Spec {
  bool sharp = false, zero = false, minus = false, plus = false, space = false;
  int width = -1;
  int precision = -1;
  char verb = 0;
};

std::string pad(std::string s, const Spec& sp, bool numeric) {
  if (sp.width < 0) return s;
  auto n = RuneCount(s);
  if (n >= static_cast<std::size_t>(sp.width)) return s;
  std::size_t fill = sp.width - n;
  if (sp.minus) return s + std::string(fill, ' ');
  if (sp.zero && numeric) {
    // Zeros go after a sign and a 0x prefix.
    std::size_t at = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) at = 1;
    if (s.size() >= at + 2 && s[at] == '0' && (s[at + 1] == 'x' || s[at + 1] == 'X')) at += 2;
    return s.insert(at, std::string(fill, '0'));
  }
  return std::string(fill, ' ') + s;
}

std::string unsignedText(std::uint64_t u, int base, bool upper) {
  if (u == 0) return "0";
  const char* digits = upper ? kUpperHex : kLowerHex;
  std::string s;
  while (u > 0) {
    s.insert(s.begin(), digits[u % base]);
    u /= base;
  }
  return s;
}

std::string integerText(bool neg, std::uint64_t mag, const Spec& sp) {
  std::string body;
  switch (sp.verb) {
    case 'x':
    case 'X':
      body = unsignedText(mag, 16, sp.verb == 'X');
      if (sp.sharp) body = (sp.verb == 'X' ? "0X" : "0x") + body;
      break;
    case 'o':
      body = unsignedText(mag, 8, false);
      break;
    case 'b':
      body = unsignedText(mag, 2, false);
      break;
    default:
      body = unsignedText(mag, 10, false);
  }
  if (sp.precision >= 0) {
    // Precision is a minimum digit count; it turns off zero padding.
    std::size_t prefix = (sp.sharp && (sp.verb == 'x' || sp.verb == 'X')) ? 2 : 0;
    std::size_t digits = body.size() - prefix;
    if (digits < static_cast<std::size_t>(sp.precision))
      body.insert(prefix, std::string(sp.precision - digits, '0'));
  }
  if (neg)
    body = "-" + body;
  else if (sp.plus)
    body = "+" + body;
  else if (sp.space)
    body = " " + body;
  Spec p = sp;
  if (sp.precision >= 0) p.zero = false;
  return pad(body, p, true);
}

std::string floatText(double f, const Spec& sp) {
  char buf[400];
  std::to_chars_result r;
  if (std::isnan(f)) return pad("NaN", sp, false);
  if (std::isinf(f)) return pad(f > 0 ? (sp.plus ? "+Inf" : "+Inf") : "-Inf", sp, false);
  if (sp.verb == 'f' || sp.verb == 'F') {
    r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed,
                      sp.precision < 0 ? 6 : sp.precision);
  } else if (sp.verb == 'e') {
    r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific,
                      sp.precision < 0 ? 6 : sp.precision);
  } else {
    // %v and %g: shortest form; exponent below -4 or from 21 up, as Go does.
    double a = std::fabs(f);
    if (a != 0 && (a < 1e-4 || a >= 1e21))
      r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    else
      r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  }
  std::string s(buf, r.ptr);
  if (sp.plus && f >= 0) s = "+" + s;
  return pad(s, sp, true);
}

std::string typeName(const FmtArg& a) {
  switch (a.kind()) {
    case FmtArg::Kind::Str: return "string";
    case FmtArg::Kind::Int: return "int";
    case FmtArg::Kind::Uint: return "uint";
    case FmtArg::Kind::Float: return "float64";
    case FmtArg::Kind::Bool: return "bool";
    case FmtArg::Kind::Err: return "error";
    case FmtArg::Kind::Dur: return "time.Duration";
    case FmtArg::Kind::StrList: return "[]string";
  }
  return "?";
}

std::string plainText(const FmtArg& a) {
  switch (a.kind()) {
    case FmtArg::Kind::Str: return std::string(a.str());
    case FmtArg::Kind::Int: return std::to_string(a.int_value());
    case FmtArg::Kind::Uint: return std::to_string(a.uint_value());
    case FmtArg::Kind::Float: return floatText(a.float_value(), Spec{.verb = 'v'});
    case FmtArg::Kind::Bool: return a.bool_value() ? "true" : "false";
    case FmtArg::Kind::Err: return a.err() ? a.err().Message() : "<nil>";
    case FmtArg::Kind::Dur: return DurationText(Duration(a.int_value()));
    case FmtArg::Kind::StrList: {
      std::string s = "[";
      for (std::size_t i = 0; i < a.list().size(); ++i) {
        if (i) s += ' ';
        s += a.list()[i];
      }
      return s + "]";
    }
  }
  return "";
}

std::string badVerb(const FmtArg& a, char verb) {
  return std::string("%!") + verb + "(" + typeName(a) + "=" + plainText(a) + ")";
}

std::string hexBytes(std::string_view s, const Spec& sp) {
  const char* digits = sp.verb == 'X' ? kUpperHex : kLowerHex;
  std::string out = sp.sharp ? (sp.verb == 'X' ? "0X" : "0x") : "";
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string formatOne(const FmtArg& a, const Spec& sp, std::vector<Error>* wrapped) {
  using K = FmtArg::Kind;
  char v = sp.verb;
  switch (a.kind()) {
    case K::Str:
      if (v == 'v' || v == 's') {
        std::string s(a.str());
        if (sp.precision >= 0) {
          std::string cut;
          std::string_view rest = s;
          for (int i = 0; i < sp.precision && !rest.empty(); ++i) {
            auto r = DecodeRune(rest);
            cut.append(rest.substr(0, r.size));
            rest.remove_prefix(r.size);
          }
          s = cut;
        }
        return pad(s, sp, false);
      }
      if (v == 'q') return pad(Quote(a.str()), sp, false);
      if (v == 'x' || v == 'X') return pad(hexBytes(a.str(), sp), sp, false);
      return badVerb(a, v);
    case K::Int:
    case K::Uint: {
      bool neg = a.kind() == K::Int && a.int_value() < 0;
      std::uint64_t mag = a.kind() == K::Uint ? a.uint_value()
                          : neg ? ~static_cast<std::uint64_t>(a.int_value()) + 1
                                : static_cast<std::uint64_t>(a.int_value());
      if (v == 'v' || v == 'd' || v == 'x' || v == 'X' || v == 'o' || v == 'b') {
        Spec p = sp;
        if (v == 'v') p.verb = 'd';
        return integerText(neg, mag, p);
      }
      if (v == 'c') {
        std::string s;
        AppendRune(s, static_cast<char32_t>(mag));
        return pad(s, sp, false);
      }
      if (v == 'q') {
        std::string s;
        AppendRune(s, static_cast<char32_t>(mag));
        std::string q = Quote(s);
        return pad("'" + q.substr(1, q.size() - 2) + "'", sp, false);
      }
      return badVerb(a, v);
    }
    case K::Float:
      if (v == 'v' || v == 'f' || v == 'F' || v == 'g' || v == 'e') return floatText(a.float_value(), sp);
      return badVerb(a, v);
    case K::Bool:
      if (v == 'v' || v == 't') return pad(a.bool_value() ? "true" : "false", sp, false);
      return badVerb(a, v);
    case K::Err:
      if (v == 'w') {
        if (!wrapped) return "%!w(" + plainText(a) + ")";
        wrapped->push_back(a.err());
        return pad(plainText(a), sp, false);
      }
      if (v == 'v' || v == 's') return pad(plainText(a), sp, false);
      if (v == 'q') return pad(Quote(plainText(a)), sp, false);
      return badVerb(a, v);
    case K::Dur:
      if (v == 'v' || v == 's') return pad(DurationText(Duration(a.int_value())), sp, false);
      if (v == 'd') {
        bool neg = a.int_value() < 0;
        std::uint64_t mag = neg ? ~static_cast<std::uint64_t>(a.int_value()) + 1 : a.int_value();
        return integerText(neg, mag, sp);
      }
      return badVerb(a, v);
    case K::StrList:
      if (v == 'v' || v == 's') return pad(plainText(a), sp, false);
      if (v == 'q') {
        std::string s = "[";
        for (std::size_t i = 0; i < a.list().size(); ++i) {
          if (i) s += ' ';
          s += Quote(a.list()[i]);
        }
        return pad(s + "]", sp, false);
      }
      return badVerb(a, v);
  }
  return "";
}

}  // namespace

bool IsPrint(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r >= 0x80 && r <= 0xA0) return false;  // C1 controls and the no-break space
  if (r == 0xAD) return false;               // soft hyphen
  if (r >= 0xD800 && r <= 0xDFFF) return false;
  if (r > 0x10FFFF) return false;
  if ((r & 0xFFFE) == 0xFFFE) return false;  // noncharacters
  if (r >= 0xFDD0 && r <= 0xFDEF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
  if (r >= 0xF0000) return false;
  if (r >= 0xE0000 && r <= 0xE0FFF) return false;  // tags and variation selectors supplement
  struct Range {
    char32_t lo, hi;
  };
  // Spaces other than U+0020, line and paragraph separators and format
  // characters are not printable.
  static constexpr Range kNot[] = {
      {0x0600, 0x0605}, {0x061C, 0x061C}, {0x06DD, 0x06DD}, {0x070F, 0x070F},
      {0x0890, 0x0891}, {0x08E2, 0x08E2}, {0x1680, 0x1680}, {0x180E, 0x180E},
      {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x2064}, {0x2066, 0x206F},
      {0x3000, 0x3000}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
  };
  for (const auto& g : kNot)
    if (r >= g.lo && r <= g.hi) return false;
  return true;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    Rune r = DecodeRune(s);
    if (r.size == 1 && r.value == kReplacementChar) {
      auto b = static_cast<unsigned char>(s[0]);
      out += "\\x";
      out += kLowerHex[b >> 4];
      out += kLowerHex[b & 15];
      s.remove_prefix(1);
      continue;
    }
    s.remove_prefix(r.size);
    char32_t c = r.value;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (IsPrint(c)) {
      AppendRune(out, c);
    } else {
      switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < ' ' || c == 0x7F) {
            out += "\\x";
            out += kLowerHex[c >> 4];
            out += kLowerHex[c & 15];
          } else if (c < 0x10000) {
            out += "\\u";
            for (int sh = 12; sh >= 0; sh -= 4) out += kLowerHex[(c >> sh) & 15];
          } else {
            out += "\\U";
            for (int sh = 28; sh >= 0; sh -= 4) out += kLowerHex[(c >> sh) & 15];
          }
      }
    }
  }
  return out + "\"";
}

std::string DurationText(Duration d) {
  std::uint64_t u = static_cast<std::uint64_t>(d.ns);
  bool neg = d.ns < 0;
  if (neg) u = ~u + 1;
  std::string s;
  constexpr std::uint64_t kSecond = 1000000000;
  if (u < kSecond) {
    if (u == 0) return "0s";
    int prec;
    std::string unit;
    if (u < 1000) {
      prec = 0;
      unit = "ns";
    } else if (u < 1000000) {
      prec = 3;
      unit = "\u00B5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    std::string f = frac(u, prec);
    s = std::to_string(u) + f + unit;
  } else {
    std::string f = frac(u, 9);
    s = std::to_string(u % 60) + f + "s";
    u /= 60;
    if (u > 0) {
      s = std::to_string(u % 60) + "m" + s;
      u /= 60;
      if (u > 0) s = std::to_string(u) + "h" + s;
    }
  }
  return neg ? "-" + s : s;
}

std::string FormatArgs(std::string_view f, std::initializer_list<FmtArg> args,
                       std::vector<Error>* wrapped) {
  std::string out;
  auto it = args.begin();
  std::size_t i = 0;
  while (i < f.size()) {
    char c = f[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Spec sp;
    for (; i < f.size(); ++i) {
      char g = f[i];
      if (g == '#') sp.sharp = true;
      else if (g == '0') sp.zero = !sp.minus;
      else if (g == '-') { sp.minus = true; sp.zero = false; }
      else if (g == '+') sp.plus = true;
      else if (g == ' ') sp.space = true;
      else break;
    }
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
      sp.width = (sp.width < 0 ? 0 : sp.width) * 10 + (f[i] - '0');
      ++i;
    }
    if (i < f.size() && f[i] == '.') {
      ++i;
      sp.precision = 0;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        sp.precision = sp.precision * 10 + (f[i] - '0');
        ++i;
      }
    }
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    sp.verb = f[i++];
    if (sp.verb == '%') {
      out += '%';
      continue;
    }
    if (it == args.end()) {
      out += std::string("%!") + sp.verb + "(MISSING)";
      continue;
    }
    out += formatOne(*it++, sp, wrapped);
  }
  if (it != args.end()) {
    out += "%!(EXTRA ";
    for (bool first = true; it != args.end(); ++it, first = false) {
      if (!first) out += ", ";
      out += typeName(*it) + "=" + plainText(*it);
    }
    out += ")";
  }
  return out;
}

}  // namespace korvel::core
