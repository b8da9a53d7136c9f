/*
 * Sends one HTTP request with the API token to the ONIX API through WinHTTP and turns the outcome
 * into an answer or a short error text. onixDo refuses a bad path, an oversized body or a
 * plain-http address outside the local network before exchange opens any connection. exchange
 * records in an Exchange how far the request got, and onixDo reads from it whether a write may
 * have taken effect although no usable answer came. One deadline spans the steps, and the time
 * left is worked out again before each read. Any body handed back first passes repeats, which
 * looks for the token in it.
 */
#include "app/connectors/onix/onix_exchange.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "core/format.h"
#include "core/log.h"
#include "core/utf.h"
#include "core/wipe.h"
#include "protocol/onix_rules.h"
#include "win32/base/callback.h"
#include "win32/base/error.h"

namespace korvel::app {

namespace {

// Kept as one object so that netWhy can recognise it with core::Is and report a timeout.
const core::Error errDeadline = core::Error::New("context deadline exceeded");

// The body that stands in for an answer that repeated the token (57 bytes).
constexpr char kWithheld[] = "{\"Message\":\"the answer repeated the API token: withheld\"}";

struct InternetCloser {
  void operator()(HINTERNET h) const {
    if (h) ::WinHttpCloseHandle(h);
  }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// The time left until deadline in milliseconds, or the deadline's error.
core::Error timeLeft(ONIXDeadline deadline, int& ms) {
  // The cast drops fractions, so 0.9 ms left counts as none. A zero must not get through, because
  // WinHttpSetTimeouts takes 0 as no time limit at all.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return errDeadline;
  // Capped at the largest int, as the WinHTTP timeouts are ints and a far deadline would not fit.
  ms = static_cast<int>(std::min<std::int64_t>(left.count(), 0x7fffffff));
  return {};
}

// The request's address as WinHTTP gets it: bytes beyond ASCII and control
// characters percent-encoded (the service's query may hold any text), the
// rest as it is; WinHTTP is told to escape nothing more.
std::string requestAddress(const std::string& url) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : url) {
    // A space becomes %20 and the UTF-8 bytes C3 A9 become %C3%A9. A percent sign passes
    // unchanged, so escapes already in the address are not encoded twice.
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Asks twice: the first call has no buffer and fails with the size needed, the second fetches the
// text. A missing header fails with another error and gives "". Sizes are in bytes: for "1234" the
// first call reports 10 with the terminator and the second 8 without it, hence the resize to 4
// characters.
std::wstring headerText(HINTERNET req, DWORD what, const wchar_t* name = WINHTTP_HEADER_NAME_BY_INDEX) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(req, what, name, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return L"";
  std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(req, what, name, buf.data(), &size, WINHTTP_NO_HEADER_INDEX)) return L"";
  buf.resize(size / sizeof(wchar_t));
  return buf;
}

// "Retry-After" as a whole number of seconds, trimmed; "" for a date or any
// other form (a sign too: a wait is never negative).
std::string retryAfterSeconds(const std::wstring& value) {
  std::string v = core::Narrow(value);
  auto first = v.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  auto last = v.find_last_not_of(" \t");
  v = v.substr(first, last - first + 1);
  if (!std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) return "";
  // Leading zeros go before the length is compared, so 0120 becomes 120 and a long run of zeros is
  // not mistaken for a large number. Two numbers of 19 digits compare as text just as they do by
  // value.
  std::size_t nonZero = v.find_first_not_of('0');
  if (nonZero == std::string::npos) return "0";
  v = v.substr(nonZero);
  // Within a signed 64-bit number, as the service reads it.
  if (v.size() > 19 || (v.size() == 19 && v > "9223372036854775807")) return "";
  return v;
}

// Told by WinHTTP just before the request's bytes go out: from then on a
// write may have reached the server.
void CALLBACK statusCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  win32::Contained("onix api: status callback", [&] {
    if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST && context)
      reinterpret_cast<std::atomic<bool>*>(context)->store(true);
  });
}

// A token or database that would break out of its header line.
bool headerSafe(const std::string& s) {
  // Only printable ASCII passes. A CR or LF would end the header line and let the rest of the
  // value start another header.
  return std::all_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F;
  });
}

// What exchange found out, read by onixDo in the order failed, readFailed, tooLarge, then status.
// status and body are filled only once the whole body has arrived, so a partial body never leaves
// exchange.
struct Exchange {
  bool sent = false;           // request bytes may have gone out
  core::Error failed;          // no answer came
  core::Error readFailed;      // the answer's body broke off
  bool tooLarge = false;
  int status = 0;
  std::vector<std::uint8_t> body;
  std::wstring retryAfter;
};

