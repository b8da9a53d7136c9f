#include "win32/webview/webview2_host.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/utf.h"
#include "win32/base/callback.h"
#include "win32/base/error.h"
#include "win32/base/handle.h"

namespace korvel::win32 {

namespace {

ULONG unknownCall(void* p, int slot) {
  using Fn = ULONG(__stdcall*)(void*);
  return reinterpret_cast<Fn>((*static_cast<void***>(p))[slot])(p);
}

}  // namespace

ComObject ComObject::Adopt(void* p) {
  ComObject o;
  o.p_ = p;
  return o;
}

ComObject ComObject::Share(void* p) {
  if (p) unknownCall(p, 1);  // IUnknown::AddRef
  return Adopt(p);
}

void ComObject::reset() {
  if (void* p = std::exchange(p_, nullptr)) unknownCall(p, 2);  // IUnknown::Release
}

namespace {

using CreateEnvironmentFn = HRESULT(__stdcall*)(const wchar_t* browserFolder, const wchar_t* userDataFolder,
                                                 void* options, void* handler);
using VersionFn = HRESULT(__stdcall*)(const wchar_t* browserFolder, wchar_t** version);

std::wstring ExeFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return L"";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"" : path.substr(0, slash);
}

bool IsIUnknown(REFIID iid) {
  static const IID kUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  return ::IsEqualIID(iid, kUnknown);
}

// A completion handler (QueryInterface, AddRef, Release, Invoke(HRESULT,
// pointer)), counted: the runtime holds it until it has called it.
struct CompletionHandler;
struct CompletionTable {
  HRESULT(__stdcall* QueryInterface)(CompletionHandler*, REFIID, void**);
  ULONG(__stdcall* AddRef)(CompletionHandler*);
  ULONG(__stdcall* Release)(CompletionHandler*);
  HRESULT(__stdcall* Invoke)(CompletionHandler*, HRESULT, void*);
};

struct CompletionHandler {
  const CompletionTable* table;
  std::atomic<LONG> refs{1};
  std::function<void(HRESULT, void*)> done;

  static HRESULT __stdcall QueryInterface(CompletionHandler* self, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsIUnknown(iid)) {
      *out = self;
      AddRef(self);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG __stdcall AddRef(CompletionHandler* self) { return ++self->refs; }
  static ULONG __stdcall Release(CompletionHandler* self) {
    LONG n = --self->refs;
    if (n == 0) delete self;
    return n;
  }
  static HRESULT __stdcall Invoke(CompletionHandler* self, HRESULT hr, void* result) {
    if (self->done) Contained("WebView2 completion", [&] { self->done(hr, result); });
    return S_OK;
  }
  static const CompletionTable kTable;

  explicit CompletionHandler(std::function<void(HRESULT, void*)> f) : table(&kTable), done(std::move(f)) {}
};
constexpr CompletionTable CompletionHandler::kTable = {&CompletionHandler::QueryInterface, &CompletionHandler::AddRef,
                                                      &CompletionHandler::Release, &CompletionHandler::Invoke};

// An event handler (QueryInterface, AddRef, Release, Invoke(sender, args)).
// Handlers are made a few times per process and live as long as it, so they
// count no references and are never freed.
struct EventHandler;
struct EventTable {
  HRESULT(__stdcall* QueryInterface)(EventHandler*, REFIID, void**);
  ULONG(__stdcall* AddRef)(EventHandler*);
  ULONG(__stdcall* Release)(EventHandler*);
  HRESULT(__stdcall* Invoke)(EventHandler*, void*, void*);
};

struct EventHandler {
  const EventTable* table;
  std::function<void(ComView args)> invoke;

