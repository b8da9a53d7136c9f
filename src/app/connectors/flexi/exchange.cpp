/*
 * Carries out one Flexi request from checked input to a classified answer. flexiDo checks the path
 * and body size, splits the server address, builds the credentials and hands the request to
 * flexiPinnedExchange for local hosts or to flexiSystemExchange for others. A redirect is followed
 * once at most, and only when followable accepts it. The stage the transport reports then decides
 * the error: failures that leave a write in doubt wrap errOutcomeUnknown, so callers can tell them
 * from requests that were never sent.
 */
#include "app/connectors/flexi/exchange.h"

#include <algorithm>

#include "app/connectors/flexi/transport.h"
#include "core/base64.h"
#include "core/format.h"
#include "core/wipe.h"
#include "protocol/flexi/rules.h"

namespace korvel::app {

const core::Error errOutcomeUnknown = core::Error::New("outcome_unknown");

namespace {

// Set as a deadline once per flexiDo call, so a followed redirect shares the same 120 seconds.
constexpr auto kExchangeLimit = std::chrono::seconds(120);

bool digits(std::string_view s) {
  // Five digits at most keeps std::stoi from overflowing; "70000" gets past this line and fails
  // the range check below.
  if (s.empty() || s.size() > 5) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return std::stoi(std::string(s)) <= 65535;
}

// The scheme, host and port of a server address; false when it is none.
bool splitServer(std::string_view server, flexiRequest& r) {
  std::size_t sep = server.find("://");
  if (sep == std::string_view::npos) return false;
  r.scheme = std::string(server.substr(0, sep));
  std::string_view authority = server.substr(sep + 3);
  // Only scheme, host and port may be given: a path, query, user part or fragment makes the
  // address invalid. followable relies on this when it appends "/" to the server.
  if (authority.empty() || authority.find_first_of("/?#@") != std::string_view::npos) return false;
  std::string_view port;
  bool hasPort = false;
  // An IPv6 host stands in brackets because it has colons of its own: "[fe80::1]:5434" gives host
  // "fe80::1" and port "5434". url() puts the brackets back.
  if (authority[0] == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    r.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return false;
    hasPort = !after.empty();
    if (hasPort) port = after.substr(1);
  } else {
    std::size_t colon = authority.find(':');
    r.host = std::string(authority.substr(0, colon));
    hasPort = colon != std::string_view::npos;
    if (hasPort) port = authority.substr(colon + 1);
  }
  // "host:" has a port part that is empty, and digits refuses it; "host" has none, and r.port
  // stays "" for the scheme's default.
  if (hasPort && !digits(port)) return false;
  r.port = std::string(port);
  return !r.host.empty() && (r.scheme == "https" || r.scheme == "http");
}

// The path with query as it goes on the request line: bytes that may not
// stand there raw (spaces, quotes, non-ASCII, ...) percent-escaped, the
// escapes already there kept.
bool requestTarget(std::string_view path, std::string& out) {
  static const char* hex = "0123456789ABCDEF";
  out.clear();
  if (path.empty() || path[0] != '/') return false;
  for (char ch : path) {
    unsigned char c = static_cast<unsigned char>(ch);
    // A CR or LF let through here could end the request line early and start a header of its own.
    // A fragment is not part of a request target.
    if (c < 0x20 || c == 0x7F || c == '#') return false;
    // "%" counts as raw, which keeps existing escapes: "%20" stays "%20", while a space becomes
    // "%20" and the two UTF-8 bytes C4 8D become "%C4%8D".
    bool raw = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("-._~!$&'()*+,;=:@/?%").find(static_cast<char>(c)) != std::string_view::npos;
    if (raw) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return true;
}

// The extension of a path's last segment: from its last ".", "" without one.
std::string extension(std::string_view path) {
  // The query goes first, as it may hold dots and slashes: "/c/x/a.json?f=b.c" gives ".json".
  path = path.substr(0, path.find('?'));
  std::string_view last = path.substr(path.rfind('/') + 1);
  std::size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? "" : std::string(last.substr(dot));
}

bool hasScheme(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  for (char c : s) {
    if (c == ':') return true;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
          c == '.'))
      return false;
  }
  return false;
}

// The path with query that a redirect leads to when the rule lets it be
// followed: a first redirect of a GET, on the same scheme, host and port,
// to a readable path of the same agenda, company and extension. "" else.
std::string followable(const std::string& server, const std::string& method, const std::string& path,
                       std::string location) {
  if (method != "GET") return "";
  location = location.substr(0, location.find('#'));
  for (char c : location)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "";
  std::string url;
  if (hasScheme(location)) {
    url = location;
  } else if (location.rfind("//", 0) == 0) {
    // The location brings its own host, so only the scheme with its colon is taken over: "https:"
    // and "//h/c/x.json".
    url = server.substr(0, server.find("://") + 1) + location;
  } else if (location.rfind("/", 0) == 0) {
    url = server + location;
  } else {
    // Relative to the request's folder: from "/c/x/a.json?limit=1", the location "b.json" leads to
    // "/c/x/b.json".
    std::string base = path.substr(0, path.find('?'));
    url = server + base.substr(0, base.rfind('/') + 1) + location;
  }
  if (url.compare(0, server.size() + 1, server + "/") != 0) return "";
  std::string next = url.substr(server.size());
  // The new path has to pass the same rule as one that was asked for directly.
  if (protocol::FlexiPathOK("GET", next)) return "";
  if (protocol::FlexiAgenda(next) != protocol::FlexiAgenda(path) ||
      protocol::flexiCompany(next) != protocol::flexiCompany(path) || extension(next) != extension(path))
    return "";
  return next;
}

std::string basicAuthorization(const std::string& user, const std::string& password) {
  std::string pair = user + ":" + password;
  std::vector<std::uint8_t> bytes(pair.begin(), pair.end());
  std::string out = "Basic " + core::Base64Encode(bytes);
  // The plain copies are wiped here; the returned header value is wiped by WipeAuth in flexiDo.
  core::Wipe(pair);
  core::Wipe(bytes);
  return out;
}

}  // namespace

