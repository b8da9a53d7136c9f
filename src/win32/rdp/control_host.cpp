#include "win32/rdp/control_host.h"

#include <atomic>
#include <string>

#include "win32/base/error.h"

namespace korvel::win32 {

// {302D8188-0052-4807-806A-362B628F9AC5}
const IID kIIDMsRdpExtendedSettings = {0x302D8188, 0x0052, 0x4807, {0x80, 0x6A, 0x36, 0x2B, 0x62, 0x8F, 0x9A, 0xC5}};

namespace {

using AtlAxWinInitFn = BOOL(WINAPI*)();
using AtlAxGetControlFn = HRESULT(WINAPI*)(HWND, IUnknown**);

// atl.dll from the system folder only, loaded once for the process's life:
// its window class stays registered while any host window exists.
HMODULE atlModule() {
  static HMODULE module = ::LoadLibraryExW(L"atl.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module;
}

template <class F>
F atlFunction(const char* name) {
  HMODULE m = atlModule();
  return m ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(m, name))) : nullptr;
}

}  // namespace

core::Error AtlHostInit() {
  // The host class is registered once for the process; a second call (a
  // view made anew) fails on some ATLs with "class already exists".
  static std::atomic<bool> registered{false};
  if (registered.load()) return {};
  if (!atlModule()) return LastError("AtlAxWinInit");
  auto init = atlFunction<AtlAxWinInitFn>("AtlAxWinInit");
  if (!init) return LastError("AtlAxWinInit");
  if (!init() && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return LastError("AtlAxWinInit");
  registered.store(true);
  return {};
}

HRESULT AtlHostControl(HWND host, ComPtr<IUnknown>& out) {
  out.reset();
  auto get = atlFunction<AtlAxGetControlFn>("AtlAxGetControl");
  if (!get) return E_NOINTERFACE;
  return get(host, out.put());
}

HRESULT PutExtendedSetting(IUnknown* control, std::wstring_view name, VARIANT& value, HRESULT& queryResult) {
  ComPtr<IMsRdpExtendedSettings> settings;
  queryResult = control->QueryInterface(kIIDMsRdpExtendedSettings, settings.put_void());
  if (FAILED(queryResult) || !settings) {
    if (SUCCEEDED(queryResult)) queryResult = E_NOINTERFACE;
    return queryResult;
  }
  Bstr text(std::wstring(name).c_str());
  return settings->put_Property(text.get(), &value);
}

}  // namespace korvel::win32
