#include "win32/files/unc_path.h"

#include <windows.h>
#include <winnetwk.h>

#include "core/utf.h"

namespace korvel::win32 {

namespace {
// Only "X:\..." is a path on a drive; "X:name" is relative to the drive's
// current folder and stays as it is.
bool onDriveRoot(std::string_view path) { return path.size() >= 3 && path[1] == ':' && path[2] == '\\'; }
}  // namespace

std::optional<std::string> uncJoin(std::string_view path, std::wstring_view remoteName) {
  if (!onDriveRoot(path)) return std::nullopt;
  auto nul = remoteName.find(L'\0');
  if (nul != std::wstring_view::npos) remoteName = remoteName.substr(0, nul);
  while (!remoteName.empty() && remoteName.back() == L'\\') remoteName.remove_suffix(1);
  if (remoteName.size() < 2 || remoteName.substr(0, 2) != L"\\\\") return std::nullopt;
  return core::Narrow(remoteName) + std::string(path.substr(2));
}

std::string UNCPath(const std::string& path) {
  if (!onDriveRoot(path)) return path;
  std::wstring root = core::Widen(path.substr(0, 3));
  if (::GetDriveTypeW(root.c_str()) != DRIVE_REMOTE) return path;
  std::wstring drive = root.substr(0, 2);
  wchar_t remote[1024] = {};
  DWORD length = 1024;
  if (::WNetGetConnectionW(drive.c_str(), remote, &length) != NO_ERROR) return path;
  auto joined = uncJoin(path, std::wstring_view(remote, 1024));
  return joined ? *joined : path;
}

}  // namespace korvel::win32
