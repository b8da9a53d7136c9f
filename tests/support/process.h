// Runs a program to its end with captured output, for tests of programs.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "win32/base/handle.h"

namespace korvel::test {

struct ProgramRun {
  DWORD exitCode = 0;
  std::string out, err;
};

// Quotes one argument the way CommandLineToArgvW reads it back.
std::wstring QuoteArg(const std::wstring& arg);

// A program started and left running: its process handle and id.
struct StartedProcess {
  win32::UniqueHandle process;
  DWORD pid = 0;
};

// Starts exe with args (quoted as CommandLineToArgvW reads them back) and
// extra environment variables (added to this process's own); throws with
// what when it cannot start.
StartedProcess StartProgram(const std::wstring& exe, const std::vector<std::wstring>& args,
                            const std::vector<std::pair<std::wstring, std::wstring>>& env = {},
                            const char* what = "CreateProcessW failed");

// As StartProgram, but the program's first thread waits: thread is its
// handle, for ResumeThread once the test has placed the process.
StartedProcess StartProgramSuspended(const std::wstring& exe, const std::vector<std::wstring>& args,
                                     const std::vector<std::pair<std::wstring, std::wstring>>& env,
                                     win32::UniqueHandle& thread, const char* what = "CreateProcessW failed");

// Runs exe with args and extra environment variables (added to this
// process's own), waiting at most timeoutMs; throws on a time-out.
ProgramRun RunProgram(const std::wstring& exe, const std::vector<std::wstring>& args,
                      const std::vector<std::pair<std::wstring, std::wstring>>& env = {},
                      DWORD timeoutMs = 60000);

}  // namespace korvel::test
