#include "win32/window/hit_test.h"

#include <windows.h>

#include "win32/window/enumeration.h"
#include "win32/window/window_info.h"

namespace korvel::win32 {

namespace {

constexpr std::uint32_t kGroupBox = 7;   // BS_GROUPBOX in the style's low four bits
constexpr std::uint32_t kNotify = 0x100;  // SS_NOTIFY: the static wants clicks

bool holds(const Rect& r, int x, int y) { return r.L <= x && x < r.R && r.T <= y && y < r.B; }

}  // namespace

Handle WindowAtPoint(int x, int y) {
  Handle w = ToHandle(::WindowFromPoint(POINT{x, y}));
  if (w != 0 && ClassName(w) == "Button" && (Style(w) & 0xF) == kGroupBox) {
    HWND parent = ToHWND(ParentOf(w));
    POINT p{x, y};
    if (::ScreenToClient(parent, &p)) w = ToHandle(::RealChildWindowFromPoint(parent, p));
  }
  if (w != 0 && ClassName(w) == "Static" && (Style(w) & kNotify) == 0) {
    Handle best = 0;
    long long bestArea = 0;
    for (Handle c : Children(ParentOf(w))) {
      if (c == w || !IsVisible(c)) continue;
      Rect r = WindowRect(c);
      if (!holds(r, x, y)) continue;
      long long area = static_cast<long long>(r.W()) * static_cast<long long>(r.H());
      if (best == 0 || area < bestArea) {
        best = c;
        bestArea = area;
      }
    }
    if (best != 0) w = best;
  }
  return w;
}

}  // namespace korvel::win32
