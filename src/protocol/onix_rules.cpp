#include "protocol/onix_rules.h"

#include <array>
#include <vector>

namespace korvel::protocol {

namespace {

const std::array kReadCollections = {"documents",  "partners",   "enclosures", "internalaccounting",
                                     "pricinglists", "stockitembatchproperties", "stockitemgroups",
                                     "stockitems", "stocks"};

bool alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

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
      if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return false;
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return true;
}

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
  std::string_view path = text.substr(0, q);
  std::string_view query = hasQuery ? text.substr(q + 1) : std::string_view();
  if (path.empty() || path[0] == '/') return notPath();
  for (char c : text)
    if (c == '\\' || c == '#' || c == '\0' || c == '\r' || c == '\n' || c == '\t' || c == ' ') return notPath();
  std::vector<std::string_view> segments = split(path, '/');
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
      if (!unescape(part.substr(0, eq), key)) return core::Error::New("the query is not valid");
      if (eq != std::string_view::npos && !unescape(part.substr(eq + 1), value))
        return core::Error::New("the query is not valid");
      pairs.emplace_back(std::move(key), std::move(value));
    }
    for (const auto& [key, value] : pairs)
      if (!fieldName(key)) return core::Error::New("the query has a key that is no field name: " + key);
  }
  if (method == "GET") {
    std::string first = lower(segments[0]);
    for (const char* c : kReadCollections)
      if (first == c) return {};
    std::string names;
    for (const char* c : kReadCollections) names += (names.empty() ? "" : ", ") + std::string(c);
    return core::Error::New("the ONIX API reads only " + names);
  }
  if (method == "POST" || method == "PATCH") {
    if (hasQuery) return core::Error::New("a write to the ONIX API takes no query");
    std::string shape;
    for (std::string_view seg : segments) {
      bool digits = true;
      for (char c : seg) digits = digits && c >= '0' && c <= '9';
      shape += (shape.empty() ? "" : "/") + (digits ? std::string("{n}") : lower(seg));
    }
    std::vector<const char*> allowed = method == "POST" ? std::vector<const char*>{"documents/{n}", "partners"}
                                                        : std::vector<const char*>{"documents/{n}"};
    for (const char* a : allowed)
      if (shape == a) return {};
    std::string list;
    for (const char* a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
    return core::Error::New("the ONIX API is written only at " + list);
  }
  return core::Error::New("only GET, POST and PATCH reach the ONIX API");
}

bool ONIXAPIProbe(std::string_view method, std::string_view path) {
  return method == "GET" && path == "documents/types";
}

bool ONIXAPIDatabaseOK(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  if (!alnum(name[0]) && name[0] != '_') return false;
  for (char c : name.substr(1))
    if (!alnum(c) && c != '_' && c != '.' && c != '-') return false;
  return true;
}

}  // namespace korvel::protocol
