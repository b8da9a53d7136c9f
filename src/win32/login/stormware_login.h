// The accounting programs' own sign-in windows as the POHODA/PAMICA sign-in
// watcher sees them: finding POHODA's or PAMICA's user sign-in window,
// typing a login into it, reading what the program answered, and bringing
// the agent's prompt to the front. The password is never set as a
// control's text: it is posted character by character.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "win32/dispatch/call_reply.h"

namespace korvel::win32 {

// The POHODA/PAMICA fill of a recognised sign-in window: the user into the
// upper of exactly two edits, the password into the lower, then Enter once
// the password's every character arrived.
std::string stormwareLogin(Handle h, const std::string& user, const std::string& password);

// The first enabled POHODA/PAMICA sign-in window (key "pohoda" or "pamica")
// whose process passes accept; 0 when none.
Handle StormwareLoginDialog(const std::string& key, const std::function<bool(std::uint32_t pid)>& accept);

// Types user and password into the sign-in window h and presses Enter:
// "ok", or "not_login" (not such a window, or not its two fields in their
// order) or "not_filled" (the user name did not read back, or characters of
// the password did not arrive).
std::string StormwareLoginWith(Handle h, const std::string& key, const std::string& user,
                               const std::string& password);

// What process pid shows after dialog was filled: "" while a sign-in window
// is shown (or dialog is still there), "message" for a one-button message
// box of the program, "in" when neither (signed in).
std::string StormwareLoginAnswer(std::uint32_t pid, Handle dialog, const std::string& key);

// Brings a top-level window of process pid that is not among before (or the
// Windows credential prompt) to the front, trying every 100 ms until
// timeout; true once one is the foreground window.
bool FocusNewWindow(std::uint32_t pid, const std::vector<Handle>& before, std::chrono::milliseconds timeout);

}  // namespace korvel::win32
