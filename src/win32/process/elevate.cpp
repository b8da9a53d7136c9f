#include "win32/process/elevate.h"

#include <windows.h>
#include <shellapi.h>

#include "win32/base/error.h"
#include "win32/base/handle.h"

namespace korvel::win32 {

namespace {
constexpr DWORD kElevatedWaitMs = 120 * 1000;
}

core::Error RunElevated(const std::wstring& exe, const std::wstring& args) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = exe.c_str();
  info.lpParameters = args.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) return LastError("ShellExecuteExW");
  UniqueHandle process(info.hProcess);
  if (!process) return core::Error::New("no process");
  if (::WaitForSingleObject(process.get(), kElevatedWaitMs) == WAIT_FAILED) return LastError("WaitForSingleObject");
  return {};
}

}  // namespace korvel::win32
