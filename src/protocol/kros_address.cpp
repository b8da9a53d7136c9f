#include "protocol/kros_address.h"

#include "core/ascii.h"
#include "korvel/build_settings.h"

namespace korvel::protocol {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; in a query component "+" is a blank.
bool unescape(std::string_view s, bool query, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return false;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && query) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return true;
}

bool digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool hostChar(char c) {
  if (static_cast<unsigned char>(c) >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:[]").find(c) != std::string_view::npos;
}

bool parseHost(std::string_view host, URLParts& out) {
  for (char c : host)
    if (!hostChar(c)) return false;
  out.host = std::string(host);
  std::string_view name = host, port;
  if (!host.empty() && host[0] == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(1, close - 1);
    std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
    }
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
  }
  if (!digits(port)) return false;
  out.hostname = std::string(name);
  out.port = std::string(port);
  return true;
}

bool schemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

bool equalFold(std::string_view a, std::string_view b) { return core::EqualFoldASCII(a, b); }

std::string_view trimmed(std::string_view s) { return core::TrimSpaceASCII(s); }

}  // namespace

bool parseURL(std::string_view text, URLParts& out) {
  out = URLParts{};
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  std::string_view rest = text.substr(0, text.find('#'));
  // The scheme: a letter, then letters, digits, "+", "-" or "." up to ":".
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == ':') {
      if (i == 0) return false;
      out.scheme = core::LowerASCII(std::string(rest.substr(0, i)));
      rest = rest.substr(i + 1);
      break;
    }
    if (!schemeChar(c, i == 0)) break;
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    out.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.empty() && rest[0] != '/') {
    if (!out.scheme.empty()) return true;  // an opaque URL ("mailto:x"): no host, no path
    auto slash = rest.find('/');
    if (rest.substr(0, slash).find(':') != std::string_view::npos) return false;
  }
  if (rest.substr(0, 2) == "//" && (!out.scheme.empty() || rest.substr(0, 3) != "///")) {
    rest = rest.substr(2);
    auto end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    out.authority = true;
    if (!parseHost(authority, out)) return false;
  }
  return unescape(rest, false, out.path);
}

bool queryValue(std::string_view rawQuery, std::string_view key, std::string& out) {
  std::size_t pos = 0;
  while (pos <= rawQuery.size()) {
    std::size_t amp = rawQuery.find('&', pos);
    std::string_view part = rawQuery.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    pos = amp == std::string_view::npos ? rawQuery.size() + 1 : amp + 1;
    // A part with ";" is not a pair, as the web's query parsers now read it.
    if (part.empty() || part.find(';') != std::string_view::npos) continue;
    auto eq = part.find('=');
    std::string k, v;
    if (!unescape(part.substr(0, eq), true, k)) continue;
    if (!unescape(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1), true, v)) continue;
    if (k == key) {
      out = std::move(v);
      return true;
    }
  }
  return false;
}

std::string_view KROSHost() { return build::kKROSHost; }

bool loginRedirect(std::string_view address, URLParts& redirect) {
  URLParts page;
  if (!parseURL(trimmed(address), page) || page.scheme != "https" || !equalFold(page.hostname, KROSHost()))
    return false;
  std::string_view path = page.path;
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (!equalFold(path, "/Account/Login")) return false;
  std::string returnURL;
  URLParts back;
  if (!queryValue(page.rawQuery, "ReturnUrl", returnURL) || !parseURL(returnURL, back) || !back.host.empty() ||
      !equalFold(back.path, "/connect/authorize/callback"))
    return false;
  std::string client, uri;
  if (!queryValue(back.rawQuery, "client_id", client) || client != "Kros.Desktop") return false;
  URLParts to;
  if (!queryValue(back.rawQuery, "redirect_uri", uri) || !parseURL(uri, to) || to.scheme != "http" ||
      (to.hostname != "localhost" && to.hostname != "127.0.0.1") || to.port.empty())
    return false;
  redirect = std::move(to);
  return true;
}

bool backInProgram(std::string_view address, const URLParts& redirect) {
  URLParts u;
  std::string code;
  return parseURL(trimmed(address), u) && u.scheme == "http" && u.host == redirect.host &&
         equalFold(u.path, redirect.path) && queryValue(u.rawQuery, "code", code) && !code.empty();
}

bool krosOtherPage(std::string_view address) {
  URLParts u;
  return parseURL(trimmed(address), u) && equalFold(u.hostname, KROSHost()) &&
         core::LowerASCII(u.path).find("/connect/") == std::string::npos;
}

bool krosAddressBar(std::string_view text) {
  std::string want = core::LowerASCII(std::string(KROSHost())) + "/account/login";
  return core::LowerASCII(std::string(text)).rfind(want, 0) == 0;
}

}  // namespace korvel::protocol