  static HRESULT __stdcall QueryInterface(EventHandler* self, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsIUnknown(iid)) {
      *out = self;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG __stdcall AddRef(EventHandler*) { return 1; }
  static ULONG __stdcall Release(EventHandler*) { return 1; }
  static HRESULT __stdcall Invoke(EventHandler* self, void* /*sender*/, void* args) {
    if (self->invoke) Contained("WebView2 event", [&] { self->invoke(ComView{args}); });
    return S_OK;
  }
  static const EventTable kTable;
};
constexpr EventTable EventHandler::kTable = {&EventHandler::QueryInterface, &EventHandler::AddRef,
                                             &EventHandler::Release, &EventHandler::Invoke};

std::mutex handlersMu;
std::vector<std::unique_ptr<EventHandler>>& AllHandlers() {
  static auto* list = new std::vector<std::unique_ptr<EventHandler>>();
  return *list;
}

}  // namespace

void* MakeEventHandler(std::function<void(ComView args)> invoke) {
  auto h = std::make_unique<EventHandler>();
  h->table = &EventHandler::kTable;
  h->invoke = std::move(invoke);
  void* p = h.get();
  std::lock_guard lock(handlersMu);
  AllHandlers().push_back(std::move(h));
  return p;
}

core::Error LoadWebView2Loader(HMODULE& out) {
  static std::mutex mu;
  static HMODULE loader = nullptr;
  std::lock_guard lock(mu);
  if (!loader) {
    std::wstring folder = ExeFolder();
    if (folder.empty()) return LastError("GetModuleFileNameW");
    // By its full path only: a loader found on the search path could be
    // anyone's.
    std::wstring path = folder + L"\\WebView2Loader.dll";
    loader = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!loader) return LastError("LoadLibrary WebView2Loader.dll");
  }
  out = loader;
  return {};
}

core::Error WebView2Version(std::string& version) {
  version.clear();
  HMODULE loader = nullptr;
  if (core::Error e = LoadWebView2Loader(loader)) return e;
  auto fn = reinterpret_cast<VersionFn>(
      reinterpret_cast<void*>(::GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
  if (!fn) return LastError("GetProcAddress GetAvailableCoreWebView2BrowserVersionString");
  wchar_t* text = nullptr;
  HRESULT hr = fn(nullptr, &text);
  CoTaskMemory owned(text);
  if (FAILED(hr)) return HResultError("GetAvailableCoreWebView2BrowserVersionString", hr);
  if (text) version = core::Narrow(text);
  return {};
}

struct WebViewHost::Handlers {
  // Shared with the completion handlers, which may outlive a failed Embed.
  struct State {
    bool environmentDone = false, controllerDone = false;
    WebViewHost* host = nullptr;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  void* messageHandler = nullptr;
};

WebViewHost::WebViewHost(std::wstring userDataFolder, MessageHandler onMessage)
    : dataFolder_(std::move(userDataFolder)), onMessage_(std::move(onMessage)),
      handlers_(std::make_unique<Handlers>()) {
  handlers_->state->host = this;
}

WebViewHost::~WebViewHost() {
  handlers_->state->host = nullptr;
  if (controller_) {
    controller_.Call(webview2::kControllerClose);
  }
  view_.reset();
  controller_.reset();
  environment_.reset();
}

void WebViewHost::onEnvironment(HRESULT hr, void* env) {
  if (FAILED(hr) || !env) {
    embedError_ = HResultError("CreateCoreWebView2Environment", FAILED(hr) ? hr : E_POINTER);
    return;
  }
  environment_ = ComObject::Share(env);
}

void WebViewHost::onController(HRESULT hr, void* controller) {
  if (FAILED(hr) || !controller) {
    embedError_ = HResultError("CreateCoreWebView2Controller", FAILED(hr) ? hr : E_POINTER);
    return;
  }
  controller_ = ComObject::Share(controller);
}

namespace {

// Runs the thread's messages until done() holds; false when WM_QUIT came
// first (it is posted again for the caller's loop).
bool PumpUntil(const std::function<bool()>& done) {
  MSG msg;
  while (!done()) {
    BOOL r = ::GetMessageW(&msg, nullptr, 0, 0);
    if (r == 0) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    if (r == -1) return false;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return true;
}

}  // namespace

bool WebViewHost::Embed(HWND parent) {
  parent_ = parent;
  HMODULE loader = nullptr;
  if (core::Error e = LoadWebView2Loader(loader)) {
    embedError_ = e;
    return false;
  }
  auto create = reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(::GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!create) {
    embedError_ = LastError("GetProcAddress CreateCoreWebView2EnvironmentWithOptions");
    return false;
  }
  auto state = handlers_->state;

  auto* envHandler = new CompletionHandler([state](HRESULT hr, void* env) {
    state->environmentDone = true;
    if (state->host) state->host->onEnvironment(hr, env);
  });
  HRESULT hr = create(nullptr, dataFolder_.c_str(), nullptr, envHandler);
  CompletionHandler::Release(envHandler);
  if (FAILED(hr)) {
    embedError_ = HResultError("CreateCoreWebView2EnvironmentWithOptions", hr);
    return false;
  }
  if (!PumpUntil([&] { return state->environmentDone; })) {
    embedError_ = core::Error::New("WebView2 environment: the window's thread was told to quit");
    return false;
  }
  if (!environment_) return false;

  auto* ctlHandler = new CompletionHandler([state](HRESULT hr, void* controller) {
    state->controllerDone = true;
    if (state->host) state->host->onController(hr, controller);
  });
  hr = environment_.Call(webview2::kEnvironmentCreateController, parent, static_cast<void*>(ctlHandler));
  CompletionHandler::Release(ctlHandler);
  if (FAILED(hr)) {
    embedError_ = HResultError("CreateCoreWebView2Controller", hr);
    return false;
  }
  if (!PumpUntil([&] { return state->controllerDone; })) {
    embedError_ = core::Error::New("WebView2 controller: the window's thread was told to quit");
    return false;
  }
  if (!controller_) return false;

  void* view = nullptr;
  hr = controller_.Call(webview2::kControllerGetCoreWebView2, &view);
  if (FAILED(hr) || !view) {
    embedError_ = HResultError("get_CoreWebView2", FAILED(hr) ? hr : E_POINTER);
    return false;
  }
  view_ = ComObject::Adopt(view);

  handlers_->messageHandler = MakeEventHandler([this, state](ComView args) {
    if (!state->host) return;
    wchar_t* text = nullptr;
    HRESULT got = args.Call(webview2::kWebMessageTryGetAsString, &text);
    CoTaskMemory owned(text);
    // A message that is not a text (posted as JSON of another kind) is no
    // message of the page bridge.
    if (FAILED(got) || !text) return;
    if (onMessage_) onMessage_(core::Narrow(text));
  });
  std::int64_t token = 0;
  hr = view_.Call(webview2::kViewAddWebMessageReceived, handlers_->messageHandler, &token);
  if (FAILED(hr)) {
    embedError_ = HResultError("add_WebMessageReceived", hr);
    return false;
  }
  if (focusPending_) {
    focusPending_ = false;
    controller_.Call(webview2::kControllerMoveFocus, webview2::kMoveFocusProgrammatic);
  }
  return true;
}

bool WebViewHost::DisableDevToolsAndStatusBar() {
  if (!view_) return false;
  void* settings = nullptr;
  HRESULT hr = view_.Call(webview2::kViewGetSettings, &settings);
  if (FAILED(hr) || !settings) return false;
  ComObject s = ComObject::Adopt(settings);
  s.Call(webview2::kSettingsPutAreDevToolsEnabled, FALSE);
  s.Call(webview2::kSettingsPutIsStatusBarEnabled, FALSE);
  return true;
}

core::Error WebViewHost::AddScriptOnDocumentCreated(const std::string& script) {
  if (!view_) return core::Error::New("no WebView2 view");
  std::wstring text = core::Widen(script);
  auto* done = new CompletionHandler(nullptr);
  HRESULT hr = view_.Call(webview2::kViewAddScriptToExecuteOnDocumentCreated, text.c_str(), static_cast<void*>(done));
  CompletionHandler::Release(done);
  if (FAILED(hr)) return HResultError("AddScriptToExecuteOnDocumentCreated", hr);
  return {};
}

core::Error WebViewHost::Navigate(const std::string& url) {
  if (!view_) return core::Error::New("no WebView2 view");
  std::wstring text = core::Widen(url);
  HRESULT hr = view_.Call(webview2::kViewNavigate, text.c_str());
  if (FAILED(hr)) return HResultError("Navigate", hr);
  return {};
}

core::Error WebViewHost::NavigateToString(const std::string& html) {
  if (!view_) return core::Error::New("no WebView2 view");
  std::wstring text = core::Widen(html);
  HRESULT hr = view_.Call(webview2::kViewNavigateToString, text.c_str());
  if (FAILED(hr)) return HResultError("NavigateToString", hr);
  return {};
}

void WebViewHost::Fit() {
  if (!controller_ || !parent_) return;
  RECT r{};
  ::GetClientRect(parent_, &r);
  controller_.Call(webview2::kControllerPutBounds, r);
}

void WebViewHost::Show() {
  if (controller_) controller_.Call(webview2::kControllerPutIsVisible, TRUE);
}

void WebViewHost::Focus() {
  if (!controller_) {
    focusPending_ = true;
    return;
  }
  controller_.Call(webview2::kControllerMoveFocus, webview2::kMoveFocusProgrammatic);
}

void WebViewHost::ParentMoved() {
  if (controller_) controller_.Call(webview2::kControllerNotifyParentWindowPositionChanged);
}

}  // namespace korvel::win32
