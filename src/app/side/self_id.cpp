#include "app/side/self_id.h"

#include <cstdint>

#include "core/format.h"
#include "core/utf.h"
#include "win32/files/files.h"
#include "win32/process/own_executable.h"

namespace korvel::app {

namespace {

// FILETIME ticks (100 ns since 1601) of the Unix epoch.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000LL;

}  // namespace

std::string selfID(const std::string& version) {
  std::wstring exe;
  if (win32::OwnExecutable(exe)) return version;
  auto [info, err] = win32::Stat(core::Narrow(exe));
  if (err || info.Dir) return version;
  std::int64_t nanos = (static_cast<std::int64_t>(info.MTime.ticks) - kUnixEpochTicks) * 100;
  return core::Format("%s-%d-%d", version, info.Size, nanos);
}

}  // namespace korvel::app
