#include "support/rdp_control.h"

#include <windows.h>

namespace korvel::test {

namespace {

const wchar_t kClass[] = L"{8B918B82-7985-4C24-89DF-C33AD2BBFBCD}";

void setValue(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY k = nullptr;
  if (::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return;
  ::RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(k);
}

}  // namespace

void RegisterRdpControl() {
  std::wstring key = std::wstring(L"Software\\Classes\\CLSID\\") + kClass + L"\\InprocServer32";
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    setValue(root, key, nullptr, StandinPath(L"rdp_control.dll"));
    setValue(root, key, L"ThreadingModel", L"Apartment");
  }
}

void UnregisterRdpControl() {
  std::wstring key = std::wstring(L"Software\\Classes\\CLSID\\") + kClass;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) ::RegDeleteTreeW(root, key.c_str());
}

RdpRecord::RdpRecord(const TempDir& dir) : path_(dir / L"rdp.log") {
  ::SetEnvironmentVariableW(L"KORVEL_RDP_RECORD", path_.c_str());
}

RdpRecord::~RdpRecord() { ::SetEnvironmentVariableW(L"KORVEL_RDP_RECORD", nullptr); }

std::vector<std::string> RdpRecord::Lines() const {
  std::vector<std::string> lines;
  if (!FileExists(path_)) return lines;
  std::string text = ReadFileBytes(path_);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace korvel::test
