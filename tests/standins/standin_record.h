// The record a stand-in program keeps for its test: one line at a time
// appended to the file the test named, window texts written as UTF-8.
#pragma once

#include <windows.h>

#include <string>

namespace korvel::test {

inline void RecordLine(HANDLE file, const std::string& line) {
  std::string l = line + "\n";
  DWORD n = 0;
  ::WriteFile(file, l.data(), static_cast<DWORD>(l.size()), &n, nullptr);
}

inline std::string UTF8(const std::wstring& w) {
  if (w.empty()) return "";
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace korvel::test
