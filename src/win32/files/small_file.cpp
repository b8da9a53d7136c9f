#include "win32/files/small_file.h"

#include <windows.h>

#include <algorithm>

#include "core/format.h"
#include "core/utf.h"
#include "win32/base/error.h"
#include "win32/base/handle.h"

namespace korvel::win32 {

namespace {

core::Error writeAll(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30)), written = 0;
    if (!::WriteFile(h, data.data(), chunk, &written, nullptr)) return LastError("WriteFile");
    if (written == 0) return WinError("WriteFile", ERROR_WRITE_FAULT);
    data.remove_prefix(written);
  }
  return {};
}

}  // namespace

core::Error ReadSmallFile(const std::string& path, std::size_t limit, std::string& out) {
  out.clear();
  UniqueHandle h(::CreateFileW(core::Widen(path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return LastError("CreateFileW");
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h.get(), &size)) return LastError("GetFileSizeEx");
  if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > limit)
    return core::Errorf("%s is larger than %d bytes", path, limit);
  out.resize(static_cast<std::size_t>(size.QuadPart));
  std::size_t got = 0;
  while (got < out.size()) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), out.data() + got, static_cast<DWORD>(out.size() - got), &n, nullptr))
      return LastError("ReadFile");
    if (n == 0) break;  // the file shrank meanwhile
    got += n;
  }
  out.resize(got);
  return {};
}

core::Error WriteSmallFile(const std::string& path, std::string_view data) {
  UniqueHandle h(::CreateFileW(core::Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return LastError("CreateFileW");
  return writeAll(h.get(), data);
}

core::Error WriteThroughSibling(const std::string& path, std::string_view data, const std::string& suffix,
                                bool replace, bool* existed) {
  if (existed) *existed = false;
  std::wstring target = core::Widen(path), tmp = core::Widen(path + suffix);
  {
    UniqueHandle h(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return LastError("CreateFileW");
    core::Error e = writeAll(h.get(), data);
    // On the disk before the move, so that a crash leaves the old file or the new one.
    if (!e && !::FlushFileBuffers(h.get())) e = LastError("FlushFileBuffers");
    if (e) {
      h.reset();
      ::DeleteFileW(tmp.c_str());
      return e;
    }
  }
  DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!::MoveFileExW(tmp.c_str(), target.c_str(), flags)) {
    DWORD code = ::GetLastError();
    ::DeleteFileW(tmp.c_str());
    if (!replace && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)) {
      if (existed) *existed = true;
      return {};
    }
    return WinError("MoveFileExW", code);
  }
  return {};
}

}  // namespace korvel::win32
