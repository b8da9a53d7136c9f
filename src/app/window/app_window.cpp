#include "app/window/app_window.h"

#include <windows.h>
#include <commdlg.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <thread>

#include "app/window/message_box.h"
#include "app/window/navigation.h"
#include "app/entry/start_failed.h"
#include "app/window/window_mark.h"
#include "core/format.h"
#include "core/log.h"
#include "core/utf.h"
#include "win32/base/callback.h"
#include "win32/base/error.h"
#include "win32/files/remove_tree.h"
#include "win32/files/small_file.h"

namespace korvel::app {

Rect within(const Rect& r, const Rect& a) {
  if (!(a.L < a.R) || !(a.T < a.B)) return r;
  std::int32_t width = std::min(a.R - a.L, r.R - r.L);
  std::int32_t height = std::min(a.B - a.T, r.B - r.T);
  Rect out;
  out.L = std::max(a.L, std::min(r.L, a.R - width));
  out.T = std::max(a.T, std::min(r.T, a.B - height));
  out.R = out.L + width;
  out.B = out.T + height;
  return out;
}

Rect docked(const Rect& workArea, int dpi) {
  std::int32_t w = workArea.R - workArea.L;
  std::int32_t width = std::min(w, std::max(w / 3, dpi * 420 / 96));
  return Rect{workArea.R - width, workArea.T, workArea.R, workArea.B};
}

void AppWindow::Do(std::function<void()> f) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(f));
  }
  ::PostMessageW(hwnd, kRunQueueMessage, 0, 0);
}

void AppWindow::runQueue() {
  std::vector<std::function<void()>> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(queue_);
  }
  // Each queued function on its own: one that throws is logged, and the
  // ones after it still run.
  for (auto& f : batch) win32::Contained("app window", f);
}

namespace {

std::atomic<AppWindow*> current{nullptr};

const char kStatusPage[] =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
    "html,body{height:100%;margin:0}"
    "body{display:grid;place-items:center;font-family:\"Segoe UI\",sans-serif;background:#fafafa;color:#3f3f46}"
    ".name{font-weight:bold;font-size:20px;color:#18181b}"
    "</style></head><body><div><div class=\"name\">Korvel</div><p>%s</p></div></body></html>";

const char kDownloadPage[] = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

Rect ToRect(const RECT& r) { return Rect{r.left, r.top, r.right, r.bottom}; }

int SystemDpi() {
  using Fn = UINT(WINAPI*)();
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  auto fn = user32 ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(user32, "GetDpiForSystem")))
                   : nullptr;
  UINT dpi = fn ? fn() : 0;
  return dpi ? static_cast<int>(dpi) : 96;
}

LRESULT handleMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  AppWindow* w = current.load();
  switch (msg) {
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      if (w && w->view && w->view->HasController()) w->view->ParentMoved();
      break;
    case WM_SIZE:
      if (w && w->view) w->view->Fit();
      break;
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE && w && w->view) w->view->Focus();
      break;
    case 0x02E0: {  // WM_DPICHANGED
      Rect suggested = ToRect(*reinterpret_cast<const RECT*>(lp));
      Rect r = within(suggested, workAreaOf(suggested));
      if (r.L < r.R && r.T < r.B)
        ::SetWindowPos(hwnd, nullptr, r.L, r.T, r.W(), r.H(),
                       SWP_NOZORDER | SWP_NOACTIVATE);
      if (w && w->view) w->view->Fit();
      return 0;
    }
    case kRunQueueMessage:
      if (w) w->runQueue();
      return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

// No exception leaves for Windows' own frames: a throw is logged and the
// message answered as unhandled.
LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  LRESULT result = 0;
  if (!win32::Contained("app window", [&] { result = handleMessage(hwnd, msg, wp, lp); })) return 0;
  return result;
}

