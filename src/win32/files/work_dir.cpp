#include "win32/files/work_dir.h"

#include <windows.h>

#include <mutex>
#include <vector>

#include "core/utf.h"

namespace korvel::win32 {

namespace {

std::string executableFolder() {
  std::vector<wchar_t> buf(32768);
  DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) return ".";
  std::wstring path(buf.data(), n);
  auto slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return ".";
  // The folder of "C:\agent.exe" is "C:\", as a cleaned path keeps the root.
  if (slash == 2 && path[1] == L':') return core::Narrow(path.substr(0, 3));
  return core::Narrow(path.substr(0, slash));
}

struct State {
  std::mutex mu;
  std::string dir = executableFolder();
};
State& state() {
  static State s;
  return s;
}

}  // namespace

std::string WorkDir() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.dir;
}

void SetWorkDir(std::string folder) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.dir = std::move(folder);
}

}  // namespace korvel::win32
