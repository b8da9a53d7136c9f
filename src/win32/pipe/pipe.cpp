#include "win32/pipe/pipe.h"

#include <sddl.h>

#include <algorithm>

#include "core/format.h"
#include "win32/base/error.h"

namespace korvel::win32 {

namespace {

constexpr DWORD kBuffer = 65536;

const core::Error kListenerClosed = core::Error::New("the pipe's listener was closed");

core::Error timedOut(std::string_view call) {
  return core::Errorf("%s: the time limit passed", call);
}

struct LocalMem {
  void* p = nullptr;
  ~LocalMem() {
    if (p) ::LocalFree(p);
  }
};

}  // namespace

core::Error PipeConn::wait(OVERLAPPED& ov, DWORD& n, std::string_view call) {
  auto now = PipeClock::now();
  DWORD ms = 0;
  if (deadline_ == PipeClock::time_point::max()) {
    ms = INFINITE;
  } else if (deadline_ > now) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now).count() + 1;
    ms = static_cast<DWORD>(std::min<long long>(left, 0x7FFFFFFF));
  }
  if (::WaitForSingleObject(ov.hEvent, ms) != WAIT_OBJECT_0) {
    ::CancelIoEx(h_.get(), &ov);
    ::GetOverlappedResult(h_.get(), &ov, &n, TRUE);
    return timedOut(call);
  }
  if (!::GetOverlappedResult(h_.get(), &ov, &n, FALSE)) {
    DWORD code = ::GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) return core::Error::New("the pipe was closed");
    if (code == ERROR_MORE_DATA) return {};
    return WinError(call, code);
  }
  return {};
}

core::Error PipeConn::Write(std::string_view data) {
  if (!h_) return core::Error::New("the pipe is closed");
  UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return LastError("CreateEvent");
  while (!data.empty()) {
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 20));
    DWORD n = 0;
    if (!::WriteFile(h_.get(), data.data(), chunk, nullptr, &ov) && ::GetLastError() != ERROR_IO_PENDING)
      return LastError("WriteFile");
    if (core::Error e = wait(ov, n, "WriteFile")) return e;
    if (n == 0) return core::Error::New("WriteFile: nothing was written");
    data.remove_prefix(n);
  }
  return {};
}

core::Error PipeConn::Read(char* buf, std::size_t size, std::size_t& got) {
  got = 0;
  if (!h_) return core::Error::New("the pipe is closed");
  UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return LastError("CreateEvent");
  for (;;) {
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20));
    if (!::ReadFile(h_.get(), buf, want, nullptr, &ov) && ::GetLastError() != ERROR_IO_PENDING) {
      DWORD code = ::GetLastError();
      if (code == ERROR_MORE_DATA) continue;
      if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) return core::Error::New("the pipe was closed");
      return WinError("ReadFile", code);
    }
    if (core::Error e = wait(ov, n, "ReadFile")) return e;
    if (n == 0) continue;  // a zero-length message
    got = n;
    return {};
  }
}

core::Error PipeConn::ClientProcess(std::uint32_t& pid) const {
  ULONG id = 0;
  if (!::GetNamedPipeClientProcessId(h_.get(), &id)) return LastError("GetNamedPipeClientProcessId");
  pid = id;
  return {};
}

core::Error PipeConn::ServerProcess(std::uint32_t& pid) const {
  ULONG id = 0;
  if (!::GetNamedPipeServerProcessId(h_.get(), &id)) return LastError("GetNamedPipeServerProcessId");
  pid = id;
  return {};
}

