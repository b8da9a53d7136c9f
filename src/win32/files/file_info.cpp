#include "win32/files/file_info.h"

#include "core/format.h"
#include "win32/base/error.h"

namespace korvel::win32 {

std::string rfc3339(std::uint64_t ticks, int offsetMinutes) {
  std::int64_t local = static_cast<std::int64_t>(ticks) + std::int64_t(offsetMinutes) * 60 * 10'000'000;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(local));
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(local) >> 32);
  SYSTEMTIME st{};
  if (local < 0 || !::FileTimeToSystemTime(&ft, &st)) return "0001-01-01T00:00:00Z";
  std::string out = core::Format("%04d-%02d-%02dT%02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                                 st.wSecond);
  int fraction = static_cast<int>(local % 10'000'000);
  if (fraction) {
    std::string digits = core::Format("%07d", fraction);
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  if (offsetMinutes == 0) return out + "Z";
  int m = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  return out + core::Format("%c%02d:%02d", offsetMinutes < 0 ? '-' : '+', m / 60, m % 60);
}

std::string ModTime::Text() const {
  if (ticks == 0) return "0001-01-01T00:00:00Z";
  // The offset that held at that moment, daylight saving included.
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{}, local{};
  FILETIME localFt{};
  int offset = 0;
  if (::FileTimeToSystemTime(&ft, &utc) && ::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) &&
      ::SystemTimeToFileTime(&local, &localFt)) {
    std::int64_t a = static_cast<std::int64_t>((std::uint64_t(localFt.dwHighDateTime) << 32) | localFt.dwLowDateTime);
    // SYSTEMTIME keeps milliseconds only.
    std::int64_t b = static_cast<std::int64_t>(ticks - ticks % 10'000);
    offset = static_cast<int>((a - b) / (60LL * 10'000'000));
  }
  return rfc3339(ticks, offset);
}

void ModTime::ToJSON(core::json::Writer& w) const { w.String(Text()); }

FileInfo fileInfoOf(const std::string& name, DWORD attributes, DWORD sizeHigh, DWORD sizeLow, const FILETIME& written) {
  FileInfo fi;
  fi.Name = name;
  fi.Dir = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  fi.Size = fi.Dir ? 0 : static_cast<std::int64_t>((std::uint64_t(sizeHigh) << 32) | sizeLow);
  fi.MTime.ticks = (std::uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  return fi;
}

core::Error PathError(std::string_view op, std::string_view path, DWORD code) {
  auto e = core::Error::New(core::Format("%s %s: %s", op, path, SystemMessage(code)));
  if (IsNotExistCode(code)) return e.As({core::ErrNotExist}, code);
  return e.As({}, code);
}

}  // namespace korvel::win32
