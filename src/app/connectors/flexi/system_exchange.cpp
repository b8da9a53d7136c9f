// ABRA Flexi servers outside the user's own network (the cloud): WinHTTP
// with the system's verification of the certificate against its trusted
// roots and the server's name. The system's WinHTTP proxy setting applies.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/connectors/flexi/transport.h"
#include "core/format.h"
#include "core/utf.h"
#include "core/wipe.h"
#include "win32/base/error.h"

#ifndef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
// An SDK header without the TLS 1.3 flag still compiles; whether the running system accepts the
// flag shows when the option is set.
#define WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 0x00002000
#endif

namespace korvel::app {

namespace {

// Closes WinHTTP handles on each return path. Locals go in reverse order, so the request closes
// before its connection and the connection before the session.
struct InternetCloser {
  void operator()(HINTERNET h) const {
    if (h) ::WinHttpCloseHandle(h);
  }
};
using Internet = std::unique_ptr<void, InternetCloser>;

std::string queryText(HINTERNET req, DWORD what) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(req, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  // The first call has no buffer and is meant to fail: an insufficient buffer means the header
  // exists and size holds the bytes needed. Another error, such as a missing header, gives an
  // empty text, so an answer without Location is no failure.
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return "";
  std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1);
  if (!::WinHttpQueryHeaders(req, what, WINHTTP_HEADER_NAME_BY_INDEX, buf.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return "";
  // After success size counts bytes without the closing null: 30 bytes for "application/pdf" give
  // 15 characters.
  return core::Narrow(std::wstring(buf.data(), size / sizeof(wchar_t)));
}

// A code listed here counts twice: failed() words it as a certificate problem, and beforeSending()
// takes it as proof that no request went out.
bool certificateCode(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return true;
    default:
      return false;
  }
}

// Failures that come before the request leaves: no connection, or a
// certificate that the system does not trust.
bool beforeSending(DWORD code) {
  return code == ERROR_WINHTTP_CANNOT_CONNECT || code == ERROR_WINHTTP_NAME_NOT_RESOLVED ||
         code == ERROR_WINHTTP_INVALID_URL || code == ERROR_WINHTTP_UNRECOGNIZED_SCHEME || certificateCode(code);
}

}  // namespace

flexiResponse flexiSystemExchange(const flexiRequest& req) {
  flexiResponse out;
  auto failed = [&](const char* call, DWORD code, bool sent) {
    // The flag sent only says that the send was tried; the code can still prove that nothing left.
    // WinHttpSendRequest failing with ERROR_WINHTTP_CANNOT_CONNECT gives notSent, with
    // ERROR_WINHTTP_TIMEOUT it gives noAnswer, because the server may have the request.
    out.stage = sent && !beforeSending(code) ? flexiStage::noAnswer : flexiStage::notSent;
    out.err = certificateCode(code)
                  ? core::Errorf("the server's certificate is not trusted (%v)", win32::WinError(call, code))
                  : win32::WinError(call, code);
    return out;
  };
  auto msLeft = [&]() -> int {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(req.deadline - std::chrono::steady_clock::now());
    // A deadline already passed gives 1 ms, because WinHttpSetTimeouts takes 0 as no time limit at
    // all. The upper bound keeps a distant deadline within int.
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 1, 0x7fffffff));
  };
  // A stop is noticed here and between reads of the body, not inside a WinHTTP call.
  if (req.stop.stop_requested()) {
    out.stage = flexiStage::notSent;
    out.err = core::Error::New("stopped");
    return out;
  }
  Internet session(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return failed("WinHttpOpen", ::GetLastError(), false);
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!::WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    // A system that does not know TLS 1.3 refuses the whole mask, so TLS 1.2 is tried alone; if
    // that fails too, the exchange ends before connecting.
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    if (!::WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols))
      return failed("WinHttpSetOption", ::GetLastError(), false);
  }
  int ms = msLeft();
  ::WinHttpSetTimeouts(session.get(), ms, ms, ms, ms);
  INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
  if (!req.port.empty()) port = static_cast<INTERNET_PORT>(std::stoi(req.port));
  Internet connect(::WinHttpConnect(session.get(), core::Widen(req.host).c_str(), port, 0));
  if (!connect) return failed("WinHttpConnect", ::GetLastError(), false);
  // The target is already escaped, so both escape flags tell WinHTTP to leave the path and the
  // query as they are. WINHTTP_FLAG_SECURE makes the request use TLS.
  Internet request(::WinHttpOpenRequest(connect.get(), core::Widen(req.method).c_str(), core::Widen(req.target).c_str(),
                                        nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE |
                                            WINHTTP_FLAG_ESCAPE_DISABLE_QUERY));
  if (!request) return failed("WinHttpOpenRequest", ::GetLastError(), false);
  // With redirects off the caller gets the 3xx status and the Location text and decides itself.
  DWORD off = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE | WINHTTP_DISABLE_COOKIES;
  ::WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
  std::wstring headers = L"Accept: application/json, application/pdf\r\n";
  if (req.method == "PUT") headers += L"Content-Type: application/json\r\n";
  headers += L"Authorization: " + core::Widen(req.authorization) + L"\r\n";
  BOOL sent = ::WinHttpSendRequest(request.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                                   req.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(req.body.data()),
                                   static_cast<DWORD>(req.body.size()), static_cast<DWORD>(req.body.size()), 0);
  // Saved before the wipe, since later calls may overwrite the thread's last error.
  DWORD sendErr = sent ? 0 : ::GetLastError();
  // This text holds the Authorization value, so it is wiped whether or not the send succeeded.
  core::Wipe(headers);
  if (!sent) return failed("WinHttpSendRequest", sendErr, true);
  if (!::WinHttpReceiveResponse(request.get(), nullptr)) return failed("WinHttpReceiveResponse", ::GetLastError(), true);
  DWORD status = 0, size = sizeof status;
  if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return failed("WinHttpQueryHeaders", ::GetLastError(), true);
  // No status is judged here: a 404 or 500 comes back with stage done and its body read, like a
  // 200.
  out.status = static_cast<int>(status);
  out.contentType = queryText(request.get(), WINHTTP_QUERY_CONTENT_TYPE);
  out.location = queryText(request.get(), WINHTTP_QUERY_LOCATION);
  std::vector<char> buf(64 * 1024);
  for (;;) {
    if (req.stop.stop_requested()) {
      out.stage = flexiStage::brokeOff;
      out.err = core::Error::New("stopped");
      return out;
    }
    DWORD n = 0;
    if (!::WinHttpReadData(request.get(), buf.data(), static_cast<DWORD>(buf.size()), &n)) {
      out.stage = flexiStage::brokeOff;
      out.err = win32::WinError("WinHttpReadData", ::GetLastError());
      return out;
    }
    // Zero bytes mark the end of the answer; stage still has its initial value done.
    if (n == 0) return out;
    out.body.append(buf.data(), n);
    // Tested after each append, so the body passes the limit by at most one 64 KiB buffer. Exactly
    // 16 MiB is accepted.
    if (out.body.size() > kFlexiAnswerLimit) {
      out.stage = flexiStage::tooLarge;
      out.err = core::Error::New("the answer is larger than 16 MiB");
      return out;
    }
  }
}

}  // namespace korvel::app
