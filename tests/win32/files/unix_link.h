// Links for the tests. Wine's CreateSymbolicLinkW makes nothing, so a test
// makes a Unix symbolic link, which Wine follows like a Windows link.
#pragma once

#include <string>

namespace korvel::test {

// The Unix path of a Windows path; "" when Wine cannot tell it.
std::string UnixPath(const std::wstring& path);
// Makes link (a Windows path) a symbolic link to target; false on failure.
bool UnixSymlink(const std::wstring& target, const std::wstring& link);

// Runs a Unix shell script (for what Wine does slowly, such as filling a
// folder with thousands of files) and waits until it has written the Unix
// file named by done; false when it did not.
bool UnixShell(const std::string& script, const std::string& done);

}  // namespace korvel::test
