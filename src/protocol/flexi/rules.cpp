#include "protocol/flexi/rules.h"

#include <array>
#include <cstdint>
#include <optional>

#include "core/ascii.h"
#include "core/fold.h"
#include "core/format.h"
#include "core/json.h"
#include "core/utf.h"

namespace korvel::protocol {

namespace {

using Set = std::set<std::string, std::less<>>;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t i = s.find(sep);
    out.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return out;
    s.remove_prefix(i + 1);
  }
}

// A dotted IPv4 address in its plain form: four decimal parts of 0 to 255
// without leading zeros.
std::optional<std::array<std::uint8_t, 4>> parseIPv4(std::string_view s) {
  std::vector<std::string_view> parts = split(s, '.');
  if (parts.size() != 4) return std::nullopt;
  std::array<std::uint8_t, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    std::string_view p = parts[i];
    if (p.empty() || p.size() > 3 || (p.size() > 1 && p[0] == '0')) return std::nullopt;
    int v = 0;
    for (char c : p) {
      if (!isDigit(c)) return std::nullopt;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(v);
  }
  return out;
}

// An IPv6 address (no zone), with "::" and an optional dotted IPv4 tail.
std::optional<std::array<std::uint8_t, 16>> parseIPv6(std::string_view s) {
  std::array<std::uint8_t, 16> out{};
  if (s.find(':') == std::string_view::npos) return std::nullopt;
  std::vector<std::uint16_t> head, tail;
  bool compressed = false;
  std::size_t v4 = 0;  // bytes taken by a dotted tail
  std::array<std::uint8_t, 4> v4bytes{};
  std::string_view rest = s;
  if (rest.substr(0, 2) == "::") {
    compressed = true;
    rest.remove_prefix(2);
  } else if (!rest.empty() && rest[0] == ':') {
    return std::nullopt;
  }
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string_view group = rest.substr(0, colon);
    if (group.find('.') != std::string_view::npos) {
      if (colon != std::string_view::npos) return std::nullopt;
      auto a = parseIPv4(group);
      if (!a) return std::nullopt;
      v4bytes = *a;
      v4 = 4;
      rest = {};
      break;
    }
    if (group.empty() || group.size() > 4) return std::nullopt;
    std::uint16_t v = 0;
    for (char c : group) {
      if (!isHex(c)) return std::nullopt;
      v = static_cast<std::uint16_t>(v * 16 + hexValue(c));
    }
    (compressed ? tail : head).push_back(v);
    if (colon == std::string_view::npos) {
      rest = {};
      break;
    }
    rest.remove_prefix(colon + 1);
    if (rest.empty()) return std::nullopt;  // a trailing single ":"
    if (rest[0] == ':') {
      if (compressed) return std::nullopt;
      compressed = true;
      rest.remove_prefix(1);
    }
  }
  std::size_t groups = head.size() + tail.size() + v4 / 2;
  if (compressed ? groups > 7 : groups != 8) return std::nullopt;
  std::size_t at = 0;
  for (std::uint16_t g : head) {
    out[at++] = static_cast<std::uint8_t>(g >> 8);
    out[at++] = static_cast<std::uint8_t>(g);
  }
  at = 16 - tail.size() * 2 - v4;
  for (std::uint16_t g : tail) {
    out[at++] = static_cast<std::uint8_t>(g >> 8);
    out[at++] = static_cast<std::uint8_t>(g);
  }
  for (std::size_t i = 0; i < v4; ++i) out[at++] = v4bytes[i];
  return out;
}

// An IP address as 16 bytes, IPv4 as its mapped IPv6 form.
std::optional<std::array<std::uint8_t, 16>> parseIP(std::string_view host) {
  std::array<std::uint8_t, 16> out{};
  if (auto a = parseIPv4(host)) {
    out[10] = out[11] = 0xFF;
    for (int i = 0; i < 4; ++i) out[12 + i] = (*a)[i];
    return out;
  }
  return parseIPv6(host);
}

bool mappedIPv4(const std::array<std::uint8_t, 16>& ip) {
  for (int i = 0; i < 10; ++i)
    if (ip[i]) return false;
  return ip[10] == 0xFF && ip[11] == 0xFF;
}

