/*
 * Checks ONIX API requests, typed addresses, tokens and answer bodies as plain text, with no
 * network access and no state kept between calls. ONIXAPIPathOK works in stages, characters,
 * segments, query, then method, and the first rule broken gives the error's words.
 * NormalizeONIXAPIURL takes an address apart, checks the pieces and joins them into a base, the
 * kind of text ONIXConn then hashes into an id. A default core::Error means success, and one that
 * tests true means failure, also where the JSON calls are tested.
 */
#include "protocol/onix_rules.h"

#include <array>
#include <vector>

#include "core/fold.h"
#include "core/json.h"
#include "protocol/short_hash.h"
#include "korvel/build_settings.h"

namespace korvel::protocol {

namespace {

// Entries must be lower-case, because ONIXAPIPathOK folds only the path's first segment before
// comparing. The same list, in this order, is printed in the refusal.
const std::array kReadCollections = {"documents",  "partners",   "enclosures", "internalaccounting",
                                     "pricinglists", "stockitembatchproperties", "stockitemgroups",
                                     "stockitems", "stocks"};

// Explicit ranges keep this to ASCII whatever the locale is; a byte of 0x80 or more is no letter
// here.
bool alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Folds ASCII letters only, so UTF-8 bytes pass unchanged and the length stays the same.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Keeps empty pieces: "a//b" gives "a", "" and "b", and an empty text gives one empty piece. The
// result therefore has at least one element, which ONIXAPIPathOK relies on for segments[0]. The
// pieces are views into s and live no longer than its text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t i = s.find(sep, pos);
    out.push_back(s.substr(pos, i == std::string_view::npos ? std::string_view::npos : i - pos));
    if (i == std::string_view::npos) break;
    pos = i + 1;
  }
  return out;
}

// The value of a hexadecimal digit, or -1, which callers must rule out before they combine two
// digits.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query component unescaped: "+" is a blank, "%XX" a byte; a broken escape fails.
bool unescape(std::string_view s, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // Both digits must lie inside the text: "%4" fails, while "%41" gives 4 * 16 + 1 = 65, the
      // letter A.
      if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return false;
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return true;
}

// Takes one leading "$", so "$filter" passes; "$" alone and "$$a" do not.
bool fieldName(std::string_view k) {
  if (!k.empty() && k[0] == '$') k.remove_prefix(1);
  if (k.empty()) return false;
  for (char c : k)
    if (!alnum(c) && c != '_' && c != '.') return false;
  return true;
}

core::Error notPath() { return core::Error::New("not a path of the ONIX API (documents/1000016?pageSize=100)"); }

}  // namespace

core::Error ONIXAPIPathOK(std::string_view method, std::string_view text) {
  std::size_t q = text.find('?');
  bool hasQuery = q != std::string_view::npos;
  // Without a "?" q is npos, and substr then takes the whole text as the path.
  std::string_view path = text.substr(0, q);
  std::string_view query = hasQuery ? text.substr(q + 1) : std::string_view();
  if (path.empty() || path[0] == '/') return notPath();
  // This looks at the query as well: a raw blank is refused there, while "+" and "%20" pass.
  for (char c : text)
    if (c == '\\' || c == '#' || c == '\0' || c == '\r' || c == '\n' || c == '\t' || c == ' ') return notPath();
  std::vector<std::string_view> segments = split(path, '/');
  // With only letters, digits and "_" in a segment, "..", an escape or a scheme's ":" cannot
  // appear in the path. An empty segment refuses "documents/" and "documents//5".
  for (std::string_view seg : segments) {
    if (seg.empty()) return notPath();
    for (char c : seg)
      if (!alnum(c) && c != '_') return notPath();
  }
  if (!query.empty()) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::string_view part : split(query, '&')) {
      if (part.empty()) continue;
      if (part.find(';') != std::string_view::npos) return core::Error::New("the query is not valid");
      std::size_t eq = part.find('=');
      std::string key, value;
      // A part without "=" has npos in eq, so all of it becomes the key and the value stays empty.
      if (!unescape(part.substr(0, eq), key)) return core::Error::New("the query is not valid");
      if (eq != std::string_view::npos && !unescape(part.substr(eq + 1), value))
        return core::Error::New("the query is not valid");
      pairs.emplace_back(std::move(key), std::move(value));
    }
    // Keys are judged unescaped, so "%24filter" counts as "$filter". A value has only to unescape.
    // As this runs after the loop above, a broken escape anywhere is reported before a bad key.
    for (const auto& [key, value] : pairs)
      if (!fieldName(key)) return core::Error::New("the query has a key that is no field name: " + key);
  }
  if (method == "GET") {
    // For a read only the first segment decides, in any letter case: "Documents/types" passes
    // because of "documents".
    std::string first = lower(segments[0]);
    for (const char* c : kReadCollections)
      if (first == c) return {};
    std::string names;
    for (const char* c : kReadCollections) names += (names.empty() ? "" : ", ") + std::string(c);
    return core::Error::New("the ONIX API reads only " + names);
  }
  if (method == "POST" || method == "PATCH") {
    // hasQuery, not the query's text, is tested, so even "partners?" with nothing after the mark
    // is refused.
    if (hasQuery) return core::Error::New("a write to the ONIX API takes no query");
    // The path is reduced to a pattern by turning each all-digit segment into "{n}":
    // "Documents/1000016" becomes "documents/{n}". Empty segments were refused earlier, so none
    // can pass as a number.
    std::string shape;
    for (std::string_view seg : segments) {
      bool digits = true;
      for (char c : seg) digits = digits && c >= '0' && c <= '9';
      shape += (shape.empty() ? "" : "/") + (digits ? std::string("{n}") : lower(seg));
    }
    // The whole pattern must match, so "partners/5" and a bare "documents" are refused for both
    // methods, and "partners" takes POST but not PATCH.
    std::vector<const char*> allowed = method == "POST" ? std::vector<const char*>{"documents/{n}", "partners"}
                                                        : std::vector<const char*>{"documents/{n}"};
    for (const char* a : allowed)
      if (shape == a) return {};
    std::string list;
    for (const char* a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
    return core::Error::New("the ONIX API is written only at " + list);
  }
  // Methods are compared exactly, so "get" in lower case ends here too.
  return core::Error::New("only GET, POST and PATCH reach the ONIX API");
}

