// The HTTP side of the service API: one POST to 127.0.0.1 per exchange over
// WinHTTP, without proxy, keep-alive or redirects. WinHTTP's synchronous
// calls cannot be woken from another thread, so every phase gets the time
// that is left as its own time-out: dialling at most 10 seconds, the rest
// until the exchange's deadline.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "app/connectors/mrp/api_envelope.h"
#include "app/connectors/mrp/api_exchange.h"
#include "core/ascii.h"
#include "core/format.h"
#include "core/log.h"
#include "win32/base/error.h"

namespace korvel::app {

namespace {

constexpr std::string_view kOutcomeUnknown = "outcome_unknown: ";
constexpr int kDialMs = 10000;
constexpr wchar_t kHeaders[] = L"Content-Type: text/xml; charset=utf-8";

struct InternetCloser {
  void operator()(HINTERNET h) const {
    if (h) ::WinHttpCloseHandle(h);
  }
};
using Internet = std::unique_ptr<void, InternetCloser>;

const core::Error& errDeadline() {
  static const core::Error e = core::Error::New("context deadline exceeded");
  return e;
}
const core::Error& errCanceled() {
  static const core::Error e = core::Error::New("context canceled");
  return e;
}

// Where a POST failed: before a connection was made, before an answer's
// status arrived, or while its body was read.
enum class Stage { Dial, Answer, Body };

struct Posted {
  int status = 0;
  std::string body;
  bool tooLarge = false;
};

core::Error timeLeft(const MRPDeadline& ctx, int& ms) {
  if (ctx.stop.stop_requested()) return errCanceled();
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.until - std::chrono::steady_clock::now());
  if (left.count() <= 0) return errDeadline();
  ms = static_cast<int>(std::min<std::int64_t>(left.count(), 0x7fffffff));
  return {};
}

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  if (status == WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER && context)
    reinterpret_cast<std::atomic<bool>*>(context)->store(true);
}

// POST body to http://address/; reads at most max + 1 bytes of the answer.
core::Error post(const MRPDeadline& ctx, const std::string& address, std::string_view body, std::size_t max,
                 Posted& out, Stage& stage) {
  stage = Stage::Dial;
  if (!protocol::mrpAPIOK(address)) return core::Errorf("%q is not an address of this computer's API", address);
  INTERNET_PORT port = static_cast<INTERNET_PORT>(std::stoi(address.substr(address.find(':') + 1)));
  int ms = 0;
  if (core::Error e = timeLeft(ctx, ms)) return e;
  Internet session(::WinHttpOpen(L"Korvel", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return win32::LastError("WinHttpOpen");
  ::WinHttpSetTimeouts(session.get(), ms, std::min(ms, kDialMs), ms, ms);
  Internet connect(::WinHttpConnect(session.get(), L"127.0.0.1", port, 0));
  if (!connect) return win32::LastError("WinHttpConnect");
  Internet req(::WinHttpOpenRequest(connect.get(), L"POST", L"/", nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
  if (!req) return win32::LastError("WinHttpOpenRequest");
  DWORD off = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE | WINHTTP_DISABLE_COOKIES;
  ::WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof(off));
  DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  ::WinHttpSetOption(req.get(), WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof(logon));
  std::atomic<bool> connected{false};
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&connected);
  ::WinHttpSetOption(req.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context));
  ::WinHttpSetStatusCallback(req.get(), onStatus, WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER, 0);
  ::WinHttpSetTimeouts(req.get(), ms, std::min(ms, kDialMs), ms, ms);
  if (!::WinHttpSendRequest(req.get(), kHeaders, static_cast<DWORD>(-1), const_cast<char*>(body.data()),
                            static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0)) {
    DWORD code = ::GetLastError();
    if (connected.load() && code != ERROR_WINHTTP_CANNOT_CONNECT) stage = Stage::Answer;
    if (code == ERROR_WINHTTP_TIMEOUT && timeLeft(ctx, ms)) return errDeadline();
    return win32::WinError("WinHttpSendRequest", code);
  }
  stage = Stage::Answer;
  if (core::Error e = timeLeft(ctx, ms)) return e;
  ::WinHttpSetTimeouts(req.get(), ms, ms, ms, ms);
  // The wait for the status line has a time-out of its own, which
  // WinHttpSetTimeouts does not set.
  DWORD waitMs = static_cast<DWORD>(ms);
  ::WinHttpSetOption(req.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &waitMs, sizeof(waitMs));
  if (!::WinHttpReceiveResponse(req.get(), nullptr)) {
    DWORD code = ::GetLastError();
    if (code == ERROR_WINHTTP_TIMEOUT && timeLeft(ctx, ms)) return errDeadline();
    return win32::WinError("WinHttpReceiveResponse", code);
  }
  DWORD status = 0, size = sizeof(status);
  if (!::WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return win32::LastError("WinHttpQueryHeaders");
  out.status = static_cast<int>(status);
  stage = Stage::Body;
  std::vector<char> buf(256 << 10);
  for (;;) {
    if (core::Error e = timeLeft(ctx, ms)) return e;
    ::WinHttpSetTimeouts(req.get(), ms, ms, ms, ms);
    DWORD n = 0;
    if (!::WinHttpReadData(req.get(), buf.data(), static_cast<DWORD>(buf.size()), &n)) {
      DWORD code = ::GetLastError();
      if (code == ERROR_WINHTTP_TIMEOUT && timeLeft(ctx, ms)) return errDeadline();
      return win32::WinError("WinHttpReadData", code);
    }
    if (n == 0) break;
    std::size_t take = std::min<std::size_t>(n, max + 1 - out.body.size());
    out.body.append(buf.data(), take);
    if (out.body.size() > max) {
      out.tooLarge = true;
      break;
    }
  }
  return {};
}

// The short reason of a failed exchange.
std::string netWhy(const core::Error& err) {
  if (err == errDeadline() || core::Is(err, errDeadline())) return "timed out";
  std::int64_t code = err.Code();
  if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT) return "timed out";
  if (err.Message().find("refused") != std::string::npos || code == WSAECONNREFUSED) return "connection refused";
  if (code == ERROR_WINHTTP_NAME_NOT_RESOLVED || err.Message().find("no such host") != std::string::npos)
    return "unknown server name";
  return "connection failed";
}

core::Error marked(bool import, const std::string& text) {
  return core::Error::New(import ? std::string(kOutcomeUnknown) + text : text);
}

}  // namespace

