#define SECURITY_WIN32
#include "win32/net/streams.h"

#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <algorithm>
#include <cstring>

#include "core/format.h"
#include "core/utf.h"
#include "win32/base/error.h"

#ifndef SP_PROT_TLS1_3_CLIENT
#define SP_PROT_TLS1_3_CLIENT 0x00002000
#endif

namespace korvel::win32 {

const core::Error errNetTimeout = core::Error::New("timed out");
const core::Error errNetStopped = core::Error::New("stopped");
const core::Error errNetClosed = core::Error::New("the connection was closed");

namespace {

// A wait inside one select is at most this long, so that a stop request is
// seen soon.
constexpr long kSliceMs = 100;

void startWinsock() {
  static const bool started = [] {
    WSADATA wsa;
    return ::WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
  }();
  (void)started;
}

core::Error sockError(const char* call, int code) {
  if (code == WSAECONNRESET || code == WSAECONNABORTED || code == WSAESHUTDOWN)
    return core::Error::Wrap(core::Format("%s: the connection was reset", call), errNetClosed);
  return WinError(call, static_cast<DWORD>(code));
}

// Waits until s can be written (or read) or the limits end.
core::Error waitSocket(SOCKET s, bool forWrite, const NetLimits& limits) {
  for (;;) {
    if (limits.stop.stop_requested()) return errNetStopped;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return errNetTimeout;
    long ms = std::min<long>(kSliceMs, static_cast<long>(left.count()));
    fd_set set, err;
    FD_ZERO(&set);
    FD_ZERO(&err);
    FD_SET(s, &set);
    FD_SET(s, &err);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    int n = ::select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, &err, &tv);
    if (n == SOCKET_ERROR) return sockError("select", ::WSAGetLastError());
    if (n > 0) return {};
  }
}

struct SecCred {
  CredHandle h{};
  bool valid = false;
  ~SecCred() {
    if (valid) ::FreeCredentialsHandle(&h);
  }
};

struct SecContext {
  CtxtHandle h{};
  bool valid = false;
  ~SecContext() {
    if (valid) ::DeleteSecurityContext(&h);
  }
};

core::Error secError(const char* call, SECURITY_STATUS st) {
  return HResultError(call, static_cast<HRESULT>(st));
}

}  // namespace

// --- TCP ---

TcpStream::TcpStream(SOCKET s, const NetLimits& limits) : s_(s), limits_(limits) {}

TcpStream::~TcpStream() {
  if (s_ != INVALID_SOCKET) ::closesocket(s_);
}

core::Error TcpStream::Dial(const std::string& host, std::uint16_t port, const NetLimits& limits,
                            std::unique_ptr<TcpStream>& out) {
  out.reset();
  startWinsock();
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* list = nullptr;
  std::wstring service = core::Widen(std::to_string(port));
  int rc = ::GetAddrInfoW(core::Widen(host).c_str(), service.c_str(), &hints, &list);
  if (rc != 0) return core::Errorf("no address for %s: %v", host, WinError("GetAddrInfoW", static_cast<DWORD>(rc)));
  struct Free {
    ADDRINFOW* l;
    ~Free() { ::FreeAddrInfoW(l); }
  } freeList{list};
  core::Error last = core::Error::New("no address");
  for (ADDRINFOW* a = list; a; a = a->ai_next) {
    SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      last = sockError("socket", ::WSAGetLastError());
      continue;
    }
    std::unique_ptr<TcpStream> stream(new TcpStream(s, limits));
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == SOCKET_ERROR) {
      int code = ::WSAGetLastError();
      if (code != WSAEWOULDBLOCK) {
        last = sockError("connect", code);
        continue;
      }
      if (core::Error e = waitSocket(s, true, limits)) {
        if (core::Is(e, errNetStopped)) return e;
        last = e;
        continue;
      }
      int soErr = 0;
      int len = sizeof soErr;
      ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len);
      if (soErr) {
        last = sockError("connect", soErr);
        continue;
      }
    }
    BOOL noDelay = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    out = std::move(stream);
    return {};
  }
  return last;
}

core::Error TcpStream::ready(bool forWrite) { return waitSocket(s_, forWrite, limits_); }

