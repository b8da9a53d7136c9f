#include "win32/window/send_timeout.h"

#include <windows.h>

#include "core/utf.h"
#include "win32/window/window_info.h"

namespace korvel::win32 {

std::tuple<Handle, bool> SendTimeout(Handle h, std::uint32_t msg, Handle w, Handle l, std::uint32_t ms) {
  DWORD_PTR result = 0;
  LRESULT ok = ::SendMessageTimeoutW(ToHWND(h), msg, static_cast<WPARAM>(w), static_cast<LPARAM>(l), SMTO_ABORTIFHUNG,
                                     ms, &result);
  return {static_cast<Handle>(result), ok != 0};
}

bool Post(Handle h, std::uint32_t msg, Handle w, Handle l) {
  return ::PostMessageW(ToHWND(h), msg, static_cast<WPARAM>(w), static_cast<LPARAM>(l)) != 0;
}

bool Responsive(Handle h, std::uint32_t ms) { return std::get<1>(SendTimeout(h, WM_NULL, 0, 0, ms)); }

void SetControlText(Handle h, std::string text) {
  Handle l = 0;
  std::wstring wide;
  if (text.find('\0') == std::string::npos) {
    wide = core::Widen(text);
    l = reinterpret_cast<Handle>(wide.c_str());
  }
  SendTimeout(h, WM_SETTEXT, 0, l, kSetTextMs);
}

}  // namespace korvel::win32
