#include "win32/files/remove_tree.h"

#include <windows.h>

#include <utility>
#include <vector>

#include "core/utf.h"
#include "win32/base/error.h"
#include "win32/base/handle.h"

namespace korvel::win32 {

namespace {

void removeEntry(const std::wstring& path, DWORD attributes, DWORD& failure) {
  if (attributes & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  bool ok = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
  if (!ok && failure == 0) failure = ::GetLastError();
}

}  // namespace

core::Error RemoveTree(const std::string& path) {
  std::wstring root = core::Widen(path);
  DWORD rootAttributes = ::GetFileAttributesW(root.c_str());
  if (rootAttributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = ::GetLastError();
    if (IsNotExistCode(code)) return {};
    return WinError("GetFileAttributesW " + path, code);
  }
  DWORD failure = 0;
  // Folders to empty, then to remove once their children are gone.
  struct Folder {
    std::wstring path;
    DWORD attributes;
    bool listed;
  };
  std::vector<Folder> stack;
  if ((rootAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(rootAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    stack.push_back({root, rootAttributes, false});
  } else {
    removeEntry(root, rootAttributes, failure);
  }
  while (!stack.empty()) {
    if (stack.back().listed) {
      Folder done = std::move(stack.back());
      stack.pop_back();
      removeEntry(done.path, done.attributes, failure);
      continue;
    }
    stack.back().listed = true;
    std::wstring folder = stack.back().path;
    WIN32_FIND_DATAW fd;
    FindHandle find(::FindFirstFileW((folder + L"\\*").c_str(), &fd));
    if (!find) continue;
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = folder + L"\\" + name;
      if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        stack.push_back({child, fd.dwFileAttributes, false});
      else
        removeEntry(child, fd.dwFileAttributes, failure);
    } while (::FindNextFileW(find.get(), &fd));
  }
  if (failure) return WinError("remove " + path, failure);
  return {};
}

}  // namespace korvel::win32
