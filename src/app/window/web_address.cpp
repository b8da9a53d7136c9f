#include "app/window/web_address.h"

#include <cctype>

namespace korvel::app {
namespace {

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Percent escapes must be whole ("%" and two hex digits).
bool ValidEscapes(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Characters a host may hold unescaped (Go's shouldEscape in host mode).
bool HostChar(char c) {
  if (static_cast<unsigned char>(c) >= 0x80) return true;  // non-ASCII passes as is
  if (IsAlnum(c)) return true;
  switch (c) {
    case '-': case '_': case '.': case '~': case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>':
    case '"': case '%':
      return true;
  }
  return false;
}

bool UserChar(char c) {
  if (static_cast<unsigned char>(c) >= 0x80 || IsAlnum(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'': case '(':
    case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
      return true;
  }
  return false;
}

bool ValidHost(const std::string& host) {
  std::string port;
  if (!host.empty() && host[0] == '[') {
    auto close = host.rfind(']');
    if (close == std::string::npos) return false;
    port = host.substr(close + 1);
    if (!port.empty() && port[0] != ':') return false;
  } else {
    auto colon = host.rfind(':');
    if (colon != std::string::npos) port = host.substr(colon);
  }
  if (!port.empty()) {
    for (size_t i = 1; i < port.size(); ++i)
      if (!std::isdigit(static_cast<unsigned char>(port[i]))) return false;
  }
  for (char c : host)
    if (!HostChar(c)) return false;
  return ValidEscapes(host);
}

}  // namespace

std::optional<WebAddress> ParseWebAddress(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  WebAddress a;
  std::string rest = text;
  if (auto hash = rest.find('#'); hash != std::string::npos) {
    a.fragment = rest.substr(hash + 1);
    a.hasFragment = true;
    rest.resize(hash);
    if (!ValidEscapes(a.fragment)) return std::nullopt;
  }
  // The scheme: a letter, then letters, digits, "+", "-", "."; up to ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    if ((std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') && i > 0) continue;
    if (c == ':') {
      if (i == 0) return std::nullopt;  // missing protocol scheme
      a.scheme = rest.substr(0, i);
      for (char& s : a.scheme) s = static_cast<char>(std::tolower(static_cast<unsigned char>(s)));
      rest = rest.substr(i + 1);
    }
    break;
  }
  if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    a.forceQuery = true;
    rest.pop_back();
  } else if (auto q = rest.find('?'); q != std::string::npos) {
    a.query = rest.substr(q + 1);
    rest.resize(q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (!a.scheme.empty()) {
      a.opaque = rest;
      return a;
    }
    // A colon in the first segment would read as a scheme.
    auto colon = rest.find(':');
    auto slash = rest.find('/');
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) return std::nullopt;
  }
  if (rest.rfind("//", 0) == 0 && (!a.scheme.empty() || rest.rfind("///", 0) != 0)) {
    std::string authority = rest.substr(2);
    rest.clear();
    if (auto slash = authority.find('/'); slash != std::string::npos) {
      rest = authority.substr(slash);
      authority.resize(slash);
    }
    if (auto at = authority.rfind('@'); at != std::string::npos) {
      a.user = authority.substr(0, at);
      a.hasUser = true;
      for (char c : a.user)
        if (!UserChar(c)) return std::nullopt;
      authority = authority.substr(at + 1);
    }
    if (!ValidHost(authority)) return std::nullopt;
    a.host = authority;
  }
  if (!ValidEscapes(rest)) return std::nullopt;
  a.path = rest;
  return a;
}

std::string WebAddress::Text() const {
  std::string s;
  if (!scheme.empty()) s += scheme + ":";
  if (!opaque.empty()) {
    s += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || hasUser) {
      if (!host.empty() || !path.empty() || hasUser) s += "//";
      if (hasUser) s += user + "@";
      s += host;
    }
    if (!path.empty() && path[0] != '/' && !host.empty()) s += "/";
    s += path;
  }
  if (forceQuery || !query.empty()) s += "?" + query;
  if (hasFragment) s += "#" + fragment;
  return s;
}

}  // namespace korvel::app