// An exact match with no folding: "Documents/types" or an added query is not the probe.
bool ONIXAPIProbe(std::string_view method, std::string_view path) {
  return method == "GET" && path == "documents/types";
}

bool ONIXAPIDatabaseOK(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  // The first character is held to a narrower set than the rest, so a name cannot begin with "."
  // or "-".
  if (!alnum(name[0]) && name[0] != '_') return false;
  for (char c : name.substr(1))
    if (!alnum(c) && c != '_' && c != '.' && c != '-') return false;
  return true;
}

// With the prefix "ab", the token "ab12.firma" gives "firma". A token without a dot, or whose
// ending is no valid database name, gives "".
std::string ONIXAPITokenDatabase(std::string_view token, std::string_view prefix) {
  if (prefix.empty() || token.size() < 4 || token.substr(0, prefix.size()) != prefix) return "";
  auto dot = token.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  std::string_view rest = token.substr(dot + 1);
  return ONIXAPIDatabaseOK(rest) ? std::string(rest) : "";
}

std::string ONIXAPITokenDatabase(std::string_view token) {
  return ONIXAPITokenDatabase(token, build::kONIXTokenPrefix);
}

namespace {

// The starting values, 0 and "", are ones ONIXAgendasOK refuses, so a field that decoding leaves
// alone cannot pass.
struct agenda {
  std::int64_t Id = 0;
  std::string Name;
  template <class V>
  void Fields(V& v) {
    v("Id", Id);
    v("Name", Name);
  }
};

// Only s is folded, so the suffix must be given in lower case.
bool endsWithFold(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && lower(s.substr(s.size() - suffix.size())) == suffix;
}

// The URL rules (RFC 3986 as web clients apply them): which bytes a host, a
// path or a query may hold as they are.
enum class Part { Host, Path };

// Bytes outside ASCII, blanks, control characters and "%" itself come out as needing an escape. Of
// the reserved characters in the second switch, a path must escape only "?", which would otherwise
// begin a query.
bool needsEscape(unsigned char c, Part part) {
  if (alnum(static_cast<char>(c))) return false;
  if (part == Part::Host) {
    // Sub-delimiters, the port's ":", an IPv6 literal's brackets, and < > "
    // (never escaped in a host).
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
      case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      return part == Part::Path && c == '?';
  }
  return true;
}

// Unescapes a host or path: a "%" must begin two hexadecimal digits; a host
// holds escapes only of non-ASCII bytes (and %25 of an IPv6 zone) and no
// ASCII byte that would need one.
bool unescapeURL(std::string_view s, Part part, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return false;
      // A first digit below 8 means an ASCII byte: "%41" is refused in a host, while "%C3" passes.
      if (part == Part::Host && hexValue(s[i + 1]) < 8 && s.substr(i, 3) != "%25") return false;
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
      continue;
    }
    if (part == Part::Host && c < 0x80 && needsEscape(c, part)) return false;
    out += static_cast<char>(c);
  }
  return true;
}

// The unsigned byte keeps the table index between 0 and 15: a blank, 0x20, becomes "%20", and 0xE9
// becomes "%E9".
std::string escapePath(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (needsEscape(c, Part::Path)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// Whether a path as written is already a valid escaped form: it is then
// kept as written.
bool validEncodedPath(std::string_view s) {
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    // These pass as written although escapePath would escape some of them, such as "(" and "[".
    // "%" passes because unescapeURL checks the digits after it.
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
      case '=': case ':': case '@': case '[': case ']': case '%':
        continue;
    }
    if (needsEscape(c, Part::Path)) return false;
  }
  return true;
}

