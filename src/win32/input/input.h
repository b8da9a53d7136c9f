// Keyboard and mouse input through SendInput, after a test that the Windows
// session can take input at all, and the questions about the foreground and
// the focus that input needs.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "win32/dispatch/call_reply.h"

namespace korvel::win32 {

// One key event as the service sends it; the values go to Windows unchanged.
struct KeybdInput {
  std::uint16_t Vk = 0;
  std::uint16_t Scan = 0;
  std::uint32_t Flags = 0;  // KEYEVENTF_*: 0x1 extended, 0x2 up, 0x4 Unicode, 0x8 scan code
  template <class V>
  void Fields(V& v) {
    v("Vk", Vk);
    v("Scan", Scan);
    v("Flags", Flags);
  }
};

// True only in the worker on the assistant's own desktop, set at its start.
extern bool SideDesktop;

bool InputDesktopReady();
bool RemoteSession();
// The advice appended to blocked-input texts in a Remote Desktop session; "" otherwise.
std::string rdpHint();
// Throws Blocked when input cannot work.
void NeedInput();

void SendKeys(std::vector<KeybdInput> keys);
bool SendKeysTo(std::vector<KeybdInput> keys, Handle h);

// One coordinate on the virtual desktop as the absolute mouse position
// (0..65535) for a desktop that starts at origin and is extent pixels wide.
std::int32_t virtualCoord(int v, int origin, int extent);
// Absolute mouse coordinates of a screen point (metrics read each time).
POINT virtualPos(int x, int y);
// Sends the records at (x, y) as absolute moves on the virtual desktop.
void sendMouse(int x, int y, std::vector<MOUSEINPUT> records);
// count clicks of the button (1 right, any other left), 30 ms apart.
void pressMouse(int x, int y, int button, int count);

void ClickAt(int x, int y, int button, int count);
bool ClickAtIf(int x, int y, int button, int count, Handle h);
void WheelAt(int x, int y, int notches);

// Foreground and focus.
Handle ForegroundWindow();
std::string ForegroundProgram();
std::tuple<Handle, bool> FocusedWindow();
bool SetForegroundWindow(Handle h);
bool BringToFront(Handle h);
bool RaiseWindow(Handle h);
void FocusWindow(Handle h);
Handle KeyboardLayout(Handle h);
// (windows.h renames this to LoadKeyboardLayoutW, here as everywhere.)
Handle LoadKeyboardLayout(std::string id);

}  // namespace korvel::win32