// A host that resolvers would read as a number: its last label is decimal
// digits or a 0x hexadecimal number (as in 2130706433, 0x7f.1, 127.1).
bool numericHost(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::size_t dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2))
      if (!isHex(c)) return false;
    return true;
  }
  for (char c : last)
    if (!isDigit(c)) return false;
  return true;
}

// A host name that is no address: no ":" and not numeric.
bool plainName(std::string_view host) {
  return !host.empty() && host.find(':') == std::string_view::npos && !numericHost(host);
}

bool loopbackIP(const std::array<std::uint8_t, 16>& ip) {
  if (mappedIPv4(ip)) return ip[12] == 127;
  for (int i = 0; i < 15; ++i)
    if (ip[i]) return false;
  return ip[15] == 1;
}

bool privateIP(const std::array<std::uint8_t, 16>& ip) {
  if (mappedIPv4(ip))
    return ip[12] == 10 || (ip[12] == 172 && (ip[13] & 0xF0) == 16) || (ip[12] == 192 && ip[13] == 168);
  return (ip[0] & 0xFE) == 0xFC;
}

// Percent escapes decoded; plus as a space too when asQuery. False on a bad escape.
bool unescape(std::string_view s, bool asQuery, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else if (c == '+' && asQuery) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return true;
}

// The characters of text, an invalid byte counting as one.
std::size_t runes(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(core::DecodeRune(s).size);
    ++n;
  }
  return n;
}

bool nameOK(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || isDigit(c) || c == '_' || c == '-')) return false;
  return true;
}

bool hostChars(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || isDigit(c) || c == '.' || c == ':' || c == '-')) return false;
  return true;
}

bool noneOf(std::string_view s, std::string_view bad) { return s.find_first_of(bad) == std::string_view::npos; }

// A record's identifier: a number of up to 18 digits, optionally negative;
// "code:" or "ext:" and 1 to 200 characters but "/?#\"; or a filter of 1 to
// 1000 characters but "?#\" in parentheses.
bool idOK(std::string_view id) {
  std::string_view digits = id.substr(0, 1) == "-" ? id.substr(1) : id;
  if (!digits.empty() && digits.size() <= 18) {
    bool all = true;
    for (char c : digits) all = all && isDigit(c);
    if (all) return true;
  }
  for (std::string_view prefix : {std::string_view("code:"), std::string_view("ext:")})
    if (id.substr(0, prefix.size()) == prefix) {
      std::string_view v = id.substr(prefix.size());
      std::size_t n = runes(v);
      return n >= 1 && n <= 200 && noneOf(v, std::string_view("/?#\\", 4));
    }
  if (id.size() >= 3 && id.front() == '(' && id.back() == ')') {
    std::string_view v = id.substr(1, id.size() - 2);
    std::size_t n = runes(v);
    return n >= 1 && n <= 1000 && noneOf(v, "?#\\");
  }
  return false;
}

core::Error fail(const std::string& text) { return core::Error::New(text); }

// --- the body's tokens ---

class BodyScan {
 public:
  explicit BodyScan(std::string_view s, std::string_view agenda) : s_(s), agenda_(agenda) {}

  core::Error run() {
    const std::string notJSON = "the records are not JSON";
    if (!value()) return fail(notJSON);
    ws();
    if (i_ != s_.size()) return fail(notJSON);
    if (!duplicate_.empty())
      return core::Errorf("the records name the member %q twice in one object", duplicate_);
    if (!(topCount_ == 1 && winstromObject_ && innerCount_ == 1 && innerNamed_ && !innerNull_))
      return fail("the records are one agenda's, the one the request names (" + std::string(agenda_) + ")");
    if (action_)
      return fail(
          "the actions of ABRA Flexi (@action) are not sent: Korvel neither deletes nor runs actions");
    return {};
  }

