#include "app/session/websocket.h"

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/utf.h"
#include "win32/base/callback.h"
#include "win32/base/error.h"

namespace korvel::app {

namespace {

std::atomic<std::uint64_t> nextID{1};

std::string lowerASCII(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

constexpr DWORD kChunk = 64 * 1024;

}  // namespace

core::Error ParseWebSocketURL(std::string_view url, WebSocketURL& out) {
  std::string text(url);
  std::size_t sep = text.find("://");
  if (sep == std::string::npos) return core::Errorf("websocket: %q is not a ws:// or wss:// address", text);
  std::string scheme = lowerASCII(text.substr(0, sep));
  if (scheme != "ws" && scheme != "wss") return core::Errorf("websocket: %q is not a ws:// or wss:// address", text);
  WebSocketURL u;
  u.secure = scheme == "wss";
  std::string rest = text.substr(sep + 3);
  std::size_t end = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, end);
  std::string path = end == std::string::npos ? "" : rest.substr(end);
  if (std::size_t hash = path.find('#'); hash != std::string::npos) path.resize(hash);
  if (path.empty() || path[0] == '?') path = "/" + path;
  if (authority.find('@') != std::string::npos)
    return core::Errorf("websocket: %q: user names in the address are not supported", text);
  std::string port;
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string::npos) return core::Errorf("websocket: %q: bad IPv6 host", text);
    u.host = authority.substr(1, close - 1);
    std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return core::Errorf("websocket: %q: bad port", text);
      port = after.substr(1);
      u.hasPort = true;
    }
  } else {
    std::size_t colon = authority.rfind(':');
    u.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      port = authority.substr(colon + 1);
      u.hasPort = true;
    }
  }
  if (u.host.empty()) return core::Errorf("websocket: %q names no host", text);
  if (u.hasPort) {
    if (port.empty() || port.size() > 5) return core::Errorf("websocket: %q: bad port", text);
    unsigned long p = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return core::Errorf("websocket: %q: bad port", text);
      p = p * 10 + static_cast<unsigned long>(c - '0');
    }
    if (p == 0 || p > 65535) return core::Errorf("websocket: %q: bad port", text);
    u.port = static_cast<std::uint16_t>(p);
  } else {
    u.port = u.secure ? 443 : 80;
  }
  u.path = path;
  out = std::move(u);
  return {};
}

// What the WinHTTP callbacks and the callers share. It lives until WinHTTP
// has closed every handle that names it, so a late callback never touches
// freed memory.
struct WebSocket::State {
  std::mutex mu;
  std::condition_variable cv;
  // Held shared while a WinHTTP function is called with one of the handles,
  // alone while they are closed: no call ever uses a closed handle.
  std::shared_mutex api;
  HINTERNET session = nullptr, connect = nullptr, request = nullptr, socket = nullptr;
  HINTERNET requestRaw = nullptr, socketRaw = nullptr;  // never cleared: tell callbacks apart
  bool closed = false;
  int handles = 0;  // handles that name this state and are not yet closed
  std::shared_ptr<State> self;

  // The dial's steps.
  bool sent = false, headers = false;
  DWORD dialError = 0;
  bool dialFailed = false;
  // The write in progress.
  std::string sendBuf;
  bool sendDone = false;
  DWORD sendError = 0;
  // The read in progress.
  std::vector<char> recvBuf = std::vector<char>(kChunk);
  bool recvDone = false;
  DWORD recvError = 0, recvBytes = 0;
  WINHTTP_WEB_SOCKET_BUFFER_TYPE recvType = WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;

  void closeAll() {
    HINTERNET hs[4];
    {
      std::lock_guard lock(mu);
      closed = true;
      hs[0] = std::exchange(socket, nullptr);
      hs[1] = std::exchange(request, nullptr);
      hs[2] = std::exchange(connect, nullptr);
      hs[3] = std::exchange(session, nullptr);
    }
    cv.notify_all();
    std::unique_lock exclusive(api);
    for (HINTERNET h : hs)
      if (h) ::WinHttpCloseHandle(h);
  }

