// Key input as the guard reads it from "SendKeys" and "SendKeysTo".
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "win32/dispatch/action.h"
#include "win32/input/input.h"

namespace korvel::app {

inline constexpr std::uint32_t kKeyExtended = 0x1, kKeyUp = 0x2, kKeyUnicode = 0x4, kKeyScanCode = 0x8;

// The key list at argument i, whether it came typed or as JSON.
bool readKeys(const win32::Args& args, std::size_t i, std::vector<win32::KeybdInput>& out);

// The Windows key and scan codes are never sent; nor a chord that moves the
// foreground away from the program the check found in front (Ctrl+Esc,
// Ctrl+Shift+Esc, Alt+Tab, Alt+Esc), nor the keys that start programs or
// put the computer to sleep (browser, media, launch, sleep). down holds the modifiers left down by
// earlier lists; on success it becomes the state after this list.
core::Error keyChords(const std::vector<win32::KeybdInput>& keys, std::set<std::uint16_t>& down);

// The MRP-K/S screen engine's key test.
core::Error mrpKeys(const std::vector<win32::KeybdInput>& keys);

}  // namespace korvel::app
