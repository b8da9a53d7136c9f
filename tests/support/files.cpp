#include "support/files.h"

#include <windows.h>

#include <atomic>
#include <stdexcept>

#include "win32/base/handle.h"

namespace korvel::test {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  wchar_t base[MAX_PATH];
  DWORD n = ::GetTempPathW(MAX_PATH, base);
  std::wstring root(base, n);
  if (!root.empty() && root.back() == L'\\') root.pop_back();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring p = root + L"\\korvel-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                     std::to_wstring(counter++);
    if (::CreateDirectoryW(p.c_str(), nullptr)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("TempDir: cannot make a folder");
}

TempDir::~TempDir() { RemoveTree(path_); }

namespace {
// The final path of a file or folder ("" when it cannot be had).
std::wstring finalPath(const std::wstring& path) {
  win32::UniqueHandle h(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return L"";
  wchar_t buf[1024];
  DWORD n = ::GetFinalPathNameByHandleW(h.get(), buf, 1024, FILE_NAME_NORMALIZED);
  if (n == 0 || n >= 1024) return L"";
  return std::wstring(buf, n);
}

// Wine shows a Unix symlink to a folder as a plain folder: a child folder
// whose final path is not inside its parent's is a link, whose target must
// survive the removal.
bool leadsElsewhere(const std::wstring& parentFinal, const std::wstring& child, const std::wstring& name) {
  std::wstring f = finalPath(child);
  if (f.empty() || parentFinal.empty()) return true;
  std::wstring want = parentFinal + L"\\" + name;
  return ::CompareStringOrdinal(f.c_str(), -1, want.c_str(), -1, TRUE) != CSTR_EQUAL;
}
}  // namespace

void RemoveTree(const std::wstring& path) {
  std::wstring here = finalPath(path);
  WIN32_FIND_DATAW fd;
  win32::FindHandle find(::FindFirstFileW((path + L"\\*").c_str(), &fd));
  if (find) {
    do {
      std::wstring name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring full = path + L"\\" + name;
      if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
          !leadsElsewhere(here, full, name)) {
        RemoveTree(full);
      } else {
        ::SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ::RemoveDirectoryW(full.c_str());
        else ::DeleteFileW(full.c_str());
      }
    } while (::FindNextFileW(find.get(), &fd));
  }
  ::RemoveDirectoryW(path.c_str());
}

std::string ReadFileBytes(const std::wstring& path) {
  win32::UniqueHandle h(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
  if (!h) throw std::runtime_error("ReadFileBytes: cannot open");
  std::string out;
  char buf[65536];
  DWORD n = 0;
  while (::ReadFile(h.get(), buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  win32::UniqueHandle h(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (!h) throw std::runtime_error("WriteFileBytes: cannot create");
  std::size_t off = 0;
  while (off < bytes.size()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - off, 1 << 20));
    if (!::WriteFile(h.get(), bytes.data() + off, want, &n, nullptr)) throw std::runtime_error("WriteFileBytes: write");
    off += n;
  }
}

std::int64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a)) return -1;
  return (static_cast<std::int64_t>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

bool FileExists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void EachFile(const std::wstring& folder, const std::function<void(const std::wstring&)>& f) {
  WIN32_FIND_DATAW d;
  HANDLE h = ::FindFirstFileW((folder + L"\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = d.cFileName;
    if (name == L"." || name == L"..") continue;
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) EachFile(folder + L"\\" + name, f);
    else f(folder + L"\\" + name);
  } while (::FindNextFileW(h, &d));
  ::FindClose(h);
}

std::wstring ExeDir() {
  wchar_t buf[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::wstring p(buf, n);
  return p.substr(0, p.find_last_of(L"\\/"));
}

std::wstring StandinPath(const std::wstring& exeName) { return ExeDir() + L"\\" + exeName; }

}  // namespace korvel::test