// Reads the thread's last error, so it must be called directly after the failed call, before
// another API call can overwrite it.
core::Error winhttp(const char* call) { return win32::LastError(call); }

// The exchange itself; fills x. A returned error is one of building the
// request (nothing sent).
core::Error exchange(ONIXDeadline deadline, const std::string& url, const std::string& database,
                     const std::string& token, const std::string& method, const std::vector<std::uint8_t>& body,
                     Exchange& x) {
  int ms = 0;
  // A deadline already past is reported as a failed exchange with sent still false, so even a
  // write is known not to have gone out.
  if (core::Error e = timeLeft(deadline, ms)) {
    x.failed = e;
    return {};
  }
  // No proxy is used, so the connection goes straight to the address's host. The three handles are
  // closed in reverse order of their declaration: request, connection, session.
  Internet session(::WinHttpOpen(L"Korvel", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return winhttp("WinHttpOpen");
  std::wstring wide = core::Widen(requestAddress(url));
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  // A length of -1 with a null pointer asks WinHttpCrackUrl for pointers into wide instead of
  // copies. They are not null-terminated, so the strings below are built with the lengths.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide.c_str(), 0, 0, &parts)) return winhttp("WinHttpCrackUrl");
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // An IPv6 literal loses its brackets for the connect: [::1] becomes ::1.
  if (!host.empty() && host.front() == L'[' && host.back() == L']') host = host.substr(1, host.size() - 2);
  ::WinHttpSetTimeouts(session.get(), ms, ms, ms, ms);
  Internet connect(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connect) return winhttp("WinHttpConnect");
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
  // This flag alone turns on TLS; the scheme is not handed to WinHTTP in any other way.
  if (parts.nScheme == INTERNET_SCHEME_HTTPS) flags |= WINHTTP_FLAG_SECURE;
  std::wstring verb = core::Widen(method);
  Internet req(::WinHttpOpenRequest(connect.get(), verb.c_str(), object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!req) return winhttp("WinHttpOpenRequest");
  // A 3xx answer comes back as it is; every request has its own connection;
  // no cookies, and never the Windows user's own credentials.
  DWORD off = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE | WINHTTP_DISABLE_COOKIES;
  // A failure here ends the exchange, because WinHTTP follows redirects by default and could then
  // go to a host that onixPlainHTTPAllowed never checked.
  if (!::WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof(off)))
    return winhttp("WinHttpSetOption");
  DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  ::WinHttpSetOption(req.get(), WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof(logon));
  if (!headerSafe(token)) return core::Error::New("the kept API token cannot be sent in an HTTP header");
  if (!headerSafe(database)) return core::Error::New("the kept database name cannot be sent in an HTTP header");
  std::wstring headers = L"Authorization: Bearer " + core::Widen(token) + L"\r\nDatabasePath: " +
                         core::Widen(database) + L"\r\nAccept: application/json\r\n";
  if (!body.empty()) headers += L"Content-Type: application/json; charset=utf-8\r\n";
  // The status callback gets this flag's address through the context argument of
  // WinHttpSendRequest, so the flag has to outlive the send.
  std::atomic<bool> sending{false};
  if (::WinHttpSetStatusCallback(req.get(), statusCallback, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0) ==
      WINHTTP_INVALID_STATUS_CALLBACK) {
    core::Wipe(headers);
    return winhttp("WinHttpSetStatusCallback");
  }
  ::WinHttpSetTimeouts(req.get(), ms, ms, ms, ms);
  // The wait for the answer's head has a limit of its own (none by default
  // under Wine).
  DWORD headWait = static_cast<DWORD>(ms);
  ::WinHttpSetOption(req.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headWait, sizeof(headWait));
  DWORD size = static_cast<DWORD>(body.size());
  BOOL ok = ::WinHttpSendRequest(req.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                                 body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<std::uint8_t*>(body.data()), size,
                                 size, reinterpret_cast<DWORD_PTR>(&sending));
  // Saved before the wipe, which could change the last error. The headers hold the token and are
  // wiped whether or not the send worked.
  DWORD sendErr = ok ? 0 : ::GetLastError();
  core::Wipe(headers);
  if (!ok) {
    // A send that failed while connecting leaves the flag false. Once WinHTTP had begun to send,
    // it is true and the server may have seen the request.
    x.sent = sending.load();
    x.failed = win32::WinError("WinHttpSendRequest", sendErr);
    return {};
  }
  x.sent = true;
  if (!::WinHttpReceiveResponse(req.get(), nullptr)) {
    x.failed = winhttp("WinHttpReceiveResponse");
    return {};
  }
  DWORD status = 0, statusSize = sizeof(status);
  if (!::WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize, WINHTTP_NO_HEADER_INDEX)) {
    x.failed = winhttp("WinHttpQueryHeaders");
    return {};
  }
  std::wstring length = headerText(req.get(), WINHTTP_QUERY_CONTENT_LENGTH);
  if (status == 503) x.retryAfter = headerText(req.get(), WINHTTP_QUERY_CUSTOM, L"Retry-After");
  std::vector<std::uint8_t> got;
  std::string announced = core::Narrow(length);
  // At most 18 digits count as a known length, so std::stoll cannot overflow. A chunked answer
  // announces none and skips the length check after the loop.
  bool known = !announced.empty() && announced.size() < 19 && announced.find_first_not_of("0123456789") == std::string::npos;
  // Memory is reserved ahead only within the answer limit, so a huge announced length does not
  // cause a huge allocation.
  if (known && std::stoll(announced) <= static_cast<long long>(kONIXAnswerLimit)) got.reserve(std::stoll(announced));
  std::vector<std::uint8_t> buf(256 << 10);
  for (;;) {
    // The timeouts apply to each read anew, so without this check a server sending a few bytes at
    // a time could hold the call far past the deadline.
    if (core::Error e = timeLeft(deadline, ms)) {
      x.readFailed = e;
      return {};
    }
    ::WinHttpSetTimeouts(req.get(), ms, ms, ms, ms);
    DWORD n = 0;
    if (!::WinHttpReadData(req.get(), buf.data(), static_cast<DWORD>(buf.size()), &n)) {
      x.readFailed = winhttp("WinHttpReadData");
      return {};
    }
    if (n == 0) break;
    // Checked before the append, so got never grows beyond the limit, whatever length was
    // announced.
    if (got.size() + n > kONIXAnswerLimit) {
      x.tooLarge = true;
      return {};
    }
    got.insert(got.end(), buf.begin(), buf.begin() + n);
  }
  // A body shorter than its announced length broke off, even when the
  // connection's end read as the body's end.
  if (known && std::stoll(announced) != static_cast<long long>(got.size())) {
    x.readFailed =
        core::Error::New(core::Format("the answer announced %s bytes and ended after %d", announced, got.size()));
    return {};
  }
  x.status = static_cast<int>(status);
  x.body = std::move(got);
  return {};
}

}  // namespace

