// The HTTP side of the service API: one POST to 127.0.0.1 per exchange over
// WinHTTP, without proxy, keep-alive or redirects. Dialling gets at most 10
// seconds, every later phase the time left until the exchange's deadline.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "app/connectors/mrp/api_envelope.h"
#include "app/connectors/mrp/api_exchange.h"
#include "app/connectors/onix/onix_exchange.h"
#include "core/ascii.h"
#include "core/format.h"
#include "core/log.h"
#include "win32/base/error.h"

namespace korvel::app {

namespace {

// Put before the error of a changing command once a connection may have been made, so the caller
// can tell "it may have been carried out" from "it was never sent".
constexpr std::string_view kOutcomeUnknown = "outcome_unknown: ";
constexpr int kDialMs = 10000;
constexpr wchar_t kHeaders[] = L"Content-Type: text/xml; charset=utf-8";


// Carries WinHTTP's time-out code, so that it reads as a time-out.
const core::Error& errDeadline() {
  static const core::Error e = core::Error::New("context deadline exceeded").As({}, ERROR_WINHTTP_TIMEOUT);
  return e;
}
const core::Error& errCanceled() {
  static const core::Error e = core::Error::New("context canceled");
  return e;
}

// Where a POST failed: before a connection was made, before an answer's
// status arrived, or while its body was read.
enum class Stage { Dial, Answer, Body };

// status stays 0 until the headers are in. body holds at most one byte more than the caller's
// limit, and that extra byte is what sets tooLarge.
struct Posted {
  int status = 0;
  std::string body;
  bool tooLarge = false;
};

// Cancellation is checked first, so a cancelled exchange reports that even when its deadline has
// passed too. A remainder under one millisecond truncates to 0 and counts as expired. This matters
// because WinHTTP takes a time-out of 0 as endless. The upper clamp keeps a far deadline within
// int.
core::Error timeLeft(const MRPDeadline& ctx, int& ms) {
  if (ctx.stop.stop_requested()) return errCanceled();
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.until - std::chrono::steady_clock::now());
  if (left.count() <= 0) return errDeadline();
  ms = static_cast<int>(std::min<std::int64_t>(left.count(), 0x7fffffff));
  return {};
}

// What WinHTTP's callbacks report about the one request. It lives on the
// heap: after a time-out the request handle is closed and this record is
// freed only once WinHTTP says the handle is gone.
struct Progress {
  // Guards the flags, error and got, which WinHTTP's threads write and the exchange's thread
  // reads.
  std::mutex mu;
  std::condition_variable cv;
  bool connected = false, sent = false, headers = false, read = false, failed = false, closed = false;
  DWORD error = 0, got = 0;
  // WinHTTP fills this buffer while a read is pending, so it has to live as long as the record and
  // not just as long as the call.
  std::vector<char> buf = std::vector<char>(256 << 10);
};

// Runs on threads of WinHTTP's choosing. The session and connection handles carry no context, so
// their notifications end at the null check; only the request handle is given a Progress.
void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* p = reinterpret_cast<Progress*>(context);
  if (!p) return;
  std::lock_guard lock(p->mu);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER: p->connected = true; break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE: p->sent = true; break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: p->headers = true; break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      p->read = true;
      // For this status length is the number of bytes read; 0 marks the end of the body.
      p->got = length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      p->failed = true;
      p->error = info ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: p->closed = true; break;
    default: return;
  }
  // Notified with mu still held: the destructor deletes the record once it sees closed, and it
  // cannot see that before this call has returned and the lock is released.
  p->cv.notify_all();
}

