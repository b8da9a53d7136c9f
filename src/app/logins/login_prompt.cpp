#include "app/logins/login_prompt.h"

#include <objbase.h>

#include <mutex>
#include <string_view>

#include "core/log.h"
#include "core/utf.h"
#include "core/wipe.h"

namespace korvel::app {

static_assert(sizeof(void*) != 4 || sizeof(creduiInfo) == 20);

namespace {

constexpr DWORD kGenericPrompt = 0x1;       // CREDUIWIN_GENERIC
constexpr DWORD kPackGeneric = 0x4;         // CRED_PACK_GENERIC_CREDENTIALS
constexpr DWORD kField = 513;               // CREDUI_MAX_USERNAME_LENGTH + 1 and friends

using PromptFn = DWORD(WINAPI*)(creduiInfo*, DWORD, ULONG*, const void*, ULONG, void**, ULONG*, BOOL*, DWORD);
using UnpackFn = BOOL(WINAPI*)(DWORD, void*, DWORD, wchar_t*, DWORD*, wchar_t*, DWORD*, wchar_t*, DWORD*);

struct CredUI {
  PromptFn prompt = nullptr;
  UnpackFn unpack = nullptr;
};

// credui.dll from the system folder, loaded at the first prompt and kept.
const CredUI& credUI() {
  static CredUI ui;
  static std::once_flag once;
  std::call_once(once, [] {
    wchar_t system[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    if (!n || n >= MAX_PATH) return;
    HMODULE m = ::LoadLibraryW((std::wstring(system, n) + L"\\credui.dll").c_str());
    if (!m) {
      core::Logf("login prompt: credui.dll cannot be loaded (error %d)", static_cast<int>(::GetLastError()));
      return;
    }
    ui.prompt = reinterpret_cast<PromptFn>(reinterpret_cast<void*>(::GetProcAddress(m, "CredUIPromptForWindowsCredentialsW")));
    ui.unpack = reinterpret_cast<UnpackFn>(reinterpret_cast<void*>(::GetProcAddress(m, "CredUnPackAuthenticationBufferW")));
    if (!ui.prompt || !ui.unpack) ui = CredUI{};
  });
  return ui;
}

// A text that holds a NUL passes no text: the prompt's own default.
bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

bool PromptLogin(HWND parent, const std::string& caption, const std::string& message, protocol::Login& out) {
  out = protocol::Login{};
  const CredUI& ui = credUI();
  if (!ui.prompt) return false;
  std::wstring wcaption = core::Widen(caption), wmessage = core::Widen(message);
  creduiInfo info;
  info.parent = parent;
  info.message = hasNul(message) ? nullptr : wmessage.c_str();
  info.caption = hasNul(caption) ? nullptr : wcaption.c_str();
  ULONG package = 0;
  void* buffer = nullptr;
  ULONG size = 0;
  BOOL save = FALSE;
  DWORD result = ui.prompt(&info, 0, &package, nullptr, 0, &buffer, &size, &save, kGenericPrompt);
  if (result != 0 || !buffer) {
    if (buffer) {
      core::WipeBytes(buffer, size);
      ::CoTaskMemFree(buffer);
    }
    return false;
  }
  wchar_t user[kField] = {}, domain[kField] = {}, password[kField] = {};
  DWORD userLen = kField, domainLen = kField, passwordLen = kField;
  BOOL unpacked = ui.unpack(kPackGeneric, buffer, size, user, &userLen, domain, &domainLen, password, &passwordLen);
  core::WipeBytes(buffer, size);
  ::CoTaskMemFree(buffer);
  if (unpacked) {
    out.User = core::NarrowZ(user, kField);
    std::wstring w(password, ::wcsnlen(password, kField));
    out.Password = core::Narrow(w);
    core::Wipe(w);
  }
  core::WipeBytes(password, sizeof password);
  if (!unpacked) return false;
  if (out.User.empty()) {
    out = protocol::Login{};
    return false;
  }
  return true;
}

}  // namespace korvel::app