// Reduces an error to a few words for the caller; onixDo logs the full error. Codes are compared
// first within each case, and the text search catches errors that carry no such code. Anything
// unmatched, such as a body shorter than announced, ends as "connection failed".
std::string netWhy(const core::Error& err) {
  std::int64_t code = err.Code();
  if (core::Is(err, errDeadline) || code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT) return "timed out";
  const std::string& text = err.Message();
  if (code == ERROR_WINHTTP_CANNOT_CONNECT || code == WSAECONNREFUSED || text.find("refused") != std::string::npos)
    return "connection refused";
  if (code == ERROR_WINHTTP_NAME_NOT_RESOLVED || code == WSAHOST_NOT_FOUND || code == WSANO_DATA ||
      text.find("no such host") != std::string::npos)
    return "unknown server name";
  return "connection failed";
}

// Searches the raw bytes first, then each quoted string with its escapes undone. The token ab/c
// written as ab\/c escapes the first search but not the second. An empty token returns false at
// once, since an empty text is found in every body.
bool repeats(std::string_view body, std::string_view token) {
  if (token.empty()) return false;
  if (body.find(token) != std::string_view::npos) return true;
  // Every JSON string of the body with its escapes decoded. Outside valid
  // JSON this looks at more than strings, which can only withhold more.
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '"') continue;
    std::string s;
    std::size_t j = i + 1;
    for (; j < body.size() && body[j] != '"'; ++j) {
      char c = body[j];
      if (c != '\\') {
        s += c;
        continue;
      }
      // A backslash as the body's last byte ends the string here; what was decoded so far is still
      // searched.
      if (++j >= body.size()) break;
      switch (body[j]) {
        case 'b': s += '\b'; break;
        case 'f': s += '\f'; break;
        case 'n': s += '\n'; break;
        case 'r': s += '\r'; break;
        case 't': s += '\t'; break;
        case 'u': {
          // Reads four hex digits at the given position; false when the body ends first or a
          // character is no hex digit, and out is then not to be used.
          auto hex4 = [&](std::size_t at, std::uint32_t& out) {
            if (at + 4 > body.size()) return false;
            out = 0;
            for (std::size_t k = at; k < at + 4; ++k) {
              char h = body[k];
              int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
              if (d < 0) return false;
              out = out * 16 + static_cast<std::uint32_t>(d);
            }
            return true;
          };
          std::uint32_t u = 0;
          // This leaves only the switch, with j still on the u, so the characters after it are
          // taken as plain text.
          if (!hex4(j + 1, u)) break;
          j += 4;
          // A high surrogate followed by a low one makes a single character: D83D and DE00 give
          // 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra 6 skips the second escape, so j again
          // rests on its last digit.
          if (u >= 0xD800 && u < 0xDC00 && j + 2 < body.size() && body[j + 1] == '\\' && body[j + 2] == 'u') {
            std::uint32_t low = 0;
            if (hex4(j + 3, low) && low >= 0xDC00 && low < 0xE000) {
              u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
              j += 6;
            }
          }
          // Half a surrogate pair is no character of its own and becomes the replacement
          // character.
          if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
          core::AppendRune(s, static_cast<char32_t>(u));
          break;
        }
        default: s += body[j]; break;  // \" \\ \/ and anything else as it is
      }
    }
    if (s.find(token) != std::string::npos) return true;
    // j is at the closing quote, and the loop's ++i steps past it; otherwise that quote would be
    // read as the start of another string.
    i = j;
  }
  return false;
}