core::Error openWindow(const std::wstring& viewFolder, win32::WebViewHost::MessageHandler handler,
                       const std::string& script, const std::string& origin, OpenOutside outside,
                       AppWindow*& out) {
  if (!::CreateDirectoryW(viewFolder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return win32::LastError("mkdir " + core::Narrow(viewFolder));
  // The view is this light grey before its first page paints.
  ::SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", L"FFFAFAFA");

  HINSTANCE module = ::GetModuleHandleW(nullptr);
  auto icon = static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
  // Lives as long as the window class.
  HBRUSH brush = ::CreateSolidBrush(RGB(0xFA, 0xFA, 0xFA));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = module;
  wc.hIcon = icon;
  wc.hbrBackground = brush;
  wc.lpszClassName = L"Korvel";
  // A second registration in one process fails harmlessly; a starting copy
  // finds a running copy's window by this class.
  ::RegisterClassExW(&wc);

  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  Rect r = docked(ToRect(work), SystemDpi());
  HWND hwnd = ::CreateWindowExW(0, L"Korvel", L"Korvel", WS_OVERLAPPEDWINDOW, r.L, r.T, r.W(),
                                r.H(), nullptr, nullptr, module, nullptr);
  if (!hwnd) return core::Error::New("CreateWindowEx failed");

  // Window and view live as long as the process: other tasks may still
  // queue work for them while the app ends.
  auto* host = new win32::WebViewHost(viewFolder, std::move(handler));
  auto* w = new AppWindow();
  w->hwnd = hwnd;
  w->view = host;
  current.store(w);
  out = w;
  if (!host->Embed(hwnd)) {
    core::Logf("start: WebView2: %v", host->EmbedError());
    current.store(nullptr);
    return core::Error::New("WebView2 did not start");
  }
  host->DisableDevToolsAndStatusBar();
  if (core::Error e = limitNavigation(*host, origin, std::move(outside))) {
    current.store(nullptr);
    return e;
  }
  if (core::Error e = host->AddScriptOnDocumentCreated(script)) core::Logf("start: the page script: %v", e);

  ::ShowWindow(hwnd, SW_SHOW);
  if (!::IsWindowVisible(hwnd)) ::ShowWindow(hwnd, SW_SHOW);
  if (!::IsWindowVisible(hwnd)) {
    current.store(nullptr);
    return core::Error::New("ShowWindow failed");
  }
  ::UpdateWindow(hwnd);
  host->Show();
  host->Fit();
  host->Focus();
  return {};
}

void DeleteTree(const std::wstring& path) { (void)win32::RemoveTree(core::Narrow(path)); }

void WriteMark(const std::wstring& path, const std::string& text) {
  (void)win32::WriteSmallFile(core::Narrow(path), text);
}

// Shows the crash message on a task of its own and waits until it is closed
// or the time is up (the box may stay open after that).
void ShowCrashMessage(const std::string& text, std::chrono::milliseconds wait) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool closed = false;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, text] {
    message(text);
    std::lock_guard lock(shared->mu);
    shared->closed = true;
    shared->cv.notify_all();
  }).detach();
  std::unique_lock lock(shared->mu);
  shared->cv.wait_for(lock, wait, [&] { return shared->closed; });
}

}  // namespace

AppWindow* currentWindow() { return current.load(); }

Rect workAreaOf(const Rect& r) {
  RECT want{r.L, r.T, r.R, r.B};
  HMONITOR monitor = ::MonitorFromRect(&want, MONITOR_DEFAULTTONEAREST);
  if (!monitor) return {};
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!::GetMonitorInfoW(monitor, &info)) return {};
  return ToRect(info.rcWork);
}

std::string statusPage(const std::string& text) {
  std::string page = kStatusPage;
  page.replace(page.find("%s"), 2, text);
  return page;
}

