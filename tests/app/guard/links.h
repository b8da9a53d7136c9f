// The tree of symbolic links that the build makes for the path tests (see
// tests/standins/guardlinks): Wine cannot make links at run time.
#pragma once

#include <string>

namespace korvel::test {

// The folder guard-links beside the test programs.
std::wstring LinkFixture();

}  // namespace korvel::test