core::Error TcpStream::Write(const char* data, std::size_t size) {
  while (size > 0) {
    if (core::Error e = ready(true)) return e;
    int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
    int n = ::send(s_, data, chunk, 0);
    if (n == SOCKET_ERROR) {
      int code = ::WSAGetLastError();
      if (code == WSAEWOULDBLOCK) continue;
      return sockError("send", code);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

core::Error TcpStream::Read(char* buf, std::size_t size, std::size_t& got) {
  got = 0;
  for (;;) {
    if (core::Error e = ready(false)) return e;
    int n = ::recv(s_, buf, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
    if (n == SOCKET_ERROR) {
      int code = ::WSAGetLastError();
      if (code == WSAEWOULDBLOCK) continue;
      return sockError("recv", code);
    }
    got = static_cast<std::size_t>(n);
    return {};
  }
}

// --- TLS ---

struct TlsStream::State {
  std::unique_ptr<TcpStream> tcp;
  SecCred cred;
  SecContext ctx;
  SecPkgContext_StreamSizes sizes{};
  std::vector<char> in;      // ciphertext not yet decrypted
  std::vector<char> plain;   // decrypted, not yet read
  std::size_t plainAt = 0;
  bool ended = false;

  std::wstring target;
  bool tls13 = false;

  core::Error fill() {
    char buf[16384];
    std::size_t got = 0;
    if (core::Error e = tcp->Read(buf, sizeof buf, got)) return e;
    if (got == 0) return errNetClosed;
    in.insert(in.end(), buf, buf + got);
    return {};
  }

  // The handshake's messages until the context is complete: from the
  // start (first), or the messages a TLS 1.3 server sends after it
  // (session tickets, key updates), which wait in `in`.
  core::Error negotiate(bool first) {
    const ULONG want = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                       ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;
    TimeStamp expiry;
    for (;;) {
      SecBuffer inBufs[2] = {{static_cast<unsigned long>(in.size()), SECBUFFER_TOKEN, in.data()},
                             {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBufs};
      SecBuffer outBufs[1] = {{0, SECBUFFER_TOKEN, nullptr}};
      SecBufferDesc outDesc{SECBUFFER_VERSION, 1, outBufs};
      ULONG attrs = 0;
      SECURITY_STATUS status =
          ::InitializeSecurityContextW(&cred.h, first ? nullptr : &ctx.h, target.data(), want, 0, 0,
                                       first ? nullptr : &inDesc, 0, &ctx.h, &outDesc, &attrs, &expiry);
      if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE))
        ctx.valid = true;
      first = false;
      if (outBufs[0].pvBuffer) {
        core::Error e;
        if (outBufs[0].cbBuffer) e = tcp->Write(static_cast<const char*>(outBufs[0].pvBuffer), outBufs[0].cbBuffer);
        ::FreeContextBuffer(outBufs[0].pvBuffer);
        if (e) return core::Errorf("TLS handshake: %v", e);
      }
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        if (core::Error e = fill()) return core::Errorf("TLS handshake: %v", e);
        continue;
      }
      if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED)
        return core::Errorf("TLS handshake: %v", secError("InitializeSecurityContextW", status));
      if (inBufs[1].BufferType == SECBUFFER_EXTRA && inBufs[1].cbBuffer > 0)
        in.erase(in.begin(), in.end() - inBufs[1].cbBuffer);
      else
        in.clear();
      if (status == SEC_E_OK) return {};
      if (in.empty())
        if (core::Error e = fill()) return core::Errorf("TLS handshake: %v", e);
    }
  }
};

TlsStream::TlsStream(std::unique_ptr<State> state) : st_(std::move(state)) {}
TlsStream::~TlsStream() = default;

core::Error TlsStream::Handshake(std::unique_ptr<TcpStream> tcp, const std::string& serverName,
                                 std::unique_ptr<TlsStream>& out) {
  out.reset();
  auto st = std::make_unique<State>();
  st->tcp = std::move(tcp);
  SCHANNEL_CRED sc{};
  sc.dwVersion = SCHANNEL_CRED_VERSION;
  sc.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  TimeStamp expiry;
  SECURITY_STATUS status = SEC_E_UNSUPPORTED_FUNCTION;
  // TLS 1.3 where SChannel has it; 1.2 alone where it does not.
  for (DWORD protocols : {DWORD(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT), DWORD(SP_PROT_TLS1_2_CLIENT)}) {
    sc.grbitEnabledProtocols = protocols;
    status = ::AcquireCredentialsHandleW(nullptr, const_cast<SEC_WCHAR*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                         &sc, nullptr, nullptr, &st->cred.h, &expiry);
    if (status == SEC_E_OK) break;
  }
  if (status != SEC_E_OK) return secError("AcquireCredentialsHandleW", status);
  st->cred.valid = true;

  st->target = core::Widen(serverName);
  if (core::Error e = st->negotiate(true)) return e;

  SecPkgContext_ConnectionInfo info{};
  if (::QueryContextAttributesW(&st->ctx.h, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK ||
      !(info.dwProtocol & (SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT)))
    return core::Error::New("TLS handshake: the server speaks no TLS 1.2 or later");
  st->tls13 = (info.dwProtocol & SP_PROT_TLS1_3_CLIENT) != 0;
  if (::QueryContextAttributesW(&st->ctx.h, SECPKG_ATTR_STREAM_SIZES, &st->sizes) != SEC_E_OK)
    return core::Error::New("TLS handshake: no stream sizes");
  std::unique_ptr<TlsStream> stream(new TlsStream(std::move(st)));
  PCCERT_CONTEXT cert = nullptr;
  if (::QueryContextAttributesW(&stream->st_->ctx.h, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) == SEC_E_OK && cert) {
    stream->peer_.assign(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
    ::CertFreeCertificateContext(cert);
  }
  out = std::move(stream);
  return {};
}

core::Error TlsStream::Write(const char* data, std::size_t size) {
  State& st = *st_;
  const std::size_t most = st.sizes.cbMaximumMessage ? st.sizes.cbMaximumMessage : 16384;
  std::vector<char> buf;
  while (size > 0) {
    std::size_t n = std::min(size, most);
    buf.assign(st.sizes.cbHeader + n + st.sizes.cbTrailer, 0);
    std::memcpy(buf.data() + st.sizes.cbHeader, data, n);
    SecBuffer bufs[4] = {
        {st.sizes.cbHeader, SECBUFFER_STREAM_HEADER, buf.data()},
        {static_cast<unsigned long>(n), SECBUFFER_DATA, buf.data() + st.sizes.cbHeader},
        {st.sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, buf.data() + st.sizes.cbHeader + n},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, bufs};
    SECURITY_STATUS status = ::EncryptMessage(&st.ctx.h, 0, &desc, 0);
    if (status != SEC_E_OK) return secError("EncryptMessage", status);
    if (core::Error e = st.tcp->Write(buf.data(), bufs[0].cbBuffer + bufs[1].cbBuffer + bufs[2].cbBuffer)) return e;
    data += n;
    size -= n;
  }
  return {};
}

core::Error TlsStream::Read(char* buf, std::size_t size, std::size_t& got) {
  State& st = *st_;
  got = 0;
  while (st.plainAt >= st.plain.size()) {
    st.plain.clear();
    st.plainAt = 0;
    if (st.ended) return {};
    if (st.in.empty()) {
      core::Error e = st.fill();
      if (core::Is(e, errNetClosed)) {
        // Closed between records: the end, as most servers close.
        st.ended = true;
        return {};
      }
      if (e) return e;
    }
    SecBuffer bufs[4] = {{static_cast<unsigned long>(st.in.size()), SECBUFFER_DATA, st.in.data()},
                         {0, SECBUFFER_EMPTY, nullptr},
                         {0, SECBUFFER_EMPTY, nullptr},
                         {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, bufs};
    SECURITY_STATUS status = ::DecryptMessage(&st.ctx.h, &desc, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      core::Error e = st.fill();
      if (core::Is(e, errNetClosed)) return core::Errorf("%v inside a TLS record", e);
      if (e) return e;
      continue;
    }
    if (status == SEC_I_CONTEXT_EXPIRED) {
      st.ended = true;  // the server's close_notify
      st.in.clear();
      return {};
    }
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE) return secError("DecryptMessage", status);
    std::vector<char> extra;
    for (const SecBuffer& b : bufs) {
      if (b.BufferType == SECBUFFER_DATA && b.cbBuffer)
        st.plain.insert(st.plain.end(), static_cast<char*>(b.pvBuffer), static_cast<char*>(b.pvBuffer) + b.cbBuffer);
      if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer)
        extra.assign(static_cast<char*>(b.pvBuffer), static_cast<char*>(b.pvBuffer) + b.cbBuffer);
    }
    st.in = std::move(extra);
    if (status == SEC_I_RENEGOTIATE) {
      // TLS 1.3 says so for its messages after the handshake, which the
      // handshake's call takes; a TLS 1.2 renegotiation could bring another
      // certificate than the one that was checked, and is refused.
      if (!st.tls13) return core::Error::New("the server asked for a new TLS handshake");
      if (core::Error e = st.negotiate(false)) return e;
    }
  }
  got = std::min(size, st.plain.size() - st.plainAt);
  std::memcpy(buf, st.plain.data() + st.plainAt, got);
  st.plainAt += got;
  return {};
}

}  // namespace korvel::win32