 private:
  enum Role { Other, Top, Winstrom };
  struct Frame {
    bool object;
    Role role;
    Set keys;
    bool expectValue = true;  // arrays: a value may follow; objects: a key may follow
    bool any = false;
  };

  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool number() {
    std::size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ >= s_.size()) return false;
    if (s_[i_] == '0') {
      ++i_;
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    } else {
      return false;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (i_ >= s_.size() || !isDigit(s_[i_])) return false;
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size() || !isDigit(s_[i_])) return false;
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    return i_ > start;
  }

  bool hex4(std::uint32_t& v) {
    if (i_ + 4 > s_.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      if (!isHex(s_[i_ + k])) return false;
      v = v * 16 + hexValue(s_[i_ + k]);
    }
    i_ += 4;
    return true;
  }

  // A string at i_ (its opening quote), decoded into out.
  bool string(std::string& out) {
    out.clear();
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    ++i_;
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        ++i_;
        continue;
      }
      if (++i_ >= s_.size()) return false;
      char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t v = 0;
          if (!hex4(v)) return false;
          if (v >= 0xD800 && v < 0xDC00 && s_.substr(i_, 2) == "\\u") {
            std::size_t back = i_;
            i_ += 2;
            std::uint32_t low = 0;
            if (!hex4(low)) return false;
            if (low >= 0xDC00 && low < 0xE000) {
              v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
            } else {
              i_ = back;
              v = 0xFFFD;
            }
          } else if (v >= 0xD800 && v < 0xE000) {
            v = 0xFFFD;
          }
          core::AppendRune(out, static_cast<char32_t>(v));
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  // Reads one whole value at i_, with a stack of its own.
  bool value() {
    std::vector<Frame> stack;
    std::string text;
    Role next = Top;  // the role of an object that starts now
    bool nextIsInner = false;
    for (;;) {
      ws();
      if (i_ >= s_.size()) return false;
      // A scalar or the start of a container.
      char c = s_[i_];
      bool scalar = true;
      bool isNull = false;
      if (c == '{' || c == '[') {
        if (stack.size() >= core::json::kMaxDepth) return false;
        ++i_;
        Frame f{c == '{', c == '{' ? next : Other, {}};
        if (f.role == Winstrom && !stack.empty() && stack.back().role == Top) winstromObject_ = true;
        stack.push_back(std::move(f));
        scalar = false;
      } else if (c == '"') {
        if (!string(text)) return false;
      } else if (c == 't') {
        if (!literal("true")) return false;
      } else if (c == 'f') {
        if (!literal("false")) return false;
      } else if (c == 'n') {
        if (!literal("null")) return false;
        isNull = true;
      } else {
        if (!number()) return false;
      }
      if (nextIsInner) innerNull_ = isNull;
      nextIsInner = false;
      next = Other;
      if (scalar && stack.empty()) return true;
      // After a value (or at a container's start): close containers, read
      // the separator and the next key.
      bool opened = !scalar;
      for (;;) {
        Frame& f = stack.back();
        ws();
        if (i_ >= s_.size()) return false;
        char d = s_[i_];
        if (d == (f.object ? '}' : ']') && (opened || f.any)) {
          ++i_;
          stack.pop_back();
          if (stack.empty()) return true;
          opened = false;
          continue;
        }
        if (!opened) {
          if (d != ',') return false;
          ++i_;
          ws();
        }
        f.any = true;
        if (!f.object) break;
        if (!string(text)) return false;
        ws();
        if (i_ >= s_.size() || s_[i_] != ':') return false;
        ++i_;
        if (!f.keys.insert(text).second && duplicate_.empty()) duplicate_ = text;
        if (core::EqualFoldASCII(text, "@action")) action_ = true;
        if (f.role == Top) {
          ++topCount_;
          if (text == "winstrom") next = Winstrom;
        } else if (f.role == Winstrom) {
          ++innerCount_;
          innerNamed_ = text == agenda_;
          nextIsInner = true;
        }
        break;
      }
    }
  }

  std::string_view s_;
  std::string_view agenda_;
  std::size_t i_ = 0;
  std::string duplicate_;
  bool action_ = false;
  int topCount_ = 0, innerCount_ = 0;
  bool winstromObject_ = false, innerNamed_ = false, innerNull_ = false;
};

}  // namespace

const Set& flexiQueryKeys() {
  static const Set s = {"detail",    "limit",       "start",       "order",      "add-row-count",
                        "dry-run",   "relations",   "includes",    "report-name", "report-lang",
                        "no-ext-ids", "use-internal-id", "only-ext-ids"};
  return s;
}

const Set& flexiRefusedAgendas() {
  static const Set s = {"uzivatel", "role",    "prava", "nastaveni", "backup", "restore",
                        "licence",  "license", "admin", "changes",   "hooks",  "certifikat"};
  return s;
}

