// Bringing windows forward despite Windows' foreground lock, and the
// questions about the foreground and the keyboard focus.
#include <windows.h>

#include <array>
#include <string_view>

#include "core/failure.h"
#include "core/utf.h"
#include "win32/base/handle.h"
#include "win32/input/input.h"
#include "win32/process/process_image.h"
#include "win32/window/window_info.h"

namespace korvel::win32 {

namespace {

// The shell's own overlays (English, Slovak, Czech titles) that keep the
// foreground until they are closed with Esc.
constexpr std::array<std::string_view, 7> kOverlayTitles = {
    "Task View", "Zobrazenie úloh", "Zobrazení úloh", "Search", "Vyhľadávanie", "Hledat", "Start"};
constexpr std::array<std::string_view, 3> kOverlayClasses = {"MultitaskingViewFrame", "XamlExplorerHostIslandWindow",
                                                             "Windows.UI.Core.CoreWindow"};

template <std::size_t N>
bool oneOf(const std::array<std::string_view, N>& set, const std::string& s) {
  for (auto v : set)
    if (s == v) return true;
  return false;
}

KeybdInput up(std::uint16_t vk) { return {vk, 0, KEYEVENTF_KEYUP}; }
KeybdInput down(std::uint16_t vk) { return {vk, 0, 0}; }

void restoreIfMinimised(Handle h) {
  if (::IsIconic(ToHWND(h))) {
    ::ShowWindowAsync(ToHWND(h), SW_RESTORE);
    ::Sleep(150);
  }
}

}  // namespace

Handle ForegroundWindow() { return ToHandle(::GetForegroundWindow()); }

std::string ForegroundProgram() {
  std::string path = ProcessImage(PIDOf(ForegroundWindow()));
  std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::tuple<Handle, bool> FocusedWindow() {
  GUITHREADINFO gti{};
  static_assert(sizeof(GUITHREADINFO) == 48);
  gti.cbSize = sizeof gti;
  if (!::GetGUIThreadInfo(0, &gti)) return {0, false};
  return {ToHandle(gti.hwndFocus), true};
}

bool SetForegroundWindow(Handle h) { return ::SetForegroundWindow(ToHWND(h)) != 0; }

bool BringToFront(Handle h) {
  restoreIfMinimised(h);
  if (ForegroundWindow() == h) return true;
  Handle f = ForegroundWindow();
  {
    DWORD self = ::GetCurrentThreadId();
    DWORD t = f ? ::GetWindowThreadProcessId(ToHWND(f), nullptr) : 0;
    bool attached = t != 0 && t != self && ::AttachThreadInput(self, t, TRUE);
    ScopeExit detach([&] {
      if (attached) ::AttachThreadInput(self, t, FALSE);
    });
    ::BringWindowToTop(ToHWND(h));
    ::SetForegroundWindow(ToHWND(h));
    ::Sleep(100);
  }
  Handle now = ForegroundWindow();
  if (now == h) return true;
  if (now == 0) return false;
  return PIDOf(now) == PIDOf(h);
}

bool RaiseWindow(Handle h) {
  if (!IsWindow(h)) return false;
  LONG ex = ::GetWindowLongW(ToHWND(h), GWL_EXSTYLE);
  constexpr UINT flags = SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE;
  ::SetWindowPos(ToHWND(h), HWND_TOPMOST, 0, 0, 0, 0, flags);
  // Back out of topmost: the window stays above every other normal window.
  if ((ex & WS_EX_TOPMOST) == 0) ::SetWindowPos(ToHWND(h), HWND_NOTOPMOST, 0, 0, 0, 0, flags);
  ::Sleep(80);
  return true;
}

void FocusWindow(Handle h) {
  restoreIfMinimised(h);
  if (ForegroundWindow() == h) return;
  ::SetForegroundWindow(ToHWND(h));
  ::Sleep(80);
  Handle f = ForegroundWindow();
  auto pidOf = [](Handle w) { return w ? PIDOf(w) : 0u; };
  if (f != h && pidOf(f) != PIDOf(h)) {
    SendKeys({up(VK_LWIN), up(VK_RWIN), up(VK_SHIFT), up(VK_CONTROL), up(VK_MENU)});
    if (oneOf(kOverlayTitles, WindowTitle(f)) || oneOf(kOverlayClasses, ClassName(f))) {
      SendKeys({down(VK_ESCAPE), up(VK_ESCAPE)});
      ::Sleep(200);
    }
    // An Alt tap lets this thread take the foreground.
    SendKeys({down(VK_MENU), up(VK_MENU)});
    ::SetForegroundWindow(ToHWND(h));
    ::Sleep(120);
    f = ForegroundWindow();
  }
  if (f == h) return;
  if (pidOf(f) != PIDOf(h)) core::Blocked("could not bring POHODA to the front (another window has focus: %s)", WindowTitle(f));
}

Handle KeyboardLayout(Handle h) {
  return reinterpret_cast<Handle>(::GetKeyboardLayout(::GetWindowThreadProcessId(ToHWND(h), nullptr)));
}

Handle LoadKeyboardLayout(std::string id) {
  return reinterpret_cast<Handle>(::LoadKeyboardLayoutW(core::Widen(id).c_str(), 0));
}

}  // namespace korvel::win32
