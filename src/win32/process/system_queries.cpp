#include "win32/process/system_queries.h"

#include <windows.h>
#include <tlhelp32.h>

#include <set>
#include <vector>

#include "core/format.h"
#include "core/utf.h"
#include "win32/window/enumeration.h"
#include "win32/base/error.h"
#include "win32/base/fold_compare.h"
#include "win32/base/handle.h"
#include "win32/process/process_image.h"
#include "win32/window/send_timeout.h"
#include "win32/process/sessions.h"
#include "win32/window/window_info.h"

namespace korvel::win32 {

namespace {

const wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

std::string stringValue(HKEY key, const wchar_t* name) {
  DWORD type = 0, bytes = 0;
  if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return "";
  if (type != REG_SZ && type != REG_EXPAND_SZ) return "";
  std::vector<wchar_t> buf(bytes / sizeof(wchar_t) + 1);
  DWORD size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) != ERROR_SUCCESS)
    return "";
  return core::NarrowZ(buf.data(), size / sizeof(wchar_t));
}

}  // namespace

std::uint16_t VersionLanguage(std::string path) {
  std::wstring p = core::Widen(path);
  DWORD handle = 0;
  DWORD size = ::GetFileVersionInfoSizeW(p.c_str(), &handle);
  if (size == 0) return 0;
  std::vector<BYTE> data(size);
  if (!::GetFileVersionInfoW(p.c_str(), 0, size, data.data())) return 0;
  void* value = nullptr;
  UINT len = 0;
  if (!::VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &value, &len) || len < 4 || !value) return 0;
  return *static_cast<const std::uint16_t*>(value);
}

std::optional<std::vector<UninstallEntry>> UninstallEntries() {
  std::optional<std::vector<UninstallEntry>> out;
  for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    RegKey root;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_ENUMERATE_SUB_KEYS | view, root.put()) !=
        ERROR_SUCCESS)
      continue;
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
      wchar_t name[256];
      DWORD len = 256;
      LSTATUS st = ::RegEnumKeyExW(root.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr);
      if (st == ERROR_MORE_DATA) continue;  // longer than any key name may be
      if (st != ERROR_SUCCESS) break;
      names.emplace_back(name, len);
    }
    for (const auto& name : names) {
      RegKey sub;
      if (::RegOpenKeyExW(root.get(), name.c_str(), 0, KEY_QUERY_VALUE | view, sub.put()) != ERROR_SUCCESS) continue;
      UninstallEntry e{stringValue(sub.get(), L"DisplayName"), stringValue(sub.get(), L"InstallLocation")};
      if (e.DisplayName.empty()) continue;
      if (!out) out.emplace();
      out->push_back(std::move(e));
    }
  }
  return out;
}

std::tuple<std::uint64_t, core::Error> RegistryInt(std::string path, std::string name, bool wow32) {
  RegKey key;
  REGSAM view = wow32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
  LSTATUS st = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, core::Widen(path).c_str(), 0, KEY_QUERY_VALUE | view, key.put());
  if (st != ERROR_SUCCESS) return {0, WinError("RegOpenKeyEx", static_cast<DWORD>(st))};
  std::wstring value = core::Widen(name);
  DWORD type = 0;
  BYTE data[8] = {};
  DWORD size = sizeof data;
  st = ::RegQueryValueExW(key.get(), value.c_str(), nullptr, &type, data, &size);
  if (st == ERROR_MORE_DATA) return {0, core::Errorf("registry value %s has unexpected type %d", name, type)};
  if (st != ERROR_SUCCESS) return {0, WinError("RegQueryValueEx", static_cast<DWORD>(st))};
  if (type == REG_DWORD && size == 4) {
    std::uint32_t v;
    memcpy(&v, data, 4);
    return {v, core::Error()};
  }
  if (type == REG_QWORD && size == 8) {
    std::uint64_t v;
    memcpy(&v, data, 8);
    return {v, core::Error()};
  }
  return {0, core::Errorf("registry value %s has unexpected type %d", name, type)};
}

bool exportViewTitle(const std::string& title, const std::string& name) {
  std::string stem = name;
  if (auto dot = name.rfind('.'); dot != std::string::npos) stem = name.substr(0, dot);
  return title == name || title.starts_with(name + " ") || title.starts_with(stem + " - ");
}

int CloseExportView(std::string path, int seconds) {
  UniqueHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return 0;
  FILETIME nowFt;
  ::GetSystemTimeAsFileTime(&nowFt);
  std::int64_t threshold = static_cast<std::int64_t>(FileTimeValue(nowFt)) - std::int64_t(seconds) * 10'000'000;
  std::uint32_t own = MySession();
  std::set<std::uint32_t> pids;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = ::Process32FirstW(snap.get(), &e); ok; ok = ::Process32NextW(snap.get(), &e)) {
    if (!EqualFold(core::NarrowZ(e.szExeFile, MAX_PATH), "notepad.exe")) continue;
    DWORD session = 0;
    if (!::ProcessIdToSessionId(e.th32ProcessID, &session) || session != own) continue;
    UniqueHandle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID));
    if (!h) continue;
    ProcessTimes t;
    if (processTimes(h.get(), t) || static_cast<std::int64_t>(t.Created) < threshold) continue;
    pids.insert(e.th32ProcessID);
  }
  if (pids.empty()) return 0;
  std::string name = LowerText(BaseName(path));
  int closed = 0;
  for (Handle w : TopWindows(pids)) {
    if (!exportViewTitle(LowerText(WindowTitle(w)), name)) continue;
    // The window's reaction is not awaited.
    Post(w, WM_CLOSE, 0, 0);
    ++closed;
  }
  return closed;
}

}  // namespace korvel::win32
