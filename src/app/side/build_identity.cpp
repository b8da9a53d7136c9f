#include "app/side/build_identity.h"

#include <windows.h>

#include <cstdint>
#include <vector>

#include "core/format.h"
#include "core/utf.h"

namespace korvel::app {

namespace {

// FILETIME ticks from 1601 to 1970.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000;

std::string thisExecutable() {
  std::vector<wchar_t> buf(32768);
  DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) return "";
  return core::Narrow(std::wstring(buf.data(), n));
}

}  // namespace

std::string buildIdentity(const std::string& version, const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (path.empty() || !::GetFileAttributesExW(core::Widen(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return version;
  std::int64_t size = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  std::int64_t ticks = (static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                       data.ftLastWriteTime.dwLowDateTime;
  return core::Format("%s-%d-%d", version, size, (ticks - kUnixEpochTicks) * 100);
}

std::string selfID(const std::string& version) { return buildIdentity(version, thisExecutable()); }

}  // namespace korvel::app
