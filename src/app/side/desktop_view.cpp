#include "app/side/desktop_view.h"

#include <algorithm>
#include <future>
#include <map>

#include "core/format.h"
#include "core/log.h"
#include "core/utf.h"
#include "protocol/msg.h"
#include "win32/automation/automation.h"
#include "win32/base/error.h"
#include "win32/base/handle.h"
#include "win32/rdp/control_host.h"

namespace korvel::app {

LRESULT CALLBACK sideProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

namespace {

using Clock = std::chrono::steady_clock;

constexpr wchar_t kClassName[] = L"KorvelSide";
constexpr UINT kRunQueue = WM_APP + 1;
constexpr UINT_PTR kConnectTimer = 1;
constexpr UINT_PTR kPollTimer = 2;
constexpr auto kConnectGap = std::chrono::seconds(20);
constexpr auto kPendingFor = std::chrono::seconds(10);
constexpr auto kDisconnectWait = std::chrono::seconds(5);
constexpr wchar_t kClientKey[] = L"Software\\Microsoft\\Terminal Server Client";
constexpr wchar_t kSuppressWhenMinimized[] = L"RemoteDesktop_SuppressWhenMinimized";
// The control connects to this computer's own child session.
constexpr char kLoopbackHost[] = "localhost";

std::mutex mapMu;
std::map<HWND, SideView*>& views() {
  static std::map<HWND, SideView*> m;
  return m;
}

SideView* viewOf(HWND hwnd) {
  std::lock_guard lock(mapMu);
  auto it = views().find(hwnd);
  return it == views().end() ? nullptr : it->second;
}

core::Error windowsError(const std::string& what, DWORD code) {
  return core::Error::New(what + ": " + win32::SystemMessage(code)).As({}, code);
}

std::string hex(HRESULT hr) { return core::Format("%#x", static_cast<std::uint32_t>(hr)); }

win32::Variant intValue(long v) {
  win32::Variant out;
  out.get()->vt = VT_I4;
  out.get()->lVal = v;
  return out;
}

win32::Variant boolValue(bool v) {
  win32::Variant out;
  out.get()->vt = VT_BOOL;
  out.get()->boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  return out;
}

win32::Variant textValue(const std::string& v) {
  win32::Variant out;
  out.get()->vt = VT_BSTR;
  out.get()->bstrVal = ::SysAllocString(core::Widen(v).c_str());
  return out;
}

// A setting whose failure leaves the control usable: logged only.
void put(IDispatch* object, const wchar_t* name, const win32::Variant& value) {
  win32::OleError e = win32::PutProperty(object, name, value);
  if (e) core::Logf("side: %s: %v", core::Narrow(name), e.Text());
}

void registerClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    HINSTANCE module = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = sideProc;
    wc.hInstance = module;
    wc.hIcon = static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kClassName;
    ::RegisterClassExW(&wc);
  });
}

}  // namespace

std::string SideTitle(const TextChooser& t) {
  return t("Korvel – plocha asistenta", "Korvel – plocha asistenta", "Korvel – the assistant's desktop");
}

SideSizes SideSizesFor(int screenWidth, int screenHeight) {
  int w = std::clamp(screenWidth, 1024, 3840);
  int h = std::clamp(screenHeight, 768, 2160);
  // The remote desktop's width must be even.
  return {w & ~1, h, w / 2 + 16, h / 2 + 39};
}

std::string SideConnectNow(const ChildSessionAnswer& child, std::uint32_t owned, std::uint32_t candidate) {
  if (!child.known) return "no connect: Windows does not tell whether its second desktop exists";
  if (!child.exists || child.id == owned || child.id == candidate) return "";
  return core::Format("no connect: Windows' second desktop (session %d) appeared meanwhile, not this app's [%d %d]",
                      child.id, owned, candidate);
}