const Set& flexiWritableAgendas() {
  static const Set s = {"faktura-vydana",     "faktura-prijata",    "pohledavka",      "zavazek",
                        "adresar",            "kontakt",            "adresar-bankovni-ucet",
                        "cenik",              "banka",              "pokladni-pohyb",  "interni-doklad",
                        "objednavka-prijata", "objednavka-vydana",  "nabidka-vydana",  "nabidka-prijata",
                        "poptavka-vydana",    "poptavka-prijata",   "skladovy-pohyb",  "smlouva",
                        "zakazka",            "udalost",            "stredisko",       "cinnost"};
  return s;
}

bool FlexiLoopback(std::string_view host) {
  if (host == "localhost") return true;
  auto ip = parseIP(host);
  return ip && loopbackIP(*ip);
}

bool FlexiLocal(std::string_view host) {
  if (auto ip = parseIP(host)) return loopbackIP(*ip) || privateIP(*ip);
  if (host == "localhost") return true;
  if (!plainName(host)) return false;
  for (std::string_view suffix : {".local", ".lan", ".internal", ".home.arpa"})
    if (endsWith(host, suffix)) return true;
  return host.find('.') == std::string_view::npos;
}

core::Error NormalizeFlexiURL(std::string_view address, std::string& url) {
  url.clear();
  const std::string bad = "not a server address";
  // White space as Unicode counts it, at both ends.
  std::string s(core::TrimSpace(address));
  if (s.find("://") == std::string::npos) s = "https://" + s;
  for (char c : s)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return fail(bad);
  std::size_t colon = s.find(':');
  std::string scheme = core::LowerASCII(s.substr(0, colon));
  if (scheme.empty() || !(scheme[0] >= 'a' && scheme[0] <= 'z')) return fail(bad);
  for (char c : scheme)
    if (!((c >= 'a' && c <= 'z') || isDigit(c) || c == '+' || c == '-' || c == '.')) return fail(bad);
  std::string_view rest = std::string_view(s).substr(colon + 1);
  if (rest.substr(0, 2) != "//") return fail(bad);
  rest.remove_prefix(2);
  if (rest.find_first_of("?#") != std::string_view::npos) return fail(bad);  // a query or a fragment
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view rawPath = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (authority.find('@') != std::string_view::npos) return fail(bad);  // user information
  std::string_view host, port;
  bool hasPort = false;
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail(bad);
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail(bad);
      port = after.substr(1);
      hasPort = true;
    }
    if (!parseIPv6(core::LowerASCII(std::string(host)))) return fail(bad);
  } else {
    std::size_t c = authority.rfind(':');
    host = authority.substr(0, c);
    if (c != std::string_view::npos) {
      port = authority.substr(c + 1);
      hasPort = true;
    }
    if (host.find(':') != std::string_view::npos) return fail(bad);
  }
  if (hasPort) {
    if (port.empty() || port.size() > 5) return fail(bad);
    int v = 0;
    for (char c : port) {
      if (!isDigit(c)) return fail(bad);
      v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 65535) return fail(bad);
  }
  if (host.empty()) return fail(bad);
  std::string path;
  if (!unescape(rawPath, false, path)) return fail(bad);
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (!path.empty() && path != "/c" && path != "/flexi")
    return fail("give only the server's address (https://mojefirma.flexibee.eu:5434), without a path");
  std::string lower = core::LowerASCII(std::string(host));
  if (!hostChars(lower)) return fail(bad);
  // A number in another form than a plain dotted address names a server
  // that the locality rules would not see.
  if (lower.find(':') == std::string::npos && numericHost(lower) && !parseIPv4(lower)) return fail(bad);
  if (scheme == "http") {
    if (!FlexiLoopback(lower)) return fail("only https: a password is never sent unencrypted");
  } else if (scheme != "https") {
    return fail("only https");
  }
  url = scheme + "://" + (lower.find(':') != std::string::npos ? "[" + lower + "]" : lower);
  if (hasPort) url += ":" + std::string(port);
  return {};
}

std::string FlexiAgenda(std::string_view path) {
  path = path.substr(0, path.find('?'));
  if (path.substr(0, 3) != "/c/") return "";
  std::vector<std::string_view> segments = split(path.substr(3), '/');
  if (segments.size() < 2) return "";
  std::string_view a = segments[1];
  if (endsWith(a, ".json")) a.remove_suffix(5);
  if (endsWith(a, ".pdf")) a.remove_suffix(4);
  return std::string(a);
}