core::Error DialPipe(const std::wstring& name, std::chrono::milliseconds wait, PipeConn& out) {
  auto until = PipeClock::now() + wait;
  for (;;) {
    UniqueHandle h(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (h) {
      DWORD mode = PIPE_READMODE_BYTE;
      ::SetNamedPipeHandleState(h.get(), &mode, nullptr, nullptr);
      out = PipeConn(std::move(h));
      return {};
    }
    DWORD code = ::GetLastError();
    auto now = PipeClock::now();
    if (code != ERROR_PIPE_BUSY || now >= until) return WinError("CreateFile", code);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
    if (!::WaitNamedPipeW(name.c_str(), static_cast<DWORD>(left)) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
      return LastError("WaitNamedPipe");
  }
}

std::wstring pipeMutexName(const std::wstring& pipeName) {
  std::wstring base = pipeName.substr(pipeName.find_last_of(L'\\') + 1);
  return L"Local\\pipe-" + base;
}

core::Error PipeListener::newInstance(bool first, UniqueHandle& out) {
  LocalMem sd;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl_.c_str(), SDDL_REVISION_1, &sd.p, nullptr))
    return LastError("ConvertStringSecurityDescriptorToSecurityDescriptor");
  SECURITY_ATTRIBUTES sa{sizeof sa, sd.p, FALSE};
  DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  HANDLE h = ::CreateNamedPipeW(name_.c_str(), open, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT |
                                                          PIPE_REJECT_REMOTE_CLIENTS,
                                PIPE_UNLIMITED_INSTANCES, kBuffer, kBuffer, 0, &sa);
  if (h == INVALID_HANDLE_VALUE) return LastError("CreateNamedPipe");
  out.reset(h);
  return {};
}

core::Error PipeListener::Listen(const std::wstring& name, const std::wstring& sddl) {
  reset();
  name_ = name;
  sddl_ = sddl;
  UniqueHandle mutex(::CreateMutexW(nullptr, TRUE, pipeMutexName(name).c_str()));
  if (!mutex) return LastError("CreateMutex");
  if (::GetLastError() == ERROR_ALREADY_EXISTS) return core::Error::New("the pipe has a server already");
  UniqueHandle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop) return LastError("CreateEvent");
  UniqueHandle first;
  if (core::Error e = newInstance(true, first)) return e;
  mutex_ = std::move(mutex);
  stop_ = std::move(stop);
  next_ = std::move(first);
  return {};
}

core::Error PipeListener::waitClient() {
  UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return LastError("CreateEvent");
  OVERLAPPED ov{};
  ov.hEvent = event.get();
  if (::ConnectNamedPipe(next_.get(), &ov)) return {};
  DWORD code = ::GetLastError();
  if (code == ERROR_PIPE_CONNECTED) return {};
  if (code != ERROR_IO_PENDING) return WinError("ConnectNamedPipe", code);
  HANDLE both[2] = {event.get(), stop_.get()};
  DWORD w = ::WaitForMultipleObjects(2, both, FALSE, INFINITE);
  DWORD n = 0;
  if (w != WAIT_OBJECT_0) {
    ::CancelIoEx(next_.get(), &ov);
    ::GetOverlappedResult(next_.get(), &ov, &n, TRUE);
    return kListenerClosed;
  }
  if (!::GetOverlappedResult(next_.get(), &ov, &n, FALSE)) return LastError("ConnectNamedPipe");
  return {};
}

core::Error PipeListener::Accept(PipeConn& out) {
  if (!next_ || !stop_) return core::Error::New("the pipe is not listening");
  for (;;) {
    core::Error e = waitClient();
    if (!e) break;
    // A client that opened the instance and left before its turn leaves it
    // to be freed and offered again; any client can do that, so it must not
    // end the listener.
    if (e.Code() != ERROR_NO_DATA && e.Code() != ERROR_BROKEN_PIPE) return e;
    if (::WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) return kListenerClosed;
    if (!::DisconnectNamedPipe(next_.get())) return LastError("DisconnectNamedPipe");
  }
  UniqueHandle following;
  if (core::Error e = newInstance(false, following)) return e;
  out = PipeConn(std::move(next_));
  next_ = std::move(following);
  return {};
}

void PipeListener::Stop() {
  if (stop_) ::SetEvent(stop_.get());
}

void PipeListener::reset() {
  next_.reset();
  mutex_.reset();
  stop_.reset();
}

}  // namespace korvel::win32