void KeepDrawn() {
  const std::string name = core::Narrow(kSuppressWhenMinimized);
  win32::RegKey key;
  LONG rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, kClientKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                              key.put(), nullptr);
  if (rc != ERROR_SUCCESS) {
    core::Logf("side: %s: %v", name, win32::WinError("RegCreateKeyExW", static_cast<DWORD>(rc)));
    return;
  }
  HKEY raw = key.get();
  DWORD value = 0, type = 0, size = sizeof value;
  rc = ::RegQueryValueExW(raw, kSuppressWhenMinimized, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  if (rc == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value && value == 2) {
    protocol::SetSideDrawn(true);
    return;
  }
  value = 2;
  rc = ::RegSetValueExW(raw, kSuppressWhenMinimized, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  if (rc != ERROR_SUCCESS) {
    core::Logf("side: %s: %v", name, win32::WinError("RegSetValueExW", static_cast<DWORD>(rc)));
    return;
  }
  protocol::SetSideDrawn(true);
}

LRESULT CALLBACK sideProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  SideView* view = viewOf(hwnd);
  if (!view) return ::DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case kRunQueue: {
      std::vector<std::function<void()>> work;
      {
        std::lock_guard lock(view->mu_);
        work.swap(view->queue_);
      }
      for (auto& f : work) f();
      return 0;
    }
    case WM_TIMER:
      if (wParam == kConnectTimer) {
        view->connectTimer();
        return 0;
      }
      if (wParam == kPollTimer) {
        view->pollTimer();
        return 0;
      }
      break;
    case WM_SIZE:
      if (view->ax_) {
        RECT r{};
        ::GetClientRect(hwnd, &r);
        ::MoveWindow(view->ax_, 0, 0, std::max<LONG>(1, r.right - r.left), std::max<LONG>(1, r.bottom - r.top), TRUE);
      }
      break;
    case WM_CLOSE:
      // The user's close hides the window; the connection and the desktop stay.
      ::ShowWindow(hwnd, SW_HIDE);
      return 0;
    case WM_DESTROY:
      view->destroyed();
      ::PostQuitMessage(0);
      return 0;
  }
  return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

std::pair<std::shared_ptr<SideView>, core::Error> SideView::Open(const TextChooser& t, ChildSessionQuery child) {
  KeepDrawn();
  std::shared_ptr<SideView> view(new SideView());
  view->child_ = std::move(child);
  // Shared with the thread, which may still be leaving set_value when Open returns.
  auto made = std::make_shared<std::promise<core::Error>>();
  std::future<core::Error> result = made->get_future();
  SideView* v = view.get();
  view->thread_ = std::thread([v, t, made] {
    HRESULT hr = ::OleInitialize(nullptr);
    if (hr != S_OK && hr != S_FALSE) {
      {
        std::lock_guard lock(v->mu_);
        v->gone_ = true;
      }
      made->set_value(core::Errorf("OleInitialize %#x", static_cast<std::uint32_t>(hr)));
      return;
    }
    core::Error err = v->create(t);
    if (err) {
      if (v->disp_) std::exchange(v->disp_, nullptr)->Release();
      if (v->hwnd_) ::DestroyWindow(v->hwnd_);
      {
        std::lock_guard lock(v->mu_);
        v->gone_ = true;
      }
      ::OleUninitialize();
      made->set_value(err);
      return;
    }
    made->set_value({});
    v->run();
  });
  core::Error err = result.get();
  if (err) {
    view->thread_.join();
    return {nullptr, err};
  }
  return {view, {}};
}

SideView::~SideView() {
  if (!thread_.joinable()) return;
  Do([this] { ::DestroyWindow(hwnd_); });
  thread_.join();
}

