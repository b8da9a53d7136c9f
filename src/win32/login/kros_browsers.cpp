// The browsers that may show the KROS account's sign-in page, and waking a
// browser's accessibility.
#include <windows.h>
#include <objbase.h>

#include <array>
#include <set>

#include "win32/base/environment.h"
#include "win32/base/fold_compare.h"
#include "win32/base/vtable_call.h"
#include "win32/files/clean_path.h"
#include "win32/login/kros_signin.h"
#include "win32/process/processes.h"
#include "win32/process/sessions.h"
#include "win32/window/enumeration.h"
#include "win32/window/hit_test.h"
#include "win32/window/window_info.h"

namespace korvel::win32 {

namespace {

// UI Automation, driven through its virtual tables (MinGW declares none of
// its interfaces).
// {FF48DBA4-60EF-4201-AA87-54103EEF594E}
const CLSID kCLSIDCUIAutomation = {0xFF48DBA4, 0x60EF, 0x4201, {0xAA, 0x87, 0x54, 0x10, 0x3E, 0xEF, 0x59, 0x4E}};
// {30CBE57D-D9D0-452A-AB13-7AC5AC4825EE}
const IID kIIDUIAutomation = {0x30CBE57D, 0xD9D0, 0x452A, {0xAB, 0x13, 0x7A, 0xC5, 0xAC, 0x48, 0x25, 0xEE}};
constexpr int kElementFromHandle = 6;     // IUIAutomation
constexpr int kCreateTrueCondition = 21;  // IUIAutomation
constexpr int kFindAll = 6;               // IUIAutomationElement
constexpr std::uintptr_t kTreeScopeDescendants = 4;

std::uintptr_t word(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

void release(void* p) {
  if (p) static_cast<IUnknown*>(p)->Release();
}

// Asks UI Automation for every element below the window; the answer itself
// is not used. Nothing is reported when UI Automation is missing.
void askAutomation(Handle window) {
  void* automation = nullptr;
  if (FAILED(::CoCreateInstance(kCLSIDCUIAutomation, nullptr, CLSCTX_INPROC_SERVER, kIIDUIAutomation, &automation)) ||
      !automation)
    return;
  void *element = nullptr, *condition = nullptr, *found = nullptr;
  std::uintptr_t h = static_cast<std::uintptr_t>(window);
  if (SUCCEEDED(VTableCall(automation, kElementFromHandle, std::array{h, word(&element)}.data(), 2)) && element &&
      SUCCEEDED(VTableCall(automation, kCreateTrueCondition, std::array{word(&condition)}.data(), 1)) && condition)
    VTableCall(element, kFindAll, std::array{kTreeScopeDescendants, word(condition), word(&found)}.data(), 3);
  release(found);
  release(condition);
  release(element);
  release(automation);
}

// Whether the window is what the screen shows at its centre.
bool onTop(Handle window) {
  Rect r = WindowRect(window);
  Handle at = WindowAtPoint(r.L + r.W() / 2, r.T + r.H() / 2);
  return at != 0 && PIDOf(at) == PIDOf(window);
}

}  // namespace

std::vector<Handle> krosBrowsers() {
  std::vector<std::string> folders;
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
    std::string base = Getenv(var);
    if (base.empty()) continue;
    folders.push_back(LowerText(CleanPath(base + "\\Google\\Chrome\\Application")) + "\\");
    folders.push_back(LowerText(CleanPath(base + "\\Microsoft\\Edge\\Application")) + "\\");
  }
  std::set<std::uint32_t> pids;
  auto procs = SessionProcesses({"chrome.exe", "msedge.exe"}, MySession());
  if (procs) {
    for (const Proc& p : *procs) {
      std::string image = LowerText(CleanPath(p.Exe));
      for (const std::string& f : folders)
        if (image.rfind(f, 0) == 0) {
          pids.insert(p.PID);
          break;
        }
    }
  }
  std::vector<Handle> out;
  if (pids.empty()) return out;
  for (Handle w : TopWindows(pids))
    if (ClassName(w) == "Chrome_WidgetWin_1") out.push_back(w);
  return out;
}

void wakePage(Handle window) {
  HWND w = ToHWND(window);
  if (::IsIconic(w)) ::ShowWindow(w, SW_SHOWNOACTIVATE);
  if (!onTop(window)) {
    ::SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    ::SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    ::SetForegroundWindow(w);
  }
  askAutomation(window);
}

}  // namespace korvel::win32
