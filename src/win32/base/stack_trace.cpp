#include "win32/base/stack_trace.h"

#include <windows.h>

#include <unwind.h>

#include <cstdint>

#include "core/format.h"
#include "core/utf.h"

namespace korvel::win32 {

namespace {

constexpr int kMaxFrames = 48;

struct Walk {
  void** frames;
  int skip;
  int count;
};

// The unwinder follows the call frame records that C++ exceptions use, so
// it also walks through functions built without frame pointers.
_Unwind_Reason_Code collect(_Unwind_Context* ctx, void* arg) {
  auto* w = static_cast<Walk*>(arg);
  if (w->skip > 0) {
    --w->skip;
    return _URC_NO_REASON;
  }
  if (w->count >= kMaxFrames) return _URC_END_OF_STACK;
  auto ip = _Unwind_GetIP(ctx);
  if (ip == 0) return _URC_END_OF_STACK;
  w->frames[w->count++] = reinterpret_cast<void*>(ip);
  return _URC_NO_REASON;
}

__attribute__((noinline)) int walk(void** frames, int skip) {
  // One more skipped for walk itself.
  Walk w{frames, skip + 1, 0};
  _Unwind_Backtrace(collect, &w);
  return w.count;
}

struct ThrowSite {
  void* frames[kMaxFrames];
  int count = 0;
};
thread_local ThrowSite lastThrow;

}  // namespace

std::string CodePlace(const void* addr) {
  HMODULE mod = nullptr;
  if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(addr), &mod) &&
      mod) {
    wchar_t name[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(mod, name, MAX_PATH);
    std::wstring path(name, n);
    auto slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos) path = path.substr(slash + 1);
    auto offset = static_cast<std::uintptr_t>(static_cast<const char*>(addr) - reinterpret_cast<const char*>(mod));
    return core::Format("%s+%#x", core::Narrow(path), offset);
  }
  return core::Format("%#x", reinterpret_cast<std::uintptr_t>(addr));
}

__attribute__((noinline)) std::vector<void*> CaptureStack(int skip) {
  void* frames[kMaxFrames];
  int n = walk(frames, skip + 1);
  return std::vector<void*>(frames, frames + n);
}

std::string StackText(const std::vector<void*>& frames) {
  std::string s;
  for (void* f : frames) s += "  at " + CodePlace(f) + "\n";
  return s;
}

__attribute__((noinline)) void NoteThrowSite() {
  // Skips this function and the throw hook that calls it.
  lastThrow.count = walk(lastThrow.frames, 2);
}

std::vector<void*> TakeThrowSite() {
  std::vector<void*> frames(lastThrow.frames, lastThrow.frames + lastThrow.count);
  lastThrow.count = 0;
  return frames;
}

}  // namespace korvel::win32
