// Reading single windows of other programs: the window record and the small
// window functions every desktop operation uses. None of them sends a
// message, so none can be held up by a busy program.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "core/json.h"
#include "win32/dispatch/call_reply.h"

namespace korvel::win32 {

// A window rectangle in screen pixels.
struct Rect {
  std::int32_t L = 0, T = 0, R = 0, B = 0;
  int W() const { return R - L; }
  int H() const { return B - T; }
  bool operator==(const Rect&) const = default;
  template <class V>
  void Fields(V& v) {
    v("L", L);
    v("T", T);
    v("R", R);
    v("B", B);
  }
};

// One window. Text and TextOK are filled only where a list or a chain asks
// for the control's text.
struct WinInfo {
  Handle H = 0;
  std::string Class;
  std::string Title;
  win32::Rect Rect;
  bool Visible = false;
  bool Enabled = false;
  Handle Parent = 0;
  Handle Owner = 0;
  int ID = 0;
  std::uint32_t Style = 0;
  std::uint32_t PID = 0;
  std::string Text;
  bool TextOK = false;
  template <class V>
  void Fields(V& v) {
    v("H", H);
    v("Class", Class);
    v("Title", Title);
    v("Rect", Rect);
    v("Visible", Visible);
    v("Enabled", Enabled);
    v("Parent", Parent);
    v("Owner", Owner);
    v("ID", ID);
    v("Style", Style);
    v("PID", PID);
    v("Text", Text);
    v("TextOK", TextOK);
  }
};

inline HWND ToHWND(Handle h) { return reinterpret_cast<HWND>(h); }
inline Handle ToHandle(HWND h) { return reinterpret_cast<Handle>(h); }

bool IsVisible(Handle h);
bool IsEnabled(Handle h);
bool IsWindow(Handle h);
// GetClassNameW into 256 units: at most 255 characters.
std::string ClassName(Handle h);
// GetWindowTextW into 512 units: a longer title is cut at 511 characters.
std::string WindowTitle(Handle h);
std::uint32_t PIDOf(Handle h);
Handle ParentOf(Handle h);
std::uint32_t Style(Handle h);
// Zero when the call fails.
win32::Rect WindowRect(Handle h);
int CtrlID(Handle h);
Handle ownerOf(Handle h);

// The operation "Info": Text empty and TextOK false.
WinInfo Info(Handle h);
// The operation "IsUnicode".
bool IsUnicode(Handle h);

// A window chain: the window and its parents; absent (null) for no window.
using WindowChain = std::optional<std::vector<WinInfo>>;

}  // namespace korvel::win32
