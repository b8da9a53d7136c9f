// Path patterns: "*" any run of characters within one element, "?" one
// character, "[...]" one character of a class (ranges with "-", negation
// with "^"); "\" and "/" separate elements and nothing escapes.
#pragma once

#include <string_view>

#include "core/error.h"

namespace korvel::win32 {

// "syntax error in pattern"
extern const core::Error ErrBadPattern;

// Whether name matches the whole pattern; ErrBadPattern for a malformed one.
core::Error MatchPattern(std::string_view pattern, std::string_view name, bool& matched);
// Whether the text holds any of "*", "?", "[".
bool hasMeta(std::string_view path);

}  // namespace korvel::win32
