#include "win32/window/send_timeout.h"

#include <windows.h>

#include "core/failure.h"
#include "core/utf.h"
#include "win32/window/window_info.h"

namespace korvel::win32 {

namespace {

// A window that takes the message but does not answer (a modal dialog opened
// by it, a long job in its handler) holds the executor for the whole time-out.
void checkWait(const char* name, std::uint32_t ms) {
  if (ms > kMaxMessageWaitMs) core::Fail("%s: %d ms is more than %d ms", name, ms, kMaxMessageWaitMs);
}

std::tuple<Handle, bool> sendTimeout(Handle h, std::uint32_t msg, Handle w, Handle l, std::uint32_t ms) {
  DWORD_PTR result = 0;
  LRESULT ok = ::SendMessageTimeoutW(ToHWND(h), msg, static_cast<WPARAM>(w), static_cast<LPARAM>(l), SMTO_ABORTIFHUNG,
                                     ms, &result);
  return {static_cast<Handle>(result), ok != 0};
}

}  // namespace

std::tuple<Handle, bool> SendTimeout(Handle h, std::uint32_t msg, Handle w, Handle l, std::uint32_t ms) {
  checkWait("SendTimeout", ms);
  return sendTimeout(h, msg, w, l, ms);
}

bool Post(Handle h, std::uint32_t msg, Handle w, Handle l) {
  return ::PostMessageW(ToHWND(h), msg, static_cast<WPARAM>(w), static_cast<LPARAM>(l)) != 0;
}

bool Responsive(Handle h, std::uint32_t ms) {
  checkWait("Responsive", ms);
  return std::get<1>(sendTimeout(h, WM_NULL, 0, 0, ms));
}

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