void RunWindow(WindowSession& s) {
  HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  struct ComScope {
    bool on;
    ~ComScope() {
      if (on) ::CoUninitialize();
    }
  } comScope{SUCCEEDED(com)};
  auto stage = [&](const char* name) {
    if (s.stage) s.stage(name);
  };
  auto done = [&] { return s.done ? s.done() : true; };
  auto t = [&](const std::string& sk, const std::string& cs, const std::string& en) {
    return s.t ? s.t(sk, cs, en) : sk;
  };

  stage("WebView2 version");
  std::string version;
  core::Error versionErr = win32::WebView2Version(version);
  if (versionErr || version.empty()) {
    if (!versionErr) versionErr = core::Error::New("no WebView2 runtime version");
    core::Logf("start: WebView2 is missing: %v", versionErr);
    done();
    message(t(std::string("Chýba Microsoft Edge WebView2 Runtime. Nainštalujte ho z ") + kDownloadPage +
                  " a spustite Korvel znova.",
              std::string("Chybí Microsoft Edge WebView2 Runtime. Nainstalujte ho z ") + kDownloadPage +
                  " a spusťte Korvel znovu.",
              std::string("Microsoft Edge WebView2 Runtime is missing. Install it from ") + kDownloadPage +
                  " and start Korvel again."));
    return;
  }

  std::wstring viewFolder = s.dataFolder + L"\\webview";
  std::wstring markPath = s.dataFolder + L"\\webview-starting";
  if (::GetFileAttributesW(markPath.c_str()) != INVALID_FILE_ATTRIBUTES) {
    core::Logf("start: the window did not start last time: its WebView2 data is deleted");
    DeleteTree(viewFolder);
    ::DeleteFileW(markPath.c_str());
    ShowCrashMessage(
        t("Okno Korvel sa minule nespustilo. Jeho údaje WebView2 sme vymazali; ak sa to zopakuje, opravte Microsoft "
          "Edge WebView2 Runtime v Nastavenia > Aplikácie.",
          "Okno Korvel se minule nespustilo. Jeho údaje WebView2 jsme smazali; pokud se to zopakuje, opravte "
          "Microsoft Edge WebView2 Runtime v Nastavení > Aplikace.",
          "The Korvel window did not start last time. Its WebView2 data was deleted; if this happens again, repair "
          "Microsoft Edge WebView2 Runtime in Settings > Apps."),
        s.crashMessageWait);
  }

  std::string key = MakePageKey();
  std::string mark = ownWindowMark();
  WriteMark(markPath, mark);
  std::string origin = ServerOrigin(s.url);
  std::string script = pageScript(origin, key);

  // The page bridge reads the window's handle once it exists.
  auto windowHandle = std::make_shared<HWND>(nullptr);
  PageActions actions = s.page;
  actions.window = windowHandle.get();
  auto bridge = [key, actions, windowHandle](const std::string& text) { pageMessage(key, actions, text); };

  stage("WebView2 window");
  AppWindow* w = nullptr;
  core::Error openErr = openWindow(viewFolder, bridge, script, origin, s.outside ? s.outside : OpenOutside(openOutside), w);
  clearWindowMark(s.dataFolder, mark);
  if (w && ::IsWindow(w->hwnd)) *windowHandle = w->hwnd;
  if (!done()) return;
  if (openErr) {
    if (w && ::IsWindow(w->hwnd)) ::DestroyWindow(w->hwnd);
    // DestroyWindow posted WM_QUIT for a loop that never runs.
    MSG m;
    while (::PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    StartFailed(openErr);
    return;
  }
  core::Logf("start: the window is open");
  std::string connecting = t("Pripájam sa…", "Připojuji se…", "Connecting…");
  w->Do([w, connecting] { w->view->NavigateToString(statusPage(connecting)); });

  auto serverPage = std::make_shared<std::atomic<bool>>(false);
  auto onMsg = [w, origin, serverPage](const std::string& type, const std::string& text) {
    if (type != "ui") return;
    if (allowedPage(text, origin, false) && text.rfind("http", 0) == 0) {
      serverPage->store(true);
      w->Do([w, text] { w->view->Navigate(text); });
      return;
    }
    core::Logf("window: not the server's page: %q", text);
  };
  auto tt = s.t;
  auto onState = [w, serverPage, tt](bool connected, const core::Error&) {
    if (connected || serverPage->load()) return;
    std::string text = tt ? tt("Server nie je dostupný, skúšam znova…", "Server není dostupný, zkouším znovu…",
                               "The server is not available, trying again…")
                          : "Server nie je dostupný, skúšam znova…";
    w->Do([w, serverPage, text] {
      // A "ui" that came meanwhile wins.
      if (!serverPage->load()) w->view->NavigateToString(statusPage(text));
    });
  };
  HWND hwnd = w->hwnd;
  auto quit = [hwnd] { ::PostMessageW(hwnd, WM_CLOSE, 0, 0); };
  if (s.install) s.install(onMsg, onState, quit);

  std::stop_source stop;
  if (s.run) {
    auto run = s.run;
    std::thread([run, token = stop.get_token()] { run(token); }).detach();
  }
  if (s.onWindow) s.onWindow();

  MSG m;
  for (;;) {
    BOOL r = ::GetMessageW(&m, nullptr, 0, 0);
    if (r == 0 || r == -1) break;
    ::TranslateMessage(&m);
    ::DispatchMessageW(&m);
  }
  stop.request_stop();
}

std::string PickProgram(const ProgramChecks& checks) {
  const char* lang = windowsLanguage();
  std::wstring title = core::Widen(textIn(
      lang, "Kde je program? Vyberte Pohoda.exe, Pamica.exe, Omega.exe, Olymp.exe, ONIX.exe alebo mrpks.exe",
      "Kde je program? Vyberte Pohoda.exe, Pamica.exe, Omega.exe, Olymp.exe, ONIX.exe nebo mrpks.exe",
      "Where is the program? Choose Pohoda.exe, Pamica.exe, Omega.exe, Olymp.exe, ONIX.exe or mrpks.exe"));
  // Description and pattern, each ended by a NUL, and a NUL after the last.
  std::wstring filter =
      L"POHODA, PAMICA, Omega, Olymp, ONIX, MRP-K/S (Pohoda.exe, Pamica.exe, Omega.exe, Olymp.exe, ONIX.exe, "
      L"mrpks.exe)";
  filter += L'\0';
  filter += L"Pohoda.exe;Pamica.exe;StwPam.exe;Omega.exe;Olymp.exe;ONIX.exe;mrpks.exe";
  filter += L'\0';
  filter += L'\0';
  std::wstring file(1024, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrTitle = title.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
  if (!::GetOpenFileNameW(&ofn)) return "";
  std::string path = core::Narrow(file.c_str());
  if (checks.uncPath) path = checks.uncPath(path);
  if (checks.isProgram && checks.isProgram(path)) {
    core::Logf("program chosen: %s", path);
    return path;
  }
  message(textIn(lang, "Vyberte Pohoda.exe, Pamica.exe, Omega.exe, Olymp.exe, ONIX.exe alebo mrpks.exe.",
                 "Vyberte Pohoda.exe, Pamica.exe, Omega.exe, Olymp.exe, ONIX.exe nebo mrpks.exe.",
                 "Choose Pohoda.exe, Pamica.exe, Omega.exe, Olymp.exe, ONIX.exe or mrpks.exe."));
  return "";
}

}  // namespace korvel::app
