// The window tests the guard needs: which arguments of an operation are
// windows, what lies under a point, the foreground, password fields, and the
// hint for a Remote Desktop session that cannot take input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32/dispatch/action.h"

namespace korvel::winclient {

// The handles at the row's window positions that lie below the number of
// arguments, in order; an argument that cannot be read as a handle is 0.
std::vector<std::uintptr_t> ArgWindows(const win32::Action& row, const win32::Args& args);

// ". This is a Remote Desktop session: ..." when this is a Remote Desktop
// session that has no foreground window or whose input desktop is not
// ready; else "".
std::string InputHint();

// A password edit: ES_PASSWORD in its style and "edit" in its class name.
bool PasswordField(std::uintptr_t h);

// The window under a screen point, seen through group boxes and static
// texts to the control behind them; 0 when none.
std::uintptr_t windowAtPoint(int x, int y);
std::string windowClass(std::uintptr_t h);
std::string windowTitle(std::uintptr_t h);
std::uintptr_t foregroundWindow();

}  // namespace korvel::winclient
