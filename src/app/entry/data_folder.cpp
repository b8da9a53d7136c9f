#include "app/entry/data_folder.h"

#include <windows.h>

#include "core/utf.h"
#include "win32/base/environment.h"
#include "win32/base/error.h"

namespace korvel::app {

std::wstring DataFolderPath() {
  std::wstring v = core::Widen(win32::Getenv("LOCALAPPDATA"));
  if (v.empty()) return L"Trindle";
  if (v.back() != L'\\' && v.back() != L'/') v += L'\\';
  return v + L"Trindle";
}

core::Error MakeFolders(const std::wstring& path) {
  if (path.empty()) return core::Error::New("mkdir: empty path");
  DWORD attr = ::GetFileAttributesW(path.c_str());
  if (attr != INVALID_FILE_ATTRIBUTES) {
    if (attr & FILE_ATTRIBUTE_DIRECTORY) return {};
    return win32::WinError("CreateDirectoryW " + std::string(path.begin(), path.end()), ERROR_ALREADY_EXISTS);
  }
  auto slash = path.find_last_of(L"\\/");
  if (slash != std::wstring::npos && slash > 0) {
    std::wstring parent = path.substr(0, slash);
    // Stop at a drive root such as "C:".
    if (!(parent.size() == 2 && parent[1] == L':'))
      if (core::Error e = MakeFolders(parent)) return e;
  }
  if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return win32::LastError("CreateDirectoryW");
  return {};
}

}  // namespace korvel::app
