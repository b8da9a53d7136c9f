// Comparing names without regard to case, as Windows compares file names.
#pragma once

#include <string>
#include <string_view>

namespace korvel::win32 {

// Equal ignoring case (Windows' ordinal comparison of upper-cased texts).
bool EqualFold(std::string_view a, std::string_view b);
// The text in lower case (Windows' own case mapping).
std::string LowerText(std::string_view s);
// The last element of a path: the text after the last "\" or "/".
std::string BaseName(std::string_view path);
// The path without its last element and the separator before it ("." when
// there is no separator; a drive's root keeps its backslash).
std::string DirName(std::string_view path);

}  // namespace korvel::win32
