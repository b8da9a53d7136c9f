#include "win32/process/process_image.h"

#include <vector>

#include "core/utf.h"
#include "win32/base/error.h"
#include "win32/base/handle.h"
#include "win32/files/unc_path.h"

namespace korvel::win32 {

std::string imageName(HANDLE process) {
  std::vector<wchar_t> buf(32768);
  DWORD size = static_cast<DWORD>(buf.size());
  if (!::QueryFullProcessImageNameW(process, 0, buf.data(), &size)) return "";
  return UNCPath(core::Narrow(std::wstring_view(buf.data(), size)));
}

std::string ProcessImage(std::uint32_t pid) {
  UniqueHandle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!h) return "";
  return imageName(h.get());
}

core::Error processTimes(HANDLE process, ProcessTimes& out) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return LastError("GetProcessTimes");
  out.Created = FileTimeValue(created);
  out.Exited = FileTimeValue(exited);
  return {};
}

}  // namespace korvel::win32