  // Waits until done() holds, the state is closed, stop is requested or the
  // deadline passes; on the deadline or stop the connection is closed.
  // Answers "" on done, else why it ended.
  std::string wait(const std::function<bool()>& done, std::stop_token stop,
                   std::chrono::steady_clock::time_point deadline, bool hasDeadline) {
    std::stop_callback onStop(stop, [this] {
      { std::lock_guard lock(mu); }
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    for (;;) {
      if (done()) return "";
      if (closed) return "use of closed network connection";
      if (stop.stop_requested()) {
        lock.unlock();
        closeAll();
        return "the session ended";
      }
      if (hasDeadline) {
        if (cv.wait_until(lock, deadline) == std::cv_status::timeout && !done()) {
          lock.unlock();
          closeAll();
          return "timed out";
        }
      } else {
        cv.wait(lock);
      }
    }
  }
};

namespace {

void onStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info) {
  auto* s = reinterpret_cast<WebSocket::State*>(context);
  std::shared_ptr<WebSocket::State> release;
  {
    std::lock_guard lock(s->mu);
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        s->sent = true;
        break;
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        s->headers = true;
        break;
      case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
        s->sendDone = true;
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        if (handle == s->socketRaw && info) {
          auto* st = static_cast<WINHTTP_WEB_SOCKET_STATUS*>(info);
          s->recvBytes = st->dwBytesTransferred;
          s->recvType = st->eBufferType;
          s->recvDone = true;
        }
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        if (handle == s->socketRaw && info) {
          auto* r = static_cast<WINHTTP_WEB_SOCKET_ASYNC_RESULT*>(info);
          DWORD err = r->AsyncResult.dwError ? r->AsyncResult.dwError : ERROR_WINHTTP_OPERATION_CANCELLED;
          if (r->Operation == WINHTTP_WEB_SOCKET_SEND_OPERATION) {
            s->sendError = err;
            s->sendDone = true;
          } else if (r->Operation == WINHTTP_WEB_SOCKET_RECEIVE_OPERATION) {
            s->recvError = err;
            s->recvDone = true;
          }
        } else if (info) {
          auto* r = static_cast<WINHTTP_ASYNC_RESULT*>(info);
          s->dialError = r->dwError ? r->dwError : ERROR_WINHTTP_OPERATION_CANCELLED;
          s->dialFailed = true;
        }
        break;
      case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        if (--s->handles == 0) release = std::move(s->self);
        break;
      default:
        break;
    }
  }
  s->cv.notify_all();
  // release goes out of scope here, after the lock: the last owner frees s.
}

void CALLBACK statusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD) {
  if (!context) return;
  win32::Contained("WinHTTP status", [&] { onStatus(handle, context, status, info); });
}

// WinHTTP's own codes (12000-12999) have their texts in winhttp.dll, where
// the system's table does not look; the common ones get a name of our own
// when the module has none (as under Wine).
core::Error winhttpError(const std::string& what, DWORD code) {
  if (code < 12000 || code > 12999) return win32::WinError(what, code);
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                             ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string message;
  if (n && text) {
    std::wstring w(text, n);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
    message = core::Narrow(w);
  }
  if (text) ::LocalFree(text);
  if (message.empty()) {
    switch (code) {
      case 12002: message = "the operation timed out"; break;
      case 12007: message = "the server name could not be resolved"; break;
      case 12017: message = "the operation was cancelled"; break;
      case 12029: message = "a connection with the server could not be established"; break;
      case 12030: message = "the connection with the server was ended"; break;
      case 12152: message = "the server returned an invalid or unrecognised response"; break;
      case 12175: message = "a security error occurred"; break;
      default: message = core::Format("WinHTTP error %d", code); break;
    }
  }
  return core::Errorf("%s: %s", what, message).As({}, code);
}

}  // namespace

WebSocket::WebSocket() : state_(std::make_shared<State>()), id_(nextID.fetch_add(1)) {}

WebSocket::~WebSocket() { Close(); }

