// Links for the path tests. Wine's CreateSymbolicLinkW makes nothing, so a
// test makes a Unix symbolic link with the system's own ln, which Wine runs
// as a Unix program; GetFinalPathNameByHandleW follows such links.
#pragma once

#include <string>

namespace korvel::test {

// The Unix path of a Windows path; "" when Wine cannot say.
std::string UnixPath(const std::wstring& path);
// Makes link (which must not exist) point at target; false when it cannot.
bool MakeLink(const std::wstring& target, const std::wstring& link);

}  // namespace korvel::test
