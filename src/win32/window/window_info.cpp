#include "win32/window/window_info.h"

#include "core/utf.h"

namespace korvel::win32 {

bool IsVisible(Handle h) { return ::IsWindowVisible(ToHWND(h)) != 0; }
bool IsEnabled(Handle h) { return ::IsWindowEnabled(ToHWND(h)) != 0; }
bool IsWindow(Handle h) { return ::IsWindow(ToHWND(h)) != 0; }

std::string ClassName(Handle h) {
  wchar_t buf[256];
  int n = ::GetClassNameW(ToHWND(h), buf, 256);
  if (n <= 0) return "";
  return core::Narrow(std::wstring_view(buf, static_cast<std::size_t>(n)));
}

std::string WindowTitle(Handle h) {
  wchar_t buf[512];
  int n = ::GetWindowTextW(ToHWND(h), buf, 512);
  if (n <= 0) return "";
  if (n > 511) n = 511;
  return core::Narrow(std::wstring_view(buf, static_cast<std::size_t>(n)));
}

std::uint32_t PIDOf(Handle h) {
  DWORD pid = 0;
  if (!::GetWindowThreadProcessId(ToHWND(h), &pid)) return 0;
  return pid;
}

Handle ParentOf(Handle h) { return ToHandle(::GetParent(ToHWND(h))); }

std::uint32_t Style(Handle h) { return static_cast<std::uint32_t>(::GetWindowLongW(ToHWND(h), GWL_STYLE)); }

win32::Rect WindowRect(Handle h) {
  RECT r{};
  if (!::GetWindowRect(ToHWND(h), &r)) return {};
  return {static_cast<std::int32_t>(r.left), static_cast<std::int32_t>(r.top), static_cast<std::int32_t>(r.right),
          static_cast<std::int32_t>(r.bottom)};
}

int CtrlID(Handle h) { return ::GetDlgCtrlID(ToHWND(h)); }

Handle ownerOf(Handle h) { return ToHandle(::GetWindow(ToHWND(h), GW_OWNER)); }

WinInfo Info(Handle h) {
  WinInfo w;
  w.H = h;
  w.Class = ClassName(h);
  w.Title = WindowTitle(h);
  w.Rect = WindowRect(h);
  w.Visible = IsVisible(h);
  w.Enabled = IsEnabled(h);
  w.Parent = ParentOf(h);
  w.Owner = ownerOf(h);
  w.ID = CtrlID(h);
  w.Style = Style(h);
  w.PID = PIDOf(h);
  return w;
}

bool IsUnicode(Handle h) { return ::IsWindowUnicode(ToHWND(h)) != 0; }

}  // namespace korvel::win32