core::Error SideView::create(const TextChooser& t) {
  registerClass();
  SideSizes sizes = SideSizesFor(::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
  HINSTANCE module = ::GetModuleHandleW(nullptr);
  hwnd_ = ::CreateWindowExW(0, kClassName, core::Widen(SideTitle(t)).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                            CW_USEDEFAULT, sizes.windowWidth, sizes.windowHeight, nullptr, nullptr, module, nullptr);
  if (!hwnd_) return windowsError("CreateWindowEx", ::GetLastError());
  {
    std::lock_guard lock(mapMu);
    views()[hwnd_] = this;
  }
  ::ShowWindow(hwnd_, SW_SHOWMINNOACTIVE);

  if (core::Error err = win32::AtlHostInit()) return err;
  RECT r{};
  ::GetClientRect(hwnd_, &r);
  ax_ = ::CreateWindowExW(0, win32::kAtlHostClass, win32::kRemoteDesktopControl, WS_CHILD | WS_VISIBLE, 0, 0,
                          std::max<LONG>(1, r.right - r.left), std::max<LONG>(1, r.bottom - r.top), hwnd_, nullptr,
                          module, nullptr);
  if (!ax_) return windowsError("the Remote Desktop control", ::GetLastError());
  win32::ComPtr<IUnknown> control;
  HRESULT hr = win32::AtlHostControl(ax_, control);
  if (hr != S_OK || !control) return core::Error::New("the Remote Desktop control: " + hex(hr));

  win32::Variant yes = boolValue(true);
  HRESULT queried = S_OK;
  hr = win32::PutExtendedSetting(control.get(), L"ConnectToChildSession", *yes.get(), queried);
  if (FAILED(queried))
    return core::Errorf("IMsRdpExtendedSettings: %w", win32::HResultError("QueryInterface", queried));
  if (FAILED(hr)) return core::Error::New("ConnectToChildSession: " + hex(hr));

  win32::ComPtr<IDispatch> disp;
  hr = control.As(IID_IDispatch, disp);
  if (FAILED(hr) || !disp) return win32::HResultError("IDispatch", FAILED(hr) ? hr : E_NOINTERFACE);
  disp_ = disp.detach();

  put(disp_, L"Server", textValue(kLoopbackHost));
  put(disp_, L"DesktopWidth", intValue(sizes.desktopWidth));
  put(disp_, L"DesktopHeight", intValue(sizes.desktopHeight));
  put(disp_, L"ColorDepth", intValue(32));

  win32::Variant got;
  win32::OleError e = win32::GetProperty(disp_, L"AdvancedSettings9", {}, got);
  win32::ComPtr<IDispatch> advanced = e ? win32::ComPtr<IDispatch>() : win32::DispatchValue(got);
  if (!advanced)
    return core::Errorf("AdvancedSettings9: %w",
                        core::Error::New(e ? e.Text() : std::string("the control answers no object")));
  put(advanced.get(), L"EnableCredSspSupport", boolValue(true));
  put(advanced.get(), L"AuthenticationLevel", intValue(0));
  put(advanced.get(), L"NegotiateSecurityLayer", boolValue(true));
  put(advanced.get(), L"SmartSizing", boolValue(true));
  put(advanced.get(), L"PerformanceFlags", intValue(0x80));
  put(advanced.get(), L"GrabFocusOnConnect", boolValue(false));
  for (const wchar_t* name :
       {L"RedirectClipboard", L"RedirectDrives", L"RedirectPrinters", L"RedirectPorts", L"RedirectSmartCards"})
    put(advanced.get(), name, boolValue(false));

  win32::Variant securedValue;
  if (!win32::GetProperty(disp_, L"SecuredSettings2", {}, securedValue)) {
    if (win32::ComPtr<IDispatch> secured = win32::DispatchValue(securedValue)) {
      put(secured.get(), L"KeyboardHookMode", intValue(0));
      put(secured.get(), L"AudioRedirectionMode", intValue(2));
    }
  }
  return {};
}

void SideView::run() {
  MSG msg;
  for (;;) {
    BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  if (disp_) std::exchange(disp_, nullptr)->Release();
  {
    std::lock_guard lock(mu_);
    gone_ = true;
    queue_.clear();
  }
  ::OleUninitialize();
}

void SideView::destroyed() {
  {
    std::lock_guard lock(mapMu);
    views().erase(hwnd_);
  }
  std::lock_guard lock(mu_);
  gone_ = true;
  state_ = 0;
  want_ = false;
}

void SideView::Do(std::function<void()> f) {
  {
    std::lock_guard lock(mu_);
    if (gone_) return;
    queue_.push_back(std::move(f));
  }
  ::PostMessageW(hwnd_, kRunQueue, 0, 0);
}

void SideView::Connect(std::uint32_t owned, std::uint32_t candidate) {
  {
    std::lock_guard lock(mu_);
    auto now = Clock::now();
    if (gone_ || state_ != 0) return;
    if (asked_ != Clock::time_point{} && now - asked_ < kConnectGap) return;
    asked_ = now;
    want_ = true;
    allowed_[0] = owned;
    allowed_[1] = candidate;
  }
  Do([this] {
    if (!::IsWindowVisible(hwnd_)) ::ShowWindow(hwnd_, SW_SHOWMINNOACTIVE);
    ::SetTimer(hwnd_, kConnectTimer, 1500, nullptr);
  });
}

void SideView::Disconnect() {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  Do([this, done] {
    ::KillTimer(hwnd_, kConnectTimer);
    ::KillTimer(hwnd_, kPollTimer);
    if (disp_) {
      win32::Variant ignored;
      win32::CallMethod(disp_, L"Disconnect", {}, ignored);
    }
    ::ShowWindow(hwnd_, SW_HIDE);
    {
      std::lock_guard lock(mu_);
      state_ = 0;
      want_ = false;
    }
    done->set_value();
  });
  finished.wait_for(kDisconnectWait);
  std::lock_guard lock(mu_);
  asked_ = Clock::time_point{};
}

void SideView::Show() {
  Do([this] {
    ::ShowWindow(hwnd_, SW_RESTORE);
    ::SetForegroundWindow(hwnd_);
  });
}

void SideView::Retitle(const TextChooser& t) {
  std::wstring title = core::Widen(SideTitle(t));
  Do([this, title] { ::SetWindowTextW(hwnd_, title.c_str()); });
}

void SideView::SetNote(const std::string& text) {
  bool changed;
  {
    std::lock_guard lock(mu_);
    changed = note_ != text;
    note_ = text;
  }
  if (changed && !text.empty()) core::Logf("side: %s", text);
}

void SideView::connectTimer() {
  ::KillTimer(hwnd_, kConnectTimer);
  std::uint32_t owned, candidate;
  {
    std::lock_guard lock(mu_);
    if (!want_) return;
    owned = allowed_[0];
    candidate = allowed_[1];
  }
  if (!disp_) return;
  std::string no = SideConnectNow(child_ ? child_() : ChildSessionAnswer{}, owned, candidate);
  if (!no.empty()) {
    SetNote(no);
    return;
  }
  win32::Variant ignored;
  if (win32::OleError e = win32::CallMethod(disp_, L"Connect", {}, ignored)) SetNote("Connect: " + e.Text());
  ::SetTimer(hwnd_, kPollTimer, 1000, nullptr);
}

void SideView::pollTimer() {
  long value = 0;
  if (disp_) {
    win32::Variant got;
    if (win32::OleError e = win32::GetProperty(disp_, L"Connected", {}, got)) {
      SetNote("Connected: " + e.Text());
    } else if (got.type() == VT_I4 || got.type() == VT_I2) {
      value = got.type() == VT_I4 ? got.get()->lVal : got.get()->iVal;
    } else {
      SetNote(core::Format("Connected is of variant type %d", static_cast<int>(got.type())));
    }
  }
  std::int32_t was;
  {
    std::lock_guard lock(mu_);
    was = state_;
    state_ = static_cast<std::int32_t>(value);
  }
  if (was != value) core::Logf("side: the desktop's window: connected %d -> %d", was, value);
  if (value == 1) {
    std::lock_guard lock(mu_);
    note_.clear();
  } else if (value == 0 && disp_) {
    win32::Variant reason;
    long code = 0;
    if (!win32::GetProperty(disp_, L"ExtendedDisconnectReason", {}, reason) && win32::IntValue(reason, code) &&
        code != 0)
      SetNote(core::Format("disconnected (extended reason %d)", code));
  }
}

bool SideView::Connected() {
  std::lock_guard lock(mu_);
  return state_ == 1;
}

bool SideView::Connecting() {
  std::lock_guard lock(mu_);
  return state_ == 2;
}

bool SideView::Pending() {
  std::lock_guard lock(mu_);
  return want_ && (state_ == 2 || (asked_ != Clock::time_point{} && Clock::now() - asked_ < kPendingFor));
}

bool SideView::Gone() {
  std::lock_guard lock(mu_);
  return gone_;
}

std::string SideView::Status() {
  std::lock_guard lock(mu_);
  if (state_ == 2) return "its window connects";
  if (asked_ == Clock::time_point{}) return "its window is made";
  if (!note_.empty()) return "its window is not connected: " + note_;
  return "its window is not connected yet";
}

std::pair<std::shared_ptr<SideViewPort>, core::Error> OpenSideView(const TextChooser& t, ChildSessionQuery child) {
  auto [view, err] = SideView::Open(t, std::move(child));
  return {view, err};
}

std::pair<std::shared_ptr<SideViewPort>, core::Error> SideViewSlot::Need(const Opener& open) {
  std::lock_guard lock(mu_);
  if (view_ && !view_->Gone()) return {view_, {}};
  // A window destroyed under the view (by its thread's end or from outside)
  // leaves a view of no use: the next need opens a new one.
  view_.reset();
  auto [view, err] = open();
  if (err) return {nullptr, err};
  view_ = view;
  return {view_, {}};
}

std::pair<std::shared_ptr<SideViewPort>, core::Error> SideViewSlot::Need(const TextChooser& t,
                                                                         const ChildSessionQuery& child) {
  return Need([&] { return OpenSideView(t, child); });
}

std::shared_ptr<SideViewPort> SideViewSlot::Current() {
  std::lock_guard lock(mu_);
  return view_;
}

}  // namespace korvel::app
