#include "win32/input/input.h"

#include <algorithm>
#include <cstdint>

#include "core/failure.h"
#include "win32/base/error.h"
#include "win32/window/hit_test.h"
#include "win32/window/window_info.h"

namespace korvel::win32 {

bool SideDesktop = false;

namespace {

static_assert(sizeof(INPUT) == 28, "SendInput takes the 32-bit record");

constexpr char kRDPHint[] =
    ". This is a Remote Desktop session: ask the user to restore or reconnect the Remote Desktop window on their own "
    "computer. So that it also works while that window is minimized, the user runs once on their own Windows "
    "computer that runs Remote Desktop Connection (mstsc), not on the server, then closes Remote Desktop and "
    "connects again: reg add \"HKCU\\Software\\Microsoft\\Terminal Server Client\" /v "
    "RemoteDesktop_SuppressWhenMinimized /t REG_DWORD /d 2 /f. A change cut off this way may have happened: read "
    "the record before trying it again";

constexpr DWORD kMouseAbsolute = MOUSEEVENTF_MOVE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_ABSOLUTE;

// One click operation clicks at most this often (30 ms apart: 3 seconds),
// so that no count keeps the executor from the calls behind it.
constexpr int kMaxClicks = 100;

void checkClicks(const char* name, int count) {
  if (count > kMaxClicks) core::Fail("%s: count %d is more than %d clicks", name, count, kMaxClicks);
}

// One key operation types at most this many events: a long text in Unicode
// keys is two events a character; more would hold the executor and the
// program's input queue for minutes.
constexpr std::size_t kMaxKeys = 100000;

void checkKeys(const char* name, const std::vector<KeybdInput>& keys) {
  if (keys.size() > kMaxKeys)
    core::Fail("%s: %d keys is more than %d", name, static_cast<int>(keys.size()), static_cast<int>(kMaxKeys));
}

}  // namespace

bool InputDesktopReady() {
  HDESK d = ::OpenInputDesktop(0, FALSE, DESKTOP_SWITCHDESKTOP);
  if (!d) return false;
  ::CloseDesktop(d);
  return true;
}

bool RemoteSession() {
  if (SideDesktop) return false;
  return ::GetSystemMetrics(SM_REMOTESESSION) != 0;
}

std::string rdpHint() { return RemoteSession() ? kRDPHint : ""; }

void NeedInput() {
  if (!InputDesktopReady())
    core::Blocked(
        "no input desktop: the Windows session is disconnected or locked (reconnect RDP or move the session to the "
        "console)%s",
        rdpHint());
}

void SendKeys(std::vector<KeybdInput> keys) {
  checkKeys("SendKeys", keys);
  NeedInput();
  if (keys.empty()) return;
  std::vector<INPUT> in(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    in[i].type = INPUT_KEYBOARD;
    in[i].ki.wVk = keys[i].Vk;
    in[i].ki.wScan = keys[i].Scan;
    in[i].ki.dwFlags = keys[i].Flags;
  }
  UINT sent = ::SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
  if (sent < in.size()) {
    DWORD code = ::GetLastError();
    core::Blocked("keyboard input was blocked (%v)%s", SystemMessage(code), rdpHint());
  }
}

bool SendKeysTo(std::vector<KeybdInput> keys, Handle h) {
  checkKeys("SendKeysTo", keys);
  NeedInput();
  bool match = h != 0 && ForegroundWindow() == h;
  if (!match && h != 0) {
    auto [f, ok] = FocusedWindow();
    Handle cur = ok ? f : 0;
    for (int i = 0; cur != 0 && i < 32; ++i) {
      if (cur == h) {
        match = true;
        break;
      }
      if ((Style(cur) & WS_CHILD) == 0) break;
      cur = ParentOf(cur);
    }
  }
  if (!match) return false;
  SendKeys(std::move(keys));
  return true;
}

std::int32_t virtualCoord(int v, int origin, int extent) {
  // In 64 bits: any point and origin fit; a point far off the screens is
  // held to the range of the record's field.
  std::int64_t e = extent <= 0 ? 1 : extent;
  std::int64_t c = ((static_cast<std::int64_t>(v) - origin) * 65536 + e - 1) / e;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(c, INT32_MIN, INT32_MAX));
}

POINT virtualPos(int x, int y) {
  return {virtualCoord(x, ::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_CXVIRTUALSCREEN)),
          virtualCoord(y, ::GetSystemMetrics(SM_YVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN))};
}

void sendMouse(int x, int y, std::vector<MOUSEINPUT> records) {
  std::vector<INPUT> in(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    POINT p = virtualPos(x, y);
    in[i].type = INPUT_MOUSE;
    in[i].mi = records[i];
    in[i].mi.dx = p.x;
    in[i].mi.dy = p.y;
    in[i].mi.dwFlags |= kMouseAbsolute;
  }
  UINT sent = ::SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
  if (sent < in.size()) {
    DWORD code = ::GetLastError();
    core::Blocked("mouse input was blocked (%v)%s", SystemMessage(code), rdpHint());
  }
}

void pressMouse(int x, int y, int button, int count) {
  DWORD down = button == 1 ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
  DWORD up = button == 1 ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
  for (int i = 0; i < count; ++i) {
    MOUSEINPUT d{}, u{};
    d.dwFlags = down;
    u.dwFlags = up;
    sendMouse(x, y, {d, u});
    ::Sleep(30);
  }
}

void ClickAt(int x, int y, int button, int count) {
  checkClicks("ClickAt", count);
  NeedInput();
  ::SetCursorPos(x, y);
  ::Sleep(20);
  pressMouse(x, y, button, count);
}

bool ClickAtIf(int x, int y, int button, int count, Handle h) {
  checkClicks("ClickAtIf", count);
  NeedInput();
  ::SetCursorPos(x, y);
  ::Sleep(20);
  // h must be the window under the point or one of its first 8 ancestors.
  Handle w = WindowAtPoint(x, y);
  for (int i = 0; i < 8 && w != 0 && w != h; ++i) w = ParentOf(w);
  if (w == 0 || w != h) return false;
  pressMouse(x, y, button, count);
  return true;
}

void WheelAt(int x, int y, int notches) {
  // The record holds a signed 32-bit amount.
  std::int64_t amount = static_cast<std::int64_t>(notches) * WHEEL_DELTA;
  if (amount > INT32_MAX || amount < INT32_MIN) core::Fail("WheelAt: %d notches is more than one turn can hold", notches);
  NeedInput();
  ::SetCursorPos(x, y);
  ::Sleep(20);
  MOUSEINPUT m{};
  m.dwFlags = MOUSEEVENTF_WHEEL;
  m.mouseData = static_cast<DWORD>(static_cast<std::int32_t>(amount));
  sendMouse(x, y, {m});
}

}  // namespace korvel::win32
