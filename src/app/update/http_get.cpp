/*
 * Fetches one address with synchronous WinHTTP calls and follows redirects by hand, so that every
 * hop passes redirectTarget before it is requested. httpGet opens one session, then makes a new
 * connection and request per hop until an answer is no redirect. timeLeft is asked before each hop
 * and each body read; it turns the shared deadline into WinHTTP timeouts and is where a stop
 * request is noticed. A body is passed to the sink piece by piece and is never held whole.
 */
#include "app/update/http_get.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/window/web_address.h"
#include "core/format.h"
#include "core/utf.h"
#include "win32/base/error.h"

namespace korvel::app {

const core::Error errRedirect = core::Error::New("update: redirect to another host");

namespace {

// Redirects followed at most, as browsers and Go's client do.
constexpr int kMaxRedirects = 10;

struct InternetCloser {
  void operator()(HINTERNET h) const {
    if (h) ::WinHttpCloseHandle(h);
  }
};
using Internet = std::unique_ptr<void, InternetCloser>;

core::Error httpError(const char* what, DWORD code) { return win32::WinError(what, code); }

// Asks twice: the first call, without a buffer, only yields the size in bytes. A missing header
// and a failed read both come back as "".
std::string queryText(HINTERNET req, DWORD what) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(req, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return "";
  // The size is in bytes and the buffer in wide characters, hence the division; the extra element
  // is spare room.
  std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1);
  if (!::WinHttpQueryHeaders(req, what, WINHTTP_HEADER_NAME_BY_INDEX, buf.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return "";
  // After success size no longer counts the terminating NUL, so the string ends with the header's
  // last character.
  return core::Narrow(std::wstring(buf.data(), size / sizeof(wchar_t)));
}

core::Error timeLeft(const HttpLimits& limits, int& ms) {
  if (limits.stop.stop_requested()) return core::Error::New("context canceled");
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline - std::chrono::steady_clock::now());
  // Less than a full millisecond rounds down to 0 and counts as expired; passed on, a 0 would mean
  // no timeout at all to WinHTTP.
  if (left.count() <= 0) return core::Error::New("context deadline exceeded");
  // The cap keeps a deadline more than about 24 days away from overflowing int.
  ms = static_cast<int>(std::min<std::int64_t>(left.count(), 0x7fffffff));
  return {};
}

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// The path with its "." and ".." segments resolved, as a browser does.
std::string removeDots(const std::string& path) {
  std::vector<std::string> out;
  // Starts behind the leading slash, so the path must begin with one.
  size_t i = 1;
  bool trailing = false;
  // The bound includes path.size() so that a closing slash yields a last empty segment and
  // survives: /a/ stays /a/.
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    std::string seg = path.substr(i, slash == std::string::npos ? std::string::npos : slash - i);
    bool last = slash == std::string::npos;
    trailing = false;
    if (seg == "..") {
      // At the root there is nothing left to pop, so surplus ".." segments vanish: /../a becomes
      // /a.
      if (!out.empty()) out.pop_back();
      trailing = true;
    } else if (seg == ".") {
      trailing = true;
    } else {
      out.push_back(seg);
    }
    if (last) break;
    i = slash + 1;
  }
  std::string r;
  for (const auto& s : out) r += "/" + s;
  // A path that ends in a dot segment names a folder and keeps its slash: /a/b/.. becomes /a/,
  // while /a/b/../c becomes /a/c.
  if (trailing || r.empty()) r += "/";
  return r;
}

}  // namespace

// Fills the parts the Location leaves out from the current address, then compares the result with
// origin. Comparing with origin and not with the previous hop means a chain of redirects cannot
// drift away step by step. Text that does not parse also gives "".
std::string redirectTarget(const std::string& origin, const std::string& current, const std::string& location) {
  auto base = ParseWebAddress(origin);
  auto cur = ParseWebAddress(current);
  auto loc = ParseWebAddress(location);
  if (!base || !cur || !loc || base->host.empty()) return "";
  WebAddress next = *loc;
  if (next.scheme.empty()) {
    next.scheme = cur->scheme;
    if (next.host.empty() && !loc->hasUser) {
      next.host = cur->host;
      if (next.path.empty()) {
        next.path = cur->path;
        // The old query is kept only when the Location has neither a path nor a query of its own.
        if (loc->query.empty() && !loc->forceQuery) next.query = cur->query;
      } else if (next.path[0] != '/') {
        auto slash = cur->path.rfind('/');
        // A relative path replaces what follows the last slash: b.exe seen from /dl/a.json becomes
        // /dl/b.exe.
        next.path = (slash == std::string::npos ? "/" : cur->path.substr(0, slash + 1)) + next.path;
      }
    }
  }
  // The scheme is compared too, so a redirect from https to http on the same host is refused, as
  // is an address that carries a user.
  if (next.scheme != base->scheme || next.host != base->host || !next.opaque.empty() || next.hasUser) return "";
  if (!next.path.empty() && next.path[0] == '/') next.path = removeDots(next.path);
  // A fragment is not part of an HTTP request, so it is dropped.
  next.hasFragment = false;
  next.fragment.clear();
  return next.Text();
}

