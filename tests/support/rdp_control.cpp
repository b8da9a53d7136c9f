#include "support/rdp_control.h"

#include <windows.h>

#include "support/registry.h"

namespace korvel::test {

namespace {

const wchar_t kClass[] = L"{8B918B82-7985-4C24-89DF-C33AD2BBFBCD}";

}  // namespace

void RegisterRdpControl() {
  std::wstring key = std::wstring(L"Software\\Classes\\CLSID\\") + kClass + L"\\InprocServer32";
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    SetRegistryText(root, key, nullptr, StandinPath(L"rdp_control.dll"));
    SetRegistryText(root, key, L"ThreadingModel", L"Apartment");
  }
}

void UnregisterRdpControl() {
  // The class key itself this time, so InprocServer32 and its values go with it.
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
  // A final newline adds no empty line, and a last line without one is kept: "a\nb" and "a\nb\n"
  // both give a and b.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace korvel::test
