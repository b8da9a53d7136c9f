// The one message for a start that cannot go on.
#pragma once

#include "core/error.h"

namespace korvel::app {

// Logs "start: %v" and shows "The Korvel window could not be opened: "
// (in the Windows UI language) followed by the error's text.
void StartFailed(const core::Error& err);

// The Windows UI language: "cs", "sk" or "en".
const char* windowsLanguage();
// The text in lang: "cs" gives cs, "en" gives en, anything else sk.
const char* textIn(const char* lang, const char* sk, const char* cs, const char* en);

}  // namespace korvel::app
