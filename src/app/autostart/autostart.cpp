/*
 * Creates, removes and checks the Run value that starts the app at sign-in, with a marker file
 * holding the user's choice. Apply and Set take mu_ and leave the registry work to set(); set()
 * and on() take no lock themselves, so a caller has to. At start the marker decides and the
 * registry follows it; a switch by the user changes both, in an order that depends on the
 * direction. setAutostart makes the change on the calling thread, then report reads the state back
 * on a new one, so the page is told what the registry holds and not what was asked for.
 */
#include "app/autostart/autostart.h"

#include <windows.h>

#include <memory>
#include <thread>

#include "core/log.h"
#include "core/utf.h"
#include "win32/base/error.h"
#include "win32/base/handle.h"

namespace korvel::app {
namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kApprovedKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

core::Error DeleteValue(HKEY key, const std::string& name) {
  LSTATUS st = ::RegDeleteValueW(key, core::Widen(name).c_str());
  // A value that is not there counts as deleted, so set() can go through its names without looking
  // first.
  if (st == ERROR_SUCCESS || st == ERROR_FILE_NOT_FOUND) return {};
  return win32::WinError("RegDeleteValue " + name, static_cast<DWORD>(st));
}

core::Error ExePath(std::wstring& out) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return win32::LastError("GetModuleFileNameW");
    // A cut path comes back with n equal to the buffer's size, so only n < size proves it whole.
    // The buffer grows 260, 520, 1040 and so on until it fits.
    if (n < path.size()) {
      path.resize(n);
      out = path;
      return {};
    }
    path.resize(path.size() * 2);
  }
}

// Whether the Run value name holds a string.
bool RunString(HKEY run, const std::string& name) {
  DWORD type = 0;
  LSTATUS st = ::RegQueryValueExW(run, core::Widen(name).c_str(), nullptr, &type, nullptr, nullptr);
  return st == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ);
}

// Whether Windows' startup settings mark name disabled (bit 0 of the first
// byte); an entry that cannot be read counts as approval.
bool Disabled(HKEY approved, const std::string& name) {
  // Null when the approval key could not be opened: then nothing is marked disabled.
  if (!approved) return false;
  std::wstring wname = core::Widen(name);
  DWORD size = 0, type = 0;
  if (::RegQueryValueExW(approved, wname.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0)
    return false;
  std::vector<BYTE> data(size);
  if (::RegQueryValueExW(approved, wname.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS || size == 0)
    return false;
  // For example, a first byte of 3 means disabled and 2 means enabled.
  return (data[0] & 1) != 0;
}

}  // namespace

core::Error Autostart::set(bool on) {
  win32::RegKey run;
  LSTATUS st = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, run.put(), nullptr);
  if (st != ERROR_SUCCESS) return win32::WinError("RegCreateKeyEx Run", static_cast<DWORD>(st));
  std::vector<std::string> names = Old;
  names.push_back(Name);
  for (const auto& n : names) {
    // When switching on, Name is overwritten below instead of deleted; the old names go in both
    // directions, so the app is not started twice.
    if (on && n == Name) continue;
    if (core::Error e = DeleteValue(run.get(), n)) return e;
  }
  if (!on) return {};
  std::wstring exe;
  if (core::Error e = ExePath(exe)) return e;
  // The value is a command line: without the quotes a path with spaces could be split at the first
  // one.
  std::wstring data = L"\"" + exe + L"\"";
  st = ::RegSetValueExW(run.get(), core::Widen(Name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  if (st != ERROR_SUCCESS) return win32::WinError("RegSetValueEx " + Name, static_cast<DWORD>(st));
  // An entry left here could still mark the new Run value disabled, and on() would go on returning
  // false.
  win32::RegKey approved;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kApprovedKey, 0, KEY_SET_VALUE, approved.put()) != ERROR_SUCCESS) return {};
  return DeleteValue(approved.get(), Name);
}

bool Autostart::on() {
  win32::RegKey run;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, run.put()) != ERROR_SUCCESS) return false;
  win32::RegKey approved;
  ::RegOpenKeyExW(HKEY_CURRENT_USER, kApprovedKey, 0, KEY_QUERY_VALUE, approved.put());
  std::vector<std::string> names{Name};
  // An old name still starts the app, so it counts as on too.
  names.insert(names.end(), Old.begin(), Old.end());
  for (const auto& n : names)
    if (RunString(run.get(), n) && !Disabled(approved.get(), n)) return true;
  return false;
}

core::Error Autostart::Apply() {
  std::lock_guard lock(mu_);
  core::Error err;
  DWORD attr = ::GetFileAttributesW(offFile().c_str());
  if (attr != INVALID_FILE_ATTRIBUTES) {
    err = set(false);
  } else if (win32::IsNotExistCode(::GetLastError())) {
    err = set(true);
  } else {
    // It is unknown whether the marker exists, so the registry stays as it is.
    err = win32::LastError("GetFileAttributesW mcp-autostart-off");
  }
  if (err) core::Logf("autostart: %v", err);
  return err;
}

core::Error Autostart::Set(bool on) {
  std::lock_guard lock(mu_);
  std::wstring marker = offFile();
  if (on) {
    // Registry first, marker second: if this fails the marker still says off, and the two agree.
    if (core::Error e = set(true)) return e;
    if (!::DeleteFileW(marker.c_str()) && !win32::IsNotExistCode(::GetLastError())) {
      core::Error e = win32::LastError("DeleteFile mcp-autostart-off");
      // The marker still says off: the registry goes back to match it.
      set(false);
      return e;
    }
    return {};
  }
  // Marker first here: if set(false) then fails, the choice is already kept and the next Apply
  // tries the registry again.
  win32::UniqueHandle f(::CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return win32::LastError("CreateFile mcp-autostart-off");
  f.reset();
  return set(false);
}

void Autostart::report(const std::function<void(const protocol::Msg&)>& send) {
  // Held across the send, so that reports leave in the order their states were read; mu_ is
  // released before it, so a slow send does not hold up Set.
  std::lock_guard reportLock(smu_);
  bool state;
  {
    std::lock_guard lock(mu_);
    state = on();
  }
  protocol::Msg m;
  m.Type = "autostart";
  m.Text = state ? "on" : "off";
  send(m);
}

void setAutostart(std::shared_ptr<Autostart> a, bool on, std::function<void(const protocol::Msg&)> send) {
  if (core::Error e = a->Set(on)) core::Logf("autostart: %v", e);
  std::thread([a, send] { a->report(send); }).detach();
}

}  // namespace korvel::app
