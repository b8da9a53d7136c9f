// Runs a program to its end with captured output, for tests of programs.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace korvel::test {

struct ProgramRun {
  DWORD exitCode = 0;
  std::string out, err;
};

// Quotes one argument the way CommandLineToArgvW reads it back.
std::wstring QuoteArg(const std::wstring& arg);

// Runs exe with args and extra environment variables (added to this
// process's own), waiting at most timeoutMs; throws on a time-out.
ProgramRun RunProgram(const std::wstring& exe, const std::vector<std::wstring>& args,
                      const std::vector<std::pair<std::wstring, std::wstring>>& env = {},
                      DWORD timeoutMs = 60000);

}  // namespace korvel::test
