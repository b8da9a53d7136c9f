// What the fills of the programs' own sign-in windows share: recognising a
// sign-in window, finding its fields and buttons, typing into them and
// clicking. The password is never set as a control's text: it is posted
// character by character, and its echo (the field's text length) is what
// tells that every character arrived.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "win32/dispatch/call_reply.h"

namespace korvel::win32 {

// Whether h is a shown top-level sign-in window of the program key
// ("pohoda", "pamica", "omega", "olymp", "mrp") of that program's own
// executable.
bool isProgramLogin(Handle h, const std::string& key);

// The fields of h whose class passes classOK, visible, of h's process and
// wholly inside h, from the top down.
std::vector<Handle> loginEdits(Handle h, const std::function<bool(const std::string& cls)>& classOK);
// Whether the field is a password field (ES_PASSWORD).
bool passwordStyle(Handle field);

// A child's button text: its title without "&", "<", ">" and blanks at the
// ends, folded.
std::string buttonText(Handle h);
// The first shown, enabled child of h's process whose button text is text;
// 0 when none.
Handle buttonNamed(Handle h, std::string_view text);
// The first shown button-class child of h's process whose button text is
// text, enabled or not; 0 when none.
Handle buttonOrDisabled(Handle h, std::string_view text);
// Posts a left click at the button's centre; false when a post failed.
bool clickAt(Handle button);
// buttonNamed and clickAt; false when no such button or a post failed.
bool clickButton(Handle h, std::string_view text);

// Types the user name into the field; true when it reads back exactly.
bool typeUser(Handle field, const std::string& user);
// Empties the field, then posts one WM_CHAR per UTF-16 unit of password.
bool postPassword(Handle field, const std::string& password);
// Waits for the password field to hold as many characters as the password
// (and for extra, when given, to hold as well): up to kEchoAttempts asks,
// kEchoGapMs apart. The field is emptied when the echo never comes.
inline constexpr int kEchoAttempts = 40;
inline constexpr int kEchoGapMs = 50;
bool passwordEcho(Handle field, const std::string& password, const std::function<bool()>& extra = {});
// Empties a password field after a failed fill.
void clearField(Handle field);

// Calls test up to 50 times, 100 ms apart; true at its first success.
bool waitFor(const std::function<bool()>& test);

}  // namespace korvel::win32
