#include "app/window/message_box.h"

#include <windows.h>

#include "core/utf.h"

namespace korvel::app {

void message(const std::string& text) {
  std::wstring w = core::Widen(text);
  ::MessageBoxW(nullptr, w.c_str(), L"Korvel", MB_ICONINFORMATION | MB_OK);
}

}  // namespace korvel::app
