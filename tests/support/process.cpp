/*
 * Starts programs for tests with a quoted command line and an environment made of this process's
 * own plus extra variables. StartProgram and StartProgramSuspended share start and return while
 * the program runs; RunProgram gives it two pipes, reads both until they close and then collects
 * the exit code. Failures to start are thrown as exceptions.
 */
#include "support/process.h"

#include <map>
#include <stdexcept>
#include <thread>

#include "win32/base/handle.h"

namespace korvel::test {

std::wstring QuoteArg(const std::wstring& arg) {
  // An empty argument gets quotes as well, since without them it would vanish from the command
  // line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (std::size_t i = 0;; ++i) {
    // Backslashes are special only in front of a quote, so a run is counted first and written once
    // the character after it is known.
    std::size_t slashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++i, ++slashes;
    if (i == arg.size()) {
      out.append(slashes * 2, L'\\');
      break;
    }
    // The run is doubled and one more backslash escapes the quote itself: one backslash before a
    // quote becomes three.
    if (arg[i] == L'"') out.append(slashes * 2 + 1, L'\\');
    else out.append(slashes, L'\\');
    out += arg[i];
  }
  return out + L"\"";
}

namespace {
std::wstring environmentBlock(const std::vector<std::pair<std::wstring, std::wstring>>& extra) {
  std::map<std::wstring, std::wstring> vars;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (wchar_t* p = block; *p; p += wcslen(p) + 1) {
    std::wstring kv = p;
    // The search starts at 1 because Windows keeps hidden variables whose names begin with an
    // equals sign, such as =C:, and these must keep their names.
    auto eq = kv.find(L'=', 1);
    if (eq == std::wstring::npos) continue;
    vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  ::FreeEnvironmentStringsW(block);
  // Laid over the copied variables, so for the same key the value from extra wins.
  for (const auto& [k, v] : extra) vars[k] = v;
  std::wstring out;
  for (const auto& [k, v] : vars) out += k + L"=" + v + L'\0';
  // An empty string ends the block, so A=1 and B=2 are stored as A=1, zero, B=2, zero, zero.
  out += L'\0';
  return out;
}

void drain(HANDLE h, std::string& into) {
  char buf[4096];
  DWORD n;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) into.append(buf, n);
}
}  // namespace

namespace {
StartedProcess start(const std::wstring& exe, const std::vector<std::wstring>& args,
                     const std::vector<std::pair<std::wstring, std::wstring>>& env, const char* what,
                     win32::UniqueHandle* thread) {
  std::wstring cmd = QuoteArg(exe);
  for (const auto& a : args) cmd += L" " + QuoteArg(a);
  std::wstring envBlock = environmentBlock(env);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | (thread ? CREATE_SUSPENDED : 0);
  // CreateProcessW may write into the command line, hence the modifiable cmd.data(). No handles
  // are inherited here, unlike in RunProgram.
  if (!::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, flags, envBlock.data(), nullptr, &si, &pi))
    throw std::runtime_error(what);
  // The caller needs the thread's handle to resume a suspended program; otherwise it is closed at
  // once.
  if (thread) thread->reset(pi.hThread);
  else ::CloseHandle(pi.hThread);
  StartedProcess started;
  started.process.reset(pi.hProcess);
  started.pid = pi.dwProcessId;
  return started;
}
}  // namespace

StartedProcess StartProgram(const std::wstring& exe, const std::vector<std::wstring>& args,
                            const std::vector<std::pair<std::wstring, std::wstring>>& env, const char* what) {
  return start(exe, args, env, what, nullptr);
}

StartedProcess StartProgramSuspended(const std::wstring& exe, const std::vector<std::wstring>& args,
                                     const std::vector<std::pair<std::wstring, std::wstring>>& env,
                                     win32::UniqueHandle& thread, const char* what) {
  return start(exe, args, env, what, &thread);
}

ProgramRun RunProgram(const std::wstring& exe, const std::vector<std::wstring>& args,
                      const std::vector<std::pair<std::wstring, std::wstring>>& env, DWORD timeoutMs) {
  // TRUE makes the pipe ends inheritable. The two read ends lose that again below, so the program
  // receives only the ends it writes to.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE outR, outW, errR, errW;
  if (!::CreatePipe(&outR, &outW, &sa, 0) || !::CreatePipe(&errR, &errW, &sa, 0))
    throw std::runtime_error("CreatePipe failed");
  win32::UniqueHandle outRead(outR), outWrite(outW), errRead(errR), errWrite(errW);
  ::SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errR, HANDLE_FLAG_INHERIT, 0);

  std::wstring cmd = QuoteArg(exe);
  for (const auto& a : args) cmd += L" " + QuoteArg(a);
  std::wstring envBlock = environmentBlock(env);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = outW;
  si.hStdError = errW;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        envBlock.data(), nullptr, &si, &pi))
    throw std::runtime_error("CreateProcessW failed");
  win32::UniqueHandle process(pi.hProcess), thread(pi.hThread);
  // This process must give up its write ends, or the pipes would keep a writer after the program
  // ended and drain would never see their end.
  outWrite.reset();
  errWrite.reset();
  ProgramRun run;
  // Both pipes are read at the same time: a program blocked on a full stderr pipe would never
  // finish the stdout that drain waits for.
  std::thread errReader([&] { drain(errR, run.err); });
  drain(outR, run.out);
  errReader.join();
  if (::WaitForSingleObject(pi.hProcess, timeoutMs) != WAIT_OBJECT_0) {
    ::TerminateProcess(pi.hProcess, 1);
    throw std::runtime_error("program did not end in time");
  }
  ::GetExitCodeProcess(pi.hProcess, &run.exitCode);
  return run;
}

}  // namespace korvel::test