// One request in WinHTTP's asynchronous mode, whose waits end at the
// deadline: under Wine a synchronous call is not ended by its time-outs nor
// woken by closing its handle, while an asynchronous request closes at once.
class Exchange {
 public:
  explicit Exchange(const MRPDeadline& ctx) : ctx_(ctx), p_(new Progress) {}
  // Closes the request first and waits for its closing notice, since a pending read may still
  // write to the record's buffer. This wait has its own 10 seconds, apart from the deadline, so an
  // exchange can return that much later. Without a request handle no callback knows the record,
  // and it is freed at once.
  ~Exchange() {
    bool gone = true;
    if (req_) {
      ::WinHttpCloseHandle(req_);
      // Locked only after the close: onStatus takes mu itself and may be called while the handle
      // is closing.
      std::unique_lock lock(p_->mu);
      gone = p_->cv.wait_for(lock, std::chrono::seconds(10), [this] { return p_->closed; });
    }
    if (connect_) ::WinHttpCloseHandle(connect_);
    if (session_) ::WinHttpCloseHandle(session_);
    // A handle WinHTTP never let go of may still call back: its record stays.
    if (gone) delete p_;
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  core::Error post(INTERNET_PORT port, std::string_view body, std::size_t max, Posted& out, Stage& stage);

 private:
  // Waits until done() or a failure; the deadline's error when it passes.
  template <class Done>
  core::Error wait(const char* call, Done done) {
    // done runs with mu held, so it reads the flags directly and must not lock. A failure wins
    // over done and is never reset, so later waits fail too.
    std::unique_lock lock(p_->mu);
    for (;;) {
      if (p_->failed) return win32::WinError(call, p_->error);
      if (done()) return {};
      if (ctx_.stop.stop_requested()) return errCanceled();
      if (std::chrono::steady_clock::now() >= ctx_.until) return errDeadline();
      // Nothing notifies cv when a stop is requested, so the wait wakes at least every 100 ms to
      // look at the token.
      p_->cv.wait_until(lock, std::min(ctx_.until, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
    }
  }

  MRPDeadline ctx_;
  Progress* p_;
  HINTERNET session_ = nullptr, connect_ = nullptr, req_ = nullptr;
};

// Good for one call per Exchange, as sent and headers are not reset. WinHTTP gets a pointer to
// body, not a copy, so the caller must keep it alive until the Exchange is destroyed. On failure
// stage tells how far the request came.
core::Error Exchange::post(INTERNET_PORT port, std::string_view body, std::size_t max, Posted& out, Stage& stage) {
  stage = Stage::Dial;
  int ms = 0;
  if (core::Error e = timeLeft(ctx_, ms)) return e;
  session_ = ::WinHttpOpen(L"Korvel", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                           WINHTTP_FLAG_ASYNC);
  if (!session_) return win32::LastError("WinHttpOpen");
  ::WinHttpSetStatusCallback(session_, onStatus, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
  ::WinHttpSetTimeouts(session_, ms, std::min(ms, kDialMs), ms, ms);
  connect_ = ::WinHttpConnect(session_, L"127.0.0.1", port, 0);
  if (!connect_) return win32::LastError("WinHttpConnect");
  req_ = ::WinHttpOpenRequest(connect_, L"POST", L"/", nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
  if (!req_) return win32::LastError("WinHttpOpenRequest");
  // Set before sending, or the callbacks could not find the record and wait would run to the
  // deadline.
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(p_);
  ::WinHttpSetOption(req_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context));
  // With redirects off, a 3xx answer comes back as a plain status, which mrpAPIDo refuses.
  DWORD off = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE | WINHTTP_DISABLE_COOKIES;
  ::WinHttpSetOption(req_, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof(off));
  // The high level keeps WinHTTP from answering a login challenge with the Windows user's
  // credentials.
  DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  ::WinHttpSetOption(req_, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof(logon));
  ::WinHttpSetTimeouts(req_, ms, std::min(ms, kDialMs), ms, ms);
  DWORD waitMs = static_cast<DWORD>(ms);
  ::WinHttpSetOption(req_, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &waitMs, sizeof(waitMs));

  auto connected = [this] {
    std::lock_guard lock(p_->mu);
    return p_->connected;
  };
  core::Error e;
  if (!::WinHttpSendRequest(req_, kHeaders, static_cast<DWORD>(-1), const_cast<char*>(body.data()),
                            static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0))
    e = win32::LastError("WinHttpSendRequest");
  else
    e = wait("WinHttpSendRequest", [this] { return p_->sent; });
  if (e) {
    // Once connected, part of the request may have arrived, so a failed send counts as Answer and
    // a change's outcome as unknown. A deadline that passes before the connection stays at Dial.
    if (connected() && e.Code() != ERROR_WINHTTP_CANNOT_CONNECT) stage = Stage::Answer;
    return e;
  }
  stage = Stage::Answer;
  if (!::WinHttpReceiveResponse(req_, nullptr)) return win32::LastError("WinHttpReceiveResponse");
  if (core::Error w = wait("WinHttpReceiveResponse", [this] { return p_->headers; })) return w;
  DWORD status = 0, size = sizeof(status);
  if (!::WinHttpQueryHeaders(req_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX))
    return win32::LastError("WinHttpQueryHeaders");
  out.status = static_cast<int>(status);
  stage = Stage::Body;
  for (;;) {
    {
      // Cleared before each read; a flag left from the previous one would end the wait before the
      // new data is there.
      std::lock_guard lock(p_->mu);
      p_->read = false;
      p_->got = 0;
    }
    if (!::WinHttpReadData(req_, p_->buf.data(), static_cast<DWORD>(p_->buf.size()), nullptr))
      return win32::LastError("WinHttpReadData");
    if (core::Error w = wait("WinHttpReadData", [this] { return p_->read; })) return w;
    DWORD n = 0;
    {
      std::lock_guard lock(p_->mu);
      n = p_->got;
    }
    if (n == 0) break;
    // Cannot underflow, because the loop ends as soon as body exceeds max. With max 10, 8 bytes
    // held and 5 arriving, 3 are taken; the 11 bytes then set tooLarge. A body of exactly 10
    // passes.
    std::size_t take = std::min<std::size_t>(n, max + 1 - out.body.size());
    out.body.append(p_->buf.data(), take);
    if (out.body.size() > max) {
      out.tooLarge = true;
      break;
    }
  }
  return {};
}

// POST body to http://address/; reads at most max + 1 bytes of the answer.
core::Error post(const MRPDeadline& ctx, const std::string& address, std::string_view body, std::size_t max,
                 Posted& out, Stage& stage) {
  stage = Stage::Dial;
  if (!protocol::mrpAPIOK(address)) return core::Errorf("%q is not an address of this computer's API", address);
  // Relies on the address check above: stoi throws on text that is not a number.
  INTERNET_PORT port = static_cast<INTERNET_PORT>(std::stoi(address.substr(address.find(':') + 1)));
  Exchange x(ctx);
  return x.post(port, body, max, out, stage);
}

core::Error marked(bool import, const std::string& text) {
  return core::Error::New(import ? std::string(kOutcomeUnknown) + text : text);
}

}  // namespace

core::Error mrpAPIDo(const MRPDeadline& ctx, const std::string& address, const std::vector<std::uint8_t>& key,
                     const protocol::MRPRequest& req, protocol::MRPReply& reply, std::string_view password) {
  reply = {};
  if (core::Error e = protocol::MRPAPIRequestOK(req)) return e;
  bool import = protocol::MRPChange(req);
  // A change goes out under the caller's own id, a read under a fresh one; mrpAPIAnswer gets the
  // same id to match the answer.
  std::string id = import ? req.RequestID : mrpAPIID();
  std::string body, envelope;
  if (core::Error e = mrpAPIBody(req, id, body)) return e;
  if (core::Error e = mrpSeal(key, body, mrpVarKey(), envelope)) return e;
  Posted answer;
  Stage stage = Stage::Dial;
  if (core::Error e = post(ctx, address, envelope, kMRPAPIMaxAnswer, answer, stage)) {
    if (stage == Stage::Body) return marked(import, "the API's answer broke off (" + netWhy(e) + ")");
    core::Logf("mrp api: %s: %v", req.Command, mrpAPIErrClean(e, password, key));
    // Left unmarked even for a change: without a connection the service cannot have carried it
    // out.
    if (stage == Stage::Dial) return errAPINotRunning();
    return marked(import, "no answer from MRP-K/S's API (" + netWhy(e) + ")");
  }
  if (answer.tooLarge)
    return marked(import, core::Format("the API's answer is larger than %d MiB: narrow the filter or read fewer rows",
                                       static_cast<int>(kMRPAPIMaxAnswer / 1048576)));
  if (answer.status != 200) return marked(import, core::Format("MRP-K/S's API answered HTTP %d", answer.status));
  std::string plain;
  if (core::Error e = mrpOpen(key, answer.body, kMRPAPIMaxPlain, plain)) {
    // The encoding parameters are the service's text: what it wrote there
    // may show the password or the key.
    core::Logf("mrp api: %s: %v (%d bytes)", req.Command, mrpAPIErrClean(e, password, key),
               static_cast<std::int64_t>(answer.body.size()));
    // A read gets e itself, not a copy of its text, because mrpAPILogin compares the error with
    // errAPIUnencrypted().
    return import ? core::Error::New(std::string(kOutcomeUnknown) + e.Message()) : e;
  }
  if (core::Error e = mrpAPIAnswer(plain, req.Command, id, reply)) {
    // Drops whatever was filled in before the answer turned out to be bad.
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
  // An XML declaration may stand only at the very start of a document, so it has to go before the
  // body is placed inside the envelope.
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
