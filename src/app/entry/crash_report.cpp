#include "app/entry/crash_report.h"

#include <windows.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

#include "core/format.h"
#include "app/entry/log_file.h"
#include "core/log.h"
#include "win32/base/stack_trace.h"

namespace korvel::app {

namespace {

std::mutex& fileMu() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<LogFile>& reportFile() {
  static std::shared_ptr<LogFile> f;
  return f;
}

void writeReport(const std::string& text) {
  std::string line = core::LogLine(core::LocalNow(), text);
  std::lock_guard lock(fileMu());
  if (reportFile()) {
    reportFile()->Append(line);
    return;
  }
  HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (h && h != INVALID_HANDLE_VALUE) ::WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// The faulting thread's stack from its context: the faulting address, then
// the return addresses along the frame pointers while they stay readable.
std::string contextStack(const CONTEXT* ctx) {
  std::vector<void*> frames;
#if defined(_M_IX86) || defined(__i386__)
  if (ctx) {
    frames.push_back(reinterpret_cast<void*>(ctx->Eip));
    auto frame = reinterpret_cast<const std::uintptr_t*>(ctx->Ebp);
    for (int i = 0; i < 32 && frame; ++i) {
      if (::IsBadReadPtr(frame, 2 * sizeof(std::uintptr_t))) break;
      auto ret = reinterpret_cast<void*>(frame[1]);
      if (!ret) break;
      frames.push_back(ret);
      auto next = reinterpret_cast<const std::uintptr_t*>(frame[0]);
      if (next <= frame) break;
      frame = next;
    }
  }
#endif
  if (frames.empty()) frames = win32::CaptureStack(1);
  return win32::StackText(frames);
}

LONG WINAPI onFault(EXCEPTION_POINTERS* info) {
  auto rec = info ? info->ExceptionRecord : nullptr;
  std::string text = core::Format("crash: exception 0x%08X at %s\n",
                                  rec ? static_cast<std::uint32_t>(rec->ExceptionCode) : 0u,
                                  rec ? win32::CodePlace(rec->ExceptionAddress) : std::string("?"));
  text += contextStack(info ? info->ContextRecord : nullptr);
  writeReport(text);
  return EXCEPTION_EXECUTE_HANDLER;
}

void onTerminate() {
  std::string what = "unknown";
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      what = ex.what();
    } catch (...) {
    }
  }
  // The stack of the throw, noted before it unwound; else where we are.
  std::vector<void*> frames = win32::TakeThrowSite();
  if (frames.empty()) frames = win32::CaptureStack(1);
  writeReport("crash: unhandled exception: " + what + "\n" + win32::StackText(frames));
  ::TerminateProcess(::GetCurrentProcess(), 3);
}

}  // namespace

void InstallCrashReport() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::SetUnhandledExceptionFilter(onFault);
    std::set_terminate(onTerminate);
  });
}

void SetCrashReportFile(std::shared_ptr<LogFile> file) {
  std::lock_guard lock(fileMu());
  reportFile() = std::move(file);
}

}  // namespace korvel::app
