#include "app/crash_report.h"

#include <windows.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

#include "core/format.h"
#include "app/log_file.h"
#include "core/log.h"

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

// "module+0xoffset" for an address, or the bare address outside any module.
std::string place(const void* addr) {
  HMODULE mod = nullptr;
  if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(addr), &mod) &&
      mod) {
    wchar_t name[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(mod, name, MAX_PATH);
    std::wstring w(name, n);
    auto slash = w.find_last_of(L"\\/");
    if (slash != std::wstring::npos) w = w.substr(slash + 1);
    std::string s(w.begin(), w.end());
    return core::Format("%s+%#x", s,
                        static_cast<std::uintptr_t>(static_cast<const char*>(addr) - reinterpret_cast<const char*>(mod)));
  }
  return core::Format("%#x", reinterpret_cast<std::uintptr_t>(addr));
}

std::string stackText(const CONTEXT* ctx) {
  std::string s;
  if (ctx) {
#if defined(_M_IX86) || defined(__i386__)
    s += "  at " + place(reinterpret_cast<const void*>(ctx->Eip)) + "\n";
    // Follow the frame pointers as far as they stay readable.
    auto frame = reinterpret_cast<const std::uintptr_t*>(ctx->Ebp);
    for (int i = 0; i < 32 && frame; ++i) {
      if (::IsBadReadPtr(frame, 2 * sizeof(std::uintptr_t))) break;
      auto ret = reinterpret_cast<const void*>(frame[1]);
      if (!ret) break;
      s += "  at " + place(ret) + "\n";
      auto next = reinterpret_cast<const std::uintptr_t*>(frame[0]);
      if (next <= frame) break;
      frame = next;
    }
#endif
  }
  void* frames[62];
  USHORT n = ::RtlCaptureStackBackTrace(0, 62, frames, nullptr);
  if (!ctx)
    for (USHORT i = 0; i < n; ++i) s += "  at " + place(frames[i]) + "\n";
  return s;
}

LONG WINAPI onFault(EXCEPTION_POINTERS* info) {
  auto rec = info ? info->ExceptionRecord : nullptr;
  std::string text = core::Format("crash: exception 0x%08X at %s\n",
                                  rec ? static_cast<std::uint32_t>(rec->ExceptionCode) : 0u,
                                  rec ? place(rec->ExceptionAddress) : std::string("?"));
  text += stackText(info ? info->ContextRecord : nullptr);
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
  writeReport("crash: unhandled exception: " + what + "\n" + stackText(nullptr));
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
