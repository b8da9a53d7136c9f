// The Windows credential prompt through which the user types a program's
// user name and password.
#pragma once

#include <windows.h>

#include <string>

#include "protocol/login.h"

namespace korvel::app {

// The CREDUI_INFOW record: size (always 20), parent, message, caption, banner.
struct creduiInfo {
  DWORD size = 20;
  HWND parent = nullptr;
  const wchar_t* message = nullptr;
  const wchar_t* caption = nullptr;
  HBITMAP banner = nullptr;
};

// Shows the generic-credential prompt (no save check box) owned by parent
// and blocks until the user answers. True only when the user confirmed with
// a non-empty user name; out then holds User and Password. A cancel or any
// failure gives false and the zero Login. The prompt's own buffers are
// overwritten with zeros before they are freed.
bool PromptLogin(HWND parent, const std::string& caption, const std::string& message, protocol::Login& out);

}  // namespace korvel::app