// Each outcome leaves through finish. Unknown is set only for a method other than GET whose
// request may have reached the server, so the caller must not take such an error to mean that
// nothing was changed.
win32::ONIXAnswer onixDo(ONIXDeadline deadline, const std::string& base, const std::string& database,
                         const std::string& token, const std::string& method, const std::string& path,
                         const std::vector<std::uint8_t>& body) {
  win32::ONIXAnswer a;
  a.Database = database;
  a.Conn = protocol::ONIXConn(base, database);
  auto finish = [&]() -> win32::ONIXAnswer {
    // Only the body is replaced; Code and Err stay as set. The -1 leaves out the literal's
    // terminating zero.
    if (a.Body && repeats(std::string_view(reinterpret_cast<const char*>(a.Body->data()), a.Body->size()), token))
      a.Body = std::vector<std::uint8_t>(kWithheld, kWithheld + sizeof(kWithheld) - 1);
    return a;
  };
  if (core::Error e = protocol::ONIXAPIPathOK(method, path)) {
    a.Err = e.Message();
    return finish();
  }
  if (body.size() > kONIXRequestLimit) {
    a.Err = "the request is larger than 8 MiB";
    return finish();
  }
  // The caller's deadline can only be shortened here. It is fixed before the address check, so the
  // time a name lookup takes counts against it.
  deadline = std::min(deadline, std::chrono::steady_clock::now() + kONIXClientLimit);
  bool get = method == "GET";
  if (core::Error e = onixPlainHTTPAllowed(base)) {
    if (core::Is(e, errONIXPlainHTTP)) a.Err = e.Message();
    else a.Err = "the ONIX API is not reachable (" + netWhy(e) + ")";
    core::Logf("onix api: %s: %v", method, e);
    return finish();
  }
  Exchange x;
  // An error returned here comes from building the request, so Unknown stays unset even for a
  // write.
  if (core::Error e = exchange(deadline, base + path, database, token, method, body, x)) {
    a.Err = e.Message();
    return finish();
  }
  if (x.failed) {
    core::Logf("onix api: %s: %v", method, x.failed);
    // A GET changes nothing by being repeated, so it counts as unreachable even when it was sent.
    if (get || !x.sent) {
      a.Err = "the ONIX API is not reachable (" + netWhy(x.failed) + ")";
    } else {
      a.Err = "no answer from the ONIX API (" + netWhy(x.failed) + ")";
      a.Unknown = true;
    }
    return finish();
  }
  if (x.readFailed) {
    core::Logf("onix api: %s answer: %v", method, x.readFailed);
    a.Err = "the ONIX API's answer broke off (" + netWhy(x.readFailed) + ")";
    // The server had already answered with a status, so a write may well have been carried out
    // although its result is lost.
    a.Unknown = !get;
    return finish();
  }
  if (x.tooLarge) {
    a.Err = "the ONIX API's answer is larger than 32 MiB: ask for fewer records ($select, pageSize)";
    a.Unknown = !get;
    return finish();
  }
  a.Code = x.status;
  a.Body = std::move(x.body);
  if (x.status == 503) {
    std::string seconds = retryAfterSeconds(x.retryAfter);
    // Err is set here beside a Code and a Body, so a filled Err does not mean that no answer came.
    // A header of 120 gives "retry-after 120"; a date leaves Err empty.
    if (!seconds.empty()) a.Err = "retry-after " + seconds;
  }
  return finish();
}

}  // namespace korvel::app
