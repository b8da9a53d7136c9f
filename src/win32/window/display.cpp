#include "win32/window/display.h"

#include <windows.h>

#include <chrono>
#include <mutex>

#include "core/utf.h"
#include "win32/base/handle.h"
#include "win32/window/window_info.h"

namespace korvel::win32 {

std::function<std::optional<std::vector<std::string>>()> LocaleOCRLanguages;

namespace {

std::mutex localeMu;
Locale localeCache;
std::optional<std::chrono::steady_clock::time_point> localeAt;
constexpr auto kLocaleLife = std::chrono::seconds(60);

using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using SetThreadDpiAwarenessContextFn = HANDLE(WINAPI*)(HANDLE);

// Functions newer Windows has, looked up at their first use.
template <class F>
F lookUp(const wchar_t* dll, const char* name) {
  HMODULE m = ::LoadLibraryW(dll);
  return m ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(m, name))) : nullptr;
}

}  // namespace

void declareDPIAware() {
  static std::once_flag once;
  std::call_once(once, [] { ::SetProcessDPIAware(); });
}

int SystemMetric(int index) { return ::GetSystemMetrics(index); }

int ScreenDPI() {
  WindowDC screen = WindowDC::Get(nullptr);
  int dpi = ::GetDeviceCaps(screen.get(), LOGPIXELSY);
  return dpi == 0 ? 96 : dpi;
}

int MonitorDPI(Handle h) {
  static auto getDpi = lookUp<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
  static auto setContext = lookUp<SetThreadDpiAwarenessContextFn>(L"user32.dll", "SetThreadDpiAwarenessContext");
  if (!getDpi || !setContext) return 0;
  // The context is per thread: everything below runs on this one.
  HANDLE old = setContext(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3)));  // per-monitor aware
  if (!old) return 0;
  ScopeExit restore([&] { setContext(old); });
  HMONITOR mon = ::MonitorFromWindow(ToHWND(h), MONITOR_DEFAULTTONEAREST);
  UINT x = 0, y = 0;
  if (getDpi(mon, 0, &x, &y) != S_OK) return 0;
  return static_cast<int>(y);
}

std::int32_t decimalMarkOf(const wchar_t* text, int n) {
  if (n <= 1 || text[0] == 0) return ',';
  std::string s = core::NarrowZ(text, static_cast<std::size_t>(n));
  core::Rune r = core::DecodeRune(s);
  return r.size == 0 ? ',' : static_cast<std::int32_t>(r.value);
}

std::int32_t DecimalMark() {
  wchar_t buf[8] = {};
  int n = ::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, 8);
  return decimalMarkOf(buf, n);
}

void forgetLocale() {
  std::lock_guard lock(localeMu);
  localeAt.reset();
}

Locale SystemLocale() {
  std::lock_guard lock(localeMu);
  auto now = std::chrono::steady_clock::now();
  if (localeAt && now - *localeAt < kLocaleLife) return localeCache;
  Locale l;
  l.ACP = ::GetACP();
  if (LocaleOCRLanguages) l.OCR = LocaleOCRLanguages();
  localeCache = l;
  localeAt = now;
  return l;
}

}  // namespace korvel::win32