core::Error httpGet(const std::string& url, const HttpLimits& limits, std::int64_t limit, const BodySink& sink,
                    HttpAnswer& answer) {
  Internet session(::WinHttpOpen(L"Korvel-updater", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return httpError("WinHttpOpen", ::GetLastError());
  std::string address = url;
  for (int hop = 0;; ++hop) {
    int ms = 0;
    if (core::Error e = timeLeft(limits, ms)) return e;
    std::wstring wide = core::Widen(address);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    wchar_t host[256] = {}, path[4096] = {};
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 4096;
    // A null pointer with a nonzero length makes WinHttpCrackUrl point into the input text instead
    // of copying. wide must therefore stay alive until object is built. Host and path are copied,
    // and one too long for its buffer fails the call.
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(wide.c_str(), 0, 0, &parts)) return httpError("WinHttpCrackUrl", ::GetLastError());
    std::wstring object = std::wstring(path, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) object += std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (object.empty()) object = L"/";
    ::WinHttpSetTimeouts(session.get(), ms, ms, ms, ms);
    Internet connect(::WinHttpConnect(session.get(), host, parts.nPort, 0));
    if (!connect) return httpError("WinHttpConnect", ::GetLastError());
    DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    Internet req(::WinHttpOpenRequest(connect.get(), L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!req) return httpError("WinHttpOpenRequest", ::GetLastError());
    // Must be set before the request is sent; otherwise WinHTTP would follow a redirect itself and
    // redirectTarget would never see it.
    DWORD off = WINHTTP_DISABLE_REDIRECTS;
    ::WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof(off));
    if (!::WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
      return httpError("WinHttpSendRequest", ::GetLastError());
    if (!::WinHttpReceiveResponse(req.get(), nullptr)) return httpError("WinHttpReceiveResponse", ::GetLastError());
    DWORD status = 0, size = sizeof(status);
    if (!::WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return httpError("WinHttpQueryHeaders", ::GetLastError());
    // Filled in for every hop, so after a refused redirect the answer holds that redirect's
    // status.
    answer.status = static_cast<int>(status);
    std::string reason = queryText(req.get(), WINHTTP_QUERY_STATUS_TEXT);
    answer.statusLine = reason.empty() ? std::to_string(status) : core::Format("%d %s", status, reason);
    if (isRedirect(answer.status)) {
      std::string location = queryText(req.get(), WINHTTP_QUERY_LOCATION);
      std::string next = location.empty() ? "" : redirectTarget(limits.origin, address, location);
      if (next.empty()) return errRedirect;
      // hop counts the redirects already followed: hops 0 to 9 may go on, and the eleventh
      // redirect ends here.
      if (hop >= kMaxRedirects) return core::Error::New("stopped after 10 redirects");
      address = next;
      continue;
    }
    // Not an error for this function: the caller has to look at answer.status.
    if (answer.status != 200) return {};
    std::int64_t got = 0;
    std::vector<char> buf(64 << 10);
    while (got < limit) {
      if (core::Error e = timeLeft(limits, ms)) return e;
      ::WinHttpSetTimeouts(req.get(), ms, ms, ms, ms);
      // The last read asks only for the rest: with a limit of 100000 and 65536 bytes received,
      // want is 34464.
      DWORD want = static_cast<DWORD>(std::min<std::int64_t>(static_cast<std::int64_t>(buf.size()), limit - got));
      DWORD n = 0;
      if (!::WinHttpReadData(req.get(), buf.data(), want, &n)) return httpError("WinHttpReadData", ::GetLastError());
      // A successful read of zero bytes is the end of the body.
      if (n == 0) break;
      got += n;
      if (sink) {
        if (core::Error e = sink(buf.data(), n)) return e;
      }
    }
    return {};
  }
}

}  // namespace korvel::app