core::Error mrpAPIDo(const MRPDeadline& ctx, const std::string& address, const std::vector<std::uint8_t>& key,
                     const protocol::MRPRequest& req, protocol::MRPReply& reply) {
  reply = {};
  if (core::Error e = protocol::MRPAPIRequestOK(req)) return e;
  bool import = protocol::MRPChange(req);
  std::string id = import ? req.RequestID : mrpAPIID();
  std::string body, envelope;
  if (core::Error e = mrpAPIBody(req, id, body)) return e;
  if (core::Error e = mrpSeal(key, body, mrpVarKey(), envelope)) return e;
  Posted answer;
  Stage stage = Stage::Dial;
  if (core::Error e = post(ctx, address, envelope, kMRPAPIMaxAnswer, answer, stage)) {
    if (stage == Stage::Body) return marked(import, "the API's answer broke off (" + netWhy(e) + ")");
    core::Logf("mrp api: %s: %v", req.Command, e);
    if (stage == Stage::Dial) return errAPINotRunning();
    return marked(import, "no answer from MRP-K/S's API (" + netWhy(e) + ")");
  }
  if (answer.tooLarge)
    return marked(import, core::Format("the API's answer is larger than %d MiB: narrow the filter or read fewer rows",
                                       static_cast<int>(kMRPAPIMaxAnswer / 1048576)));
  if (answer.status != 200) return marked(import, core::Format("MRP-K/S's API answered HTTP %d", answer.status));
  std::string plain;
  if (core::Error e = mrpOpen(key, answer.body, kMRPAPIMaxPlain, plain)) {
    core::Logf("mrp api: %s: %v (%d bytes)", req.Command, e, static_cast<std::int64_t>(answer.body.size()));
    return import ? core::Error::New(std::string(kOutcomeUnknown) + e.Message()) : e;
  }
  if (core::Error e = mrpAPIAnswer(plain, req.Command, id, reply)) {
    reply = {};
    return marked(import, e.Message());
  }
  return {};
}

core::Error mrpAPIPlainServes(const MRPDeadline& ctx, const std::string& address, bool& serves) {
  serves = false;
  protocol::MRPRequest req;
  req.Command = "EXPCISRAD0";
  req.API = true;
  std::string body;
  if (core::Error e = mrpAPIBody(req, mrpAPIID(), body)) return e;
  std::size_t decl = body.find("?>");
  if (decl != std::string::npos) body = body.substr(decl + 2);
  body = std::string(core::TrimSpaceASCII(body));
  Posted answer;
  Stage stage = Stage::Dial;
  if (core::Error e = post(ctx, address, "<mrpEnvelope><body>" + body + "</body></mrpEnvelope>", kMRPAPIMaxAnswer - 1,
                           answer, stage))
    return e;
  serves = answer.body.find("<SeriesList") != std::string::npos;
  return {};
}

}  // namespace korvel::app
