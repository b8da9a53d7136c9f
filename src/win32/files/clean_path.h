// Lexical path cleaning in the Windows form: "/" becomes "\", runs of
// separators collapse, "." elements go, ".." removes the element before it
// (and is dropped at a root); the volume (a drive or \\server\share) stays.
#pragma once

#include <string>
#include <string_view>

namespace korvel::win32 {

std::string CleanPath(std::string_view path);
// The last element of a path, trailing separators and the volume left out;
// "." for an empty path and "\" for a root.
std::string PathBase(std::string_view path);
// The length of the volume at the front: 2 for "C:", the whole of
// "\\server\share" for a UNC path, 0 for none.
std::size_t volumeLength(std::string_view path);

}  // namespace korvel::win32