// The path in its escaped form: as written when that is a valid escaping of
// it, else the unescaped path escaped again.
bool escapedPath(std::string_view raw, std::string& out) {
  // Unescaping first refuses a broken escape such as "/a%2". After that "/a b" becomes "/a%20b",
  // while "/a%20b" and "/a(b)" stay as written.
  std::string path;
  if (!unescapeURL(raw, Part::Path, path)) return false;
  std::string again;
  if (validEncodedPath(raw) && unescapeURL(raw, Part::Path, again) && again == path) {
    out = std::string(raw);
  } else {
    out = escapePath(path);
  }
  return true;
}

// A port after the host: empty, or ":" and digits only.
bool validPort(std::string_view p) {
  if (p.empty()) return true;
  if (p[0] != ':') return false;
  for (char c : p.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

// An IPv6 literal has colons of its own, so with "[" only what follows the last "]" is taken as
// the port, as in "[::1]:8080". Otherwise the last ":" begins it: "server:80a" fails, "server:"
// passes. The port stays part of out.
bool parseHost(std::string_view host, std::string& out) {
  if (!host.empty() && host[0] == '[') {
    std::size_t close = host.rfind(']');
    if (close == std::string_view::npos || !validPort(host.substr(close + 1))) return false;
  } else if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!validPort(host.substr(colon))) return false;
  }
  return unescapeURL(host, Part::Host, out);
}

// The scheme before the first ":" (a letter, then letters, digits, "+",
// "-", "."); "" when the text has none.
std::string schemeOf(std::string_view s, std::string_view& rest) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return "";
      continue;
    }
    if (c == ':' && i > 0) {
      rest = s.substr(i + 1);
      return lower(s.substr(0, i));
    }
    return "";
  }
  return "";
}

}  // namespace

core::Error NormalizeONIXAPIURL(std::string_view address, std::string& base) {
  const core::Error bad = core::Error::New("not an address of the ONIX API (http://server/ONIX_API)");
  base.clear();
  // White space as Unicode counts it, at both ends.
  std::string s(core::TrimSpace(address));
  // The test is for "://" and not for ":", since schemeOf would otherwise read "server:8080" as
  // the scheme "server".
  if (!s.empty() && s.find("://") == std::string::npos) s = "http://" + s;
  // The fragment: whatever follows a "#"; an empty one is none.
  if (std::size_t hash = s.find('#'); hash != std::string::npos) {
    if (hash + 1 < s.size()) return bad;
    s.resize(hash);
  }
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return bad;
  std::string_view rest;
  // From here rest, authority and rawPath are views into s, so s must not change any more.
  std::string scheme = schemeOf(s, rest);
  if (scheme != "http" && scheme != "https") return bad;
  rest = rest.substr(0, rest.find('?'));  // a query is dropped
  if (rest.substr(0, 2) != "//") return bad;
  std::string_view authority = rest.substr(2);
  std::string_view rawPath;
  if (std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
    rawPath = authority.substr(slash);
    authority = authority.substr(0, slash);
  }
  if (authority.find('@') != std::string_view::npos) return bad;  // user information
  std::string host, path;
  if (!parseHost(authority, host) || !escapedPath(rawPath, path)) return bad;
  // A host of a port alone names no server.
  if (host.empty() || host[0] == ':') return bad;
  while (!path.empty() && path.back() == '/') path.pop_back();
  // Trailing slashes had to go first, or "/api/" would not match. The slash that begins each
  // suffix keeps "/ONIX_API" whole although it ends in "API". One suffix at most is cut.
  for (const char* suffix : {"/swagger/ui/index", "/swagger", "/api/v1", "/api"})
    if (endsWithFold(path, suffix)) {
      path.resize(path.size() - std::string_view(suffix).size());
      break;
    }
  // Only the scheme has been lower-cased; host and path keep their letter case.
  base = scheme + "://" + host + path + "/api/v1/";
  return {};
}

// The NUL keeps the two parts apart, so "ab" with "c" and "a" with "bc" hash differently. It is
// appended as a char, because the literal "\0" would count as an empty string.
std::string ONIXConn(std::string_view base, std::string_view database) {
  std::string input(base);
  input += '\0';
  input += core::LowerText(database);
  return ShortHash(input);
}

// One bad item refuses the whole list, and so does an empty one.
bool ONIXAgendasOK(std::string_view body) {
  core::json::Value v;
  if (core::json::Parse(body, v) || !v.is_array() || v.empty()) return false;
  for (const core::json::Value& item : v) {
    if (!item.is_object()) return false;
    agenda a;
    if (core::json::Decode(item, a)) return false;
    std::size_t first = a.Name.find_first_not_of(" \t\r\n");
    if (a.Id == 0 || first == std::string::npos) return false;
  }
  return true;
}

}  // namespace korvel::protocol
