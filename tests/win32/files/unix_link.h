// Links for the tests. Wine's CreateSymbolicLinkW makes nothing, so a test
// makes a Unix symbolic link, which Wine follows like a Windows link.
#pragma once

#include <string>

namespace korvel::test {

// The Unix path of a Windows path; "" when Wine cannot tell it.
std::string UnixPath(const std::wstring& path);
// Makes link (a Windows path) a symbolic link to target; false on failure.
bool UnixSymlink(const std::wstring& target, const std::wstring& link);

}  // namespace korvel::test
