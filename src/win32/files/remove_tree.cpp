#include "win32/files/remove_tree.h"

#include <windows.h>

#include <utility>
#include <vector>

#include "core/utf.h"
#include "win32/base/error.h"
#include "win32/base/handle.h"

namespace korvel::win32 {

namespace {

// Where the file system resolves an entry opened as itself (a link the
// system marks as one is not followed); "" when that cannot be told.
std::wstring finalPath(const std::wstring& path) {
  UniqueHandle h(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return L"";
  std::wstring buf(32768, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h.get(), buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  if (n == 0 || n >= buf.size()) return L"";
  buf.resize(n);
  return buf;
}

// Whether the entry name in a folder whose final path is folderFinal leads
// somewhere else: a link that the file system does not mark as one (a Unix
// symbolic link as Wine shows it), which the calls below would follow, so
// it is neither entered nor removed. Unknown final paths count as no link.
bool leadsElsewhere(const std::wstring& folderFinal, const std::wstring& path, const std::wstring& name) {
  if (folderFinal.empty()) return false;
  std::wstring f = finalPath(path);
  if (f.empty()) return false;
  std::wstring want = folderFinal + L"\\" + name;
  return ::CompareStringOrdinal(f.c_str(), static_cast<int>(f.size()), want.c_str(), static_cast<int>(want.size()),
                                TRUE) != CSTR_EQUAL;
}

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
    std::wstring folderFinal = finalPath(folder);
    WIN32_FIND_DATAW fd;
    FindHandle find(::FindFirstFileW((folder + L"\\*").c_str(), &fd));
    if (!find) continue;
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = folder + L"\\" + name;
      if (leadsElsewhere(folderFinal, child, name)) {
        if (failure == 0) failure = ERROR_CANT_RESOLVE_FILENAME;
        continue;
      }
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