std::string flexiCompany(std::string_view path) {
  std::vector<std::string_view> pieces;
  for (int n = 0; n < 3; ++n) {
    std::size_t i = path.find('/');
    if (i == std::string_view::npos) break;
    pieces.push_back(path.substr(0, i));
    path.remove_prefix(i + 1);
  }
  pieces.push_back(path);
  return pieces.size() >= 3 ? std::string(pieces[2]) : "";
}

bool ParseFlexiQuery(std::string_view query, std::vector<std::pair<std::string, std::string>>& out) {
  out.clear();
  if (query.empty()) return true;
  for (std::string_view piece : split(query, '&')) {
    if (piece.find(';') != std::string_view::npos) return false;
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    std::string key, value;
    if (!unescape(piece.substr(0, eq), true, key)) return false;
    if (eq != std::string_view::npos && !unescape(piece.substr(eq + 1), true, value)) return false;
    out.emplace_back(std::move(key), std::move(value));
  }
  return true;
}

bool FlexiRealWrite(std::string_view method, std::string_view path) {
  if (method != "PUT") return false;
  std::size_t q = path.find('?');
  std::vector<std::pair<std::string, std::string>> pairs;
  if (q == std::string_view::npos || !ParseFlexiQuery(path.substr(q + 1), pairs)) return true;
  bool dry = false;
  for (const auto& [k, v] : pairs) {
    if (k != "dry-run") continue;
    if (v != "true") return true;  // any other value, also beside a "true", may write
    dry = true;
  }
  return !dry;
}

core::Error FlexiPathOK(std::string_view method, std::string_view t) {
  const std::string notPath = "not a Flexi path";
  std::size_t qi = t.find('?');
  std::string_view p = t.substr(0, qi);
  std::string_view q = qi == std::string_view::npos ? std::string_view() : t.substr(qi + 1);
  if (p.find("..") != std::string_view::npos || p.find_first_of(std::string_view("#\\\0\r\n", 5)) != std::string_view::npos)
    return fail(notPath);
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!ParseFlexiQuery(q, pairs)) return fail("not a Flexi query");
  for (const auto& kv : pairs)
    if (!flexiQueryKeys().count(kv.first)) return fail("query key " + kv.first + " is not allowed");
  if (method != "GET" && method != "PUT") return fail("only GET and PUT");
  if (p == "/c.json") {
    if (method != "GET" || !q.empty()) return fail("the companies are only read");
    return {};
  }
  if (p.substr(0, 3) != "/c/") return fail(notPath);
  std::vector<std::string_view> segments = split(p.substr(3), '/');
  std::string_view& last = segments.back();
  std::string_view ext;
  if (endsWith(last, ".json")) ext = ".json";
  else if (endsWith(last, ".pdf")) ext = ".pdf";
  else return fail("a Flexi path ends with .json or .pdf");
  last.remove_suffix(ext.size());
  if (segments.size() < 2 || segments.size() > 3 || !nameOK(segments[0]) || !nameOK(segments[1]))
    return fail(notPath);
  std::string agenda(segments[1]);
  if (flexiRefusedAgendas().count(agenda)) return fail("the agenda " + agenda + " is not reached");
  if (segments.size() == 3) {
    std::string id;
    if (!unescape(segments[2], false, id) || !idOK(id)) return fail("not a record's id, code:, ext: or (filter)");
  }
  if (method == "PUT") {
    if (segments.size() != 2 || ext != ".json") return fail("a change is a PUT of records to /c/<company>/<agenda>.json");
    if (!flexiWritableAgendas().count(agenda)) return fail("records are not saved in " + agenda);
  }
  if (ext == ".pdf" && segments.size() != 3) return fail("a PDF is a record's print: /c/<company>/<agenda>/<id>.pdf");
  return {};
}

core::Error FlexiBodyOK(std::string_view agenda, std::string_view body) { return BodyScan(body, agenda).run(); }

std::string hostOnly(std::string_view text) {
  if (!text.empty() && text[0] == '[') {
    std::size_t close = text.find(']');
    return std::string(text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return std::string(text.substr(0, text.find(':')));
}

}  // namespace korvel::protocol