// Used in error texts: it holds the target with its query, but not the authorization.
std::string flexiRequest::url() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return scheme + "://" + h + (port.empty() ? "" : ":" + port) + target;
}

core::Error flexiDo(const FlexiContext& ctx, const std::string& server, const std::string& user,
                    const std::string& password, const std::string& keptPin, const std::string& method,
                    const std::string& path, const std::string& body, FlexiAnswer& out) {
  // Emptied first, so that a failed call leaves no earlier answer behind; pinSeen alone may be set
  // on failure.
  out = FlexiAnswer{};
  if (core::Error e = protocol::FlexiPathOK(method, path)) return e;
  if (body.size() > kFlexiRequestLimit) return core::Error::New("the request is too large");
  flexiRequest req;
  if (!splitServer(server, req) || !requestTarget(path, req.target)) return core::Error::New("not a Flexi address");
  req.method = method;
  req.body = body;
  req.stop = ctx.stop;
  // The earlier limit wins: the sign-in's 30 seconds stay 30, and a context without a deadline
  // gets 120.
  req.deadline = std::min(ctx.deadline, std::chrono::steady_clock::now() + kExchangeLimit);
  bool local = protocol::FlexiLocal(req.host);
  if (local) req.keptPin = keptPin;
  req.authorization = basicAuthorization(user, password);
  // Declared after req and so destroyed before it: the credentials are wiped on each return below.
  struct WipeAuth {
    std::string& s;
    ~WipeAuth() { core::Wipe(s); }
  } wipeAuth{req.authorization};

  auto exchange = [&](const flexiRequest& r) {
    flexiResponse resp = local ? flexiPinnedExchange(r) : flexiSystemExchange(r);
    // Only the pin of a local server is passed on, as FlexiAnswer promises.
    if (!local) resp.pinSeen.clear();
    if (!resp.pinSeen.empty()) out.pinSeen = resp.pinSeen;
    return resp;
  };
  flexiResponse resp = exchange(req);
  if (resp.stage == flexiStage::done && resp.status >= 300 && resp.status <= 399) {
    // A redirect that is not followed leaves resp as it is, and its 3xx status becomes the error
    // further down.
    std::string next = followable(server, method, path, resp.location);
    std::string target;
    if (!next.empty() && requestTarget(next, target)) {
      // The same request, authentication and headers, to the new path.
      req.target = std::move(target);
      resp = exchange(req);
    }
  }

  bool put = method == "PUT";
  bool realWrite = protocol::FlexiRealWrite(method, path);
  // Built after the redirect, so it names the address that was asked last.
  std::string failure = resp.err ? core::Format("%s %s: %v", method, req.url(), resp.err) : "";
  switch (resp.stage) {
    // The request did not go out, so even a write is known not to have happened.
    case flexiStage::notSent:
      return core::Errorf("ABRA Flexi is not reachable: %s", failure);
    case flexiStage::noAnswer:
      // The request may have arrived and been carried out, so a write must not be reported as
      // simply failed: repeating it could write twice.
      if (realWrite) return core::Errorf("%w: no answer from ABRA Flexi (%s)", errOutcomeUnknown, failure);
      return core::Errorf("ABRA Flexi is not reachable: %s", failure);
    case flexiStage::brokeOff:
      if (put) return core::Errorf("%w: the answer broke off (%s)", errOutcomeUnknown, failure);
      return core::Errorf("the answer broke off: %s", failure);
    case flexiStage::tooLarge:
      if (put) return core::Errorf("%w: the answer is larger than 16 MiB", errOutcomeUnknown);
      return core::Error::New("the answer is larger than 16 MiB: ask for fewer records or columns");
    case flexiStage::done:
      break;
  }
  // Also reached by a second redirect, since the first is the only one followed.
  if (resp.status >= 300 && resp.status <= 399)
    return core::Errorf("ABRA Flexi redirected the request (%d): check the server's address", resp.status);
  out.status = resp.status;
  out.contentType = std::move(resp.contentType);
  out.body = std::move(resp.body);
  return {};
}

}  // namespace korvel::app
