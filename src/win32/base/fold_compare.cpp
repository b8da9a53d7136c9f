#include "win32/base/fold_compare.h"

#include <windows.h>

#include "core/utf.h"

namespace korvel::win32 {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a == b) return true;
  std::wstring wa = core::Widen(a), wb = core::Widen(b);
  return ::CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(), static_cast<int>(wb.size()),
                                TRUE) == CSTR_EQUAL;
}

std::string LowerText(std::string_view s) {
  std::wstring w = core::Widen(s);
  if (!w.empty()) ::CharLowerBuffW(w.data(), static_cast<DWORD>(w.size()));
  return core::Narrow(w);
}

std::string BaseName(std::string_view path) {
  auto i = path.find_last_of("\\/");
  return std::string(i == std::string_view::npos ? path : path.substr(i + 1));
}

std::string DirName(std::string_view path) {
  auto i = path.find_last_of("\\/");
  if (i == std::string_view::npos) return path.size() >= 2 && path[1] == ':' ? std::string(path.substr(0, 2)) : ".";
  if (i == 2 && path[1] == ':') return std::string(path.substr(0, 3));
  if (i == 0) return std::string(path.substr(0, 1));
  return std::string(path.substr(0, i));
}

}  // namespace korvel::win32
