// Local named pipes with deadlines: a listener that is the only server of
// its name and serves local clients alone, and the connections it accepts
// or a client dials. Every read and write waits at most until the
// connection's deadline.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "win32/base/handle.h"

namespace korvel::win32 {

using PipeClock = std::chrono::steady_clock;

class PipeConn {
 public:
  PipeConn() = default;
  explicit PipeConn(UniqueHandle h) : h_(std::move(h)) {}
  explicit operator bool() const { return static_cast<bool>(h_); }
  void Close() { h_.reset(); }

  // Reads and writes after this point fail as timed out.
  void SetDeadline(PipeClock::time_point at) { deadline_ = at; }
  void SetDeadlineIn(std::chrono::milliseconds d) { deadline_ = PipeClock::now() + d; }

  // Writes all of data.
  core::Error Write(std::string_view data);
  // Reads what is there, at least one byte; got 0 never comes with no error.
  core::Error Read(char* buf, std::size_t size, std::size_t& got);

  // The process at the other end (GetNamedPipeClientProcessId /
  // GetNamedPipeServerProcessId).
  core::Error ClientProcess(std::uint32_t& pid) const;
  core::Error ServerProcess(std::uint32_t& pid) const;

 private:
  core::Error wait(OVERLAPPED& ov, DWORD& n, std::string_view call);
  UniqueHandle h_;
  PipeClock::time_point deadline_ = PipeClock::time_point::max();
};

// Opens the pipe name as a client, waiting at most wait for a free instance.
core::Error DialPipe(const std::wstring& name, std::chrono::milliseconds wait, PipeConn& out);

class PipeListener {
 public:
  PipeListener() = default;
  ~PipeListener() { reset(); }
  PipeListener(const PipeListener&) = delete;
  PipeListener& operator=(const PipeListener&) = delete;

  // Becomes the server of name, its instances open to the SDDL access list
  // sddl and refusing remote clients. Fails when another server has the name:
  // its first instance is made with FILE_FLAG_FIRST_PIPE_INSTANCE and a
  // mutex of the name is held besides, since not every system honours that
  // flag.
  core::Error Listen(const std::wstring& name, const std::wstring& sddl);
  // Waits for the next client. The next instance is made before the
  // connected one is handed out, so that clients never find the pipe busy.
  core::Error Accept(PipeConn& out);
  // Ends a waiting Accept (from any thread); the name is let go when the
  // listener is destroyed.
  void Stop();

 private:
  core::Error newInstance(bool first, UniqueHandle& out);
  // Waits until a client opened the next instance (or Stop).
  core::Error waitClient();
  void reset();
  std::wstring name_, sddl_;
  UniqueHandle mutex_, next_, stop_;
};

// The mutex name that stands for the pipe name (Local namespace).
std::wstring pipeMutexName(const std::wstring& pipeName);

}  // namespace korvel::win32
