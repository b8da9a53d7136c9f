// Message boxes of a program under test: found by caption, read, closed.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace korvel::test {

// Waits up to timeoutMs for a dialog window captioned caption (of process
// pid when not 0), returns the texts of its static controls joined by "\n",
// and closes it with its OK button.
std::optional<std::string> TakeMessageBox(const std::wstring& caption, DWORD pid = 0, DWORD timeoutMs = 30000);

// Waits up to timeoutMs for cond() to hold, checking every few milliseconds.
bool WaitFor(const std::function<bool()>& cond, DWORD timeoutMs = 30000);

}  // namespace korvel::test