void WebSocket::Close() { state_->closeAll(); }

core::Error WebSocket::Dial(const std::string& url, const std::string& userAgent, std::chrono::nanoseconds timeout,
                            std::stop_token stop, std::shared_ptr<WebSocket>& out) {
  WebSocketURL u;
  if (core::Error e = ParseWebSocketURL(url, u)) return e;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::shared_ptr<WebSocket> ws(new WebSocket());
  State* s = ws->state_.get();
  auto fail = [&](const std::string& what, DWORD code) {
    ws->Close();
    return core::Errorf("dial %s: %v", url, winhttpError(what, code));
  };

  s->session = ::WinHttpOpen(core::Widen(userAgent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (!s->session) return fail("WinHttpOpen", ::GetLastError());
  if (::WinHttpSetStatusCallback(s->session, statusCallback, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0) ==
      WINHTTP_INVALID_STATUS_CALLBACK)
    return fail("WinHttpSetStatusCallback", ::GetLastError());
  s->connect = ::WinHttpConnect(s->session, core::Widen(u.host).c_str(), u.port, 0);
  if (!s->connect) return fail("WinHttpConnect", ::GetLastError());
  s->request = ::WinHttpOpenRequest(s->connect, L"GET", core::Widen(u.path).c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, u.secure ? WINHTTP_FLAG_SECURE : 0);
  if (!s->request) return fail("WinHttpOpenRequest", ::GetLastError());
  s->requestRaw = s->request;
  DWORD_PTR ctx = reinterpret_cast<DWORD_PTR>(s);
  {
    std::lock_guard lock(s->mu);
    s->handles = 1;
    s->self = ws->state_;
  }
  if (!::WinHttpSetOption(s->request, WINHTTP_OPTION_CONTEXT_VALUE, &ctx, sizeof(ctx)))
    return fail("WinHttpSetOption", ::GetLastError());
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  ::WinHttpSetOption(s->request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));
  if (!::WinHttpSetOption(s->request, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0))
    return fail("WinHttpSetOption", ::GetLastError());

  if (!::WinHttpSendRequest(s->request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, ctx))
    return fail("WinHttpSendRequest", ::GetLastError());
  std::string why = s->wait([s] { return s->sent || s->dialFailed; }, stop, deadline, true);
  if (!why.empty()) return core::Errorf("dial %s: %s", url, why);
  if (s->dialFailed) return fail("WinHttpSendRequest", s->dialError);

  {
    std::shared_lock api(s->api);
    if (!s->request || !::WinHttpReceiveResponse(s->request, nullptr)) {
      DWORD err = s->request ? ::GetLastError() : ERROR_WINHTTP_OPERATION_CANCELLED;
      api.unlock();
      return fail("WinHttpReceiveResponse", err);
    }
  }
  why = s->wait([s] { return s->headers || s->dialFailed; }, stop, deadline, true);
  if (!why.empty()) return core::Errorf("dial %s: %s", url, why);
  if (s->dialFailed) return fail("WinHttpReceiveResponse", s->dialError);

  DWORD code = 0, size = sizeof(code);
  {
    std::shared_lock api(s->api);
    if (!s->request) return core::Errorf("dial %s: %s", url, "use of closed network connection");
    ::WinHttpQueryHeaders(s->request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX);
  }
  if (code != 101) {
    ws->Close();
    return core::Errorf("dial %s: the server answered status %d, not a WebSocket", url, code);
  }
  HINTERNET socket = nullptr;
  {
    std::shared_lock api(s->api);
    if (s->request) {
      // The count rises before any callback of the new handle can come.
      {
        std::lock_guard lock(s->mu);
        ++s->handles;
      }
      socket = ::WinHttpWebSocketCompleteUpgrade(s->request, ctx);
      if (!socket) {
        std::lock_guard lock(s->mu);
        --s->handles;
      }
    }
  }
  if (!socket) return fail("WinHttpWebSocketCompleteUpgrade", ::GetLastError());
  HINTERNET request = nullptr;
  {
    std::lock_guard lock(s->mu);
    s->socket = socket;
    s->socketRaw = socket;
    request = std::exchange(s->request, nullptr);
  }
  {
    std::unique_lock api(s->api);
    if (request) ::WinHttpCloseHandle(request);
  }
  if (stop.stop_requested()) {
    ws->Close();
    return core::Errorf("dial %s: %s", url, "the session ended");
  }
  out = std::move(ws);
  return {};
}

core::Error WebSocket::WriteText(std::string_view text, std::chrono::nanoseconds timeout) {
  State* s = state_.get();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  {
    std::shared_lock api(s->api);
    DWORD rc = ERROR_WINHTTP_OPERATION_CANCELLED;
    {
      std::lock_guard lock(s->mu);
      if (s->closed || !s->socket) return core::Error::New("websocket: write: use of closed network connection");
      s->sendBuf.assign(text);
      s->sendDone = false;
      s->sendError = 0;
    }
    rc = ::WinHttpWebSocketSend(s->socket, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE, s->sendBuf.data(),
                                static_cast<DWORD>(s->sendBuf.size()));
    if (rc != NO_ERROR) {
      api.unlock();
      Close();
      return core::Errorf("websocket: write: %v", winhttpError("WinHttpWebSocketSend", rc));
    }
  }
  std::string why = s->wait([s] { return s->sendDone; }, std::stop_token{}, deadline, true);
  if (!why.empty()) return core::Errorf("websocket: write: %s", why);
  if (s->sendError) {
    Close();
    return core::Errorf("websocket: write: %v", winhttpError("WinHttpWebSocketSend", s->sendError));
  }
  return {};
}

core::Error WebSocket::Read(std::string& out, std::stop_token stop, std::chrono::nanoseconds timeout) {
  State* s = state_.get();
  bool hasDeadline = timeout.count() > 0;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string message;
  for (;;) {
    {
      std::shared_lock api(s->api);
      {
        std::lock_guard lock(s->mu);
        if (s->closed || !s->socket) return core::Error::New("websocket: read: use of closed network connection");
        s->recvDone = false;
        s->recvError = 0;
        s->recvBytes = 0;
      }
      DWORD rc = ::WinHttpWebSocketReceive(s->socket, s->recvBuf.data(), kChunk, nullptr, nullptr);
      if (rc != NO_ERROR) {
        api.unlock();
        Close();
        return core::Errorf("websocket: read: %v", winhttpError("WinHttpWebSocketReceive", rc));
      }
    }
    std::string why = s->wait([s] { return s->recvDone; }, stop, deadline, hasDeadline);
    if (!why.empty()) return core::Errorf("websocket: read: %s", why);
    std::unique_lock lock(s->mu);
    if (s->recvError) {
      DWORD err = s->recvError;
      lock.unlock();
      Close();
      return core::Errorf("websocket: read: %v", winhttpError("WinHttpWebSocketReceive", err));
    }
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type = s->recvType;
    if (type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) {
      lock.unlock();
      USHORT status = 0;
      DWORD got = 0;
      char reason[WINHTTP_WEB_SOCKET_MAX_CLOSE_REASON_LENGTH + 1] = {};
      {
        std::shared_lock api(s->api);
        if (s->socket) ::WinHttpWebSocketQueryCloseStatus(s->socket, &status, reason, sizeof(reason) - 1, &got);
      }
      Close();
      return core::Errorf("websocket: closed by the peer with status %d and reason %q", status,
                          std::string(reason, got));
    }
    if (type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE || type == WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE) {
      lock.unlock();
      Close();
      return core::Error::New("websocket: read: a binary message, want a text message");
    }
    if (message.size() + s->recvBytes > readLimit_) {
      lock.unlock();
      Close();
      return core::Errorf("websocket: read: a message larger than %d bytes", readLimit_);
    }
    message.append(s->recvBuf.data(), s->recvBytes);
    if (type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE) {
      out = std::move(message);
      return {};
    }
  }
}

}  // namespace korvel::app
