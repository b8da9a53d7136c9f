// Registry values the tests write into the test prefix (stand-in COM
// classes and the like).
#pragma once

#include <windows.h>

#include <string>

namespace korvel::test {

// Sets the text value name (nullptr: the key's default value) of root\key,
// creating the key when needed; a failure is left to the test's checks of
// what it registered.
void SetRegistryText(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value);

}  // namespace korvel::test
