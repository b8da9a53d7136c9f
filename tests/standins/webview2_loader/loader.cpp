// Stand-in WebView2 loader: the two entry points of WebView2Loader.dll and
// the runtime objects its host drives (environment, controller, web view,
// settings, event arguments), declared here in their documented method
// order with __stdcall, over a plain child window that shows what the view
// would show.
//
// Like the runtime, it calls completion handlers later, on the thread that
// asked, through that thread's messages, and raises NavigationStarting for
// each navigation the host starts.
//
// The test's side:
// - KORVEL_WEBVIEW_RECORD names a file that receives one line per thing the
//   host did: kind, a tab, the value (tabs, line ends and backslashes
//   escaped as \t \n \\).
// - KORVEL_WEBVIEW_FAIL is a comma-separated list of steps to fail: version,
//   version-empty, environment, environment-async, controller,
//   controller-async, controller-hang (never completes), core, settings,
//   event7, event17, event44, message, script.
// - WM_COPYDATA (dwData 1) to the view's child window (class
//   "KorvelWebViewStandin") with a UTF-16 text "message\n<text>",
//   "navigate\n<0|1>\n<uri>", "frame\n<0|1>\n<uri>" or
//   "newwindow\n<0|1>\n<uri>" raises that event on the view's thread; the
//   number says whether the user started it.
#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace {

std::wstring Env(const wchar_t* name) {
  DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return L"";
  std::wstring v(n, L'\0');
  n = ::GetEnvironmentVariableW(name, v.data(), n);
  v.resize(n);
  return v;
}

bool Fails(const std::wstring& step) {
  std::wstring list = L"," + Env(L"KORVEL_WEBVIEW_FAIL") + L",";
  return list.find(L"," + step + L",") != std::wstring::npos;
}

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return "";
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

void Record(const std::string& kind, const std::wstring& value) {
  std::wstring path = Env(L"KORVEL_WEBVIEW_RECORD");
  if (path.empty()) return;
  std::string line = kind + "\t";
  for (char c : Utf8(value)) {
    if (c == '\\') line += "\\\\";
    else if (c == '\n') line += "\\n";
    else if (c == '\r') line += "\\r";
    else if (c == '\t') line += "\\t";
    else line += c;
  }
  line += "\n";
  HANDLE f = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  ::CloseHandle(f);
}

wchar_t* CoText(const std::wstring& s) {
  auto* p = static_cast<wchar_t*>(::CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (p) ::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(wchar_t));
  return p;
}

const UINT kRunLater = WM_APP + 77;

// Runs f later on the calling thread, through a message-only window of it.
void Later(HWND queue, std::function<void()> f) {
  ::PostMessageW(queue, kRunLater, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(f))));
}

LRESULT CALLBACK QueueProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunLater) {
    auto* f = reinterpret_cast<std::function<void()>*>(lp);
    (*f)();
    delete f;
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

HWND MakeQueue() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = QueueProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"KorvelWebViewStandinQueue";
  ::RegisterClassExW(&wc);
  return ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

// The runtime's objects are counted like any COM object.
class Unknown {
 public:
  virtual HRESULT __stdcall QueryInterface(REFIID, void** out) {
    if (!out) return E_POINTER;
    *out = this;
    AddRef();
    return S_OK;
  }
  virtual ULONG __stdcall AddRef() { return ++refs_; }
  // Counted, never freed: a stand-in's objects may live as long as the
  // process (and no extra virtual may shift the table).
  virtual ULONG __stdcall Release() { return --refs_; }

 protected:
  std::atomic<ULONG> refs_{1};
};

}  // namespace

// What the host gives us: handlers. Outside the unnamed namespace: no class
// here derives from them, and the compiler must not conclude that no object
// of theirs can exist.
namespace standin {
class CompletionHandler {
 public:
  virtual HRESULT __stdcall QueryInterface(REFIID, void**) = 0;
  virtual ULONG __stdcall AddRef() = 0;
  virtual ULONG __stdcall Release() = 0;
  virtual HRESULT __stdcall Invoke(HRESULT result, void* object) = 0;
};
class TextCompletionHandler {
 public:
  virtual HRESULT __stdcall QueryInterface(REFIID, void**) = 0;
  virtual ULONG __stdcall AddRef() = 0;
  virtual ULONG __stdcall Release() = 0;
  virtual HRESULT __stdcall Invoke(HRESULT result, const wchar_t* id) = 0;
};
class EventHandler {
 public:
  virtual HRESULT __stdcall QueryInterface(REFIID, void**) = 0;
  virtual ULONG __stdcall AddRef() = 0;
  virtual ULONG __stdcall Release() = 0;
  virtual HRESULT __stdcall Invoke(void* sender, void* args) = 0;
};

}  // namespace standin
using standin::CompletionHandler;
using standin::EventHandler;
using standin::TextCompletionHandler;

namespace {

struct Token {
  long long value;
};

#define NOTIMPL(name, ...) \
  virtual HRESULT __stdcall name(__VA_ARGS__) { return E_NOTIMPL; }

class Settings : public Unknown {
 public:
  NOTIMPL(get_IsScriptEnabled, BOOL*)
  NOTIMPL(put_IsScriptEnabled, BOOL)
  NOTIMPL(get_IsWebMessageEnabled, BOOL*)
  NOTIMPL(put_IsWebMessageEnabled, BOOL)
  NOTIMPL(get_AreDefaultScriptDialogsEnabled, BOOL*)
  NOTIMPL(put_AreDefaultScriptDialogsEnabled, BOOL)
  NOTIMPL(get_IsStatusBarEnabled, BOOL*)
  virtual HRESULT __stdcall put_IsStatusBarEnabled(BOOL on) {
    Record("settings", on ? L"statusbar=1" : L"statusbar=0");
    return S_OK;
  }
  NOTIMPL(get_AreDevToolsEnabled, BOOL*)
  virtual HRESULT __stdcall put_AreDevToolsEnabled(BOOL on) {
    Record("settings", on ? L"devtools=1" : L"devtools=0");
    return S_OK;
  }
  NOTIMPL(get_AreDefaultContextMenusEnabled, BOOL*)
  NOTIMPL(put_AreDefaultContextMenusEnabled, BOOL)
  NOTIMPL(get_IsZoomControlEnabled, BOOL*)
  NOTIMPL(put_IsZoomControlEnabled, BOOL)
  NOTIMPL(get_IsBuiltInErrorPageEnabled, BOOL*)
  NOTIMPL(put_IsBuiltInErrorPageEnabled, BOOL)
};

class NavigationStartingArgs : public Unknown {
 public:
  NavigationStartingArgs(std::wstring uri, bool user) : uri_(std::move(uri)), user_(user) {}
  virtual HRESULT __stdcall get_Uri(wchar_t** out) {
    *out = CoText(uri_);
    return S_OK;
  }
  virtual HRESULT __stdcall get_IsUserInitiated(BOOL* out) {
    *out = user_;
    return S_OK;
  }
  virtual HRESULT __stdcall get_IsRedirected(BOOL* out) {
    *out = FALSE;
    return S_OK;
  }
  NOTIMPL(get_RequestHeaders, void**)
  virtual HRESULT __stdcall get_Cancel(BOOL* out) {
    *out = cancel_;
    return S_OK;
  }
  virtual HRESULT __stdcall put_Cancel(BOOL cancel) {
    cancel_ = cancel;
    return S_OK;
  }
  NOTIMPL(get_NavigationId, unsigned long long*)
  bool cancelled() const { return cancel_; }

 private:
  std::wstring uri_;
  bool user_;
  BOOL cancel_ = FALSE;
};

class NewWindowRequestedArgs : public Unknown {
 public:
  NewWindowRequestedArgs(std::wstring uri, bool user) : uri_(std::move(uri)), user_(user) {}
  virtual HRESULT __stdcall get_Uri(wchar_t** out) {
    *out = CoText(uri_);
    return S_OK;
  }
  virtual HRESULT __stdcall put_NewWindow(void* view) {
    newWindow_ = view != nullptr;
    return S_OK;
  }
  NOTIMPL(get_NewWindow, void**)
  virtual HRESULT __stdcall put_Handled(BOOL handled) {
    handled_ = handled;
    return S_OK;
  }
  virtual HRESULT __stdcall get_Handled(BOOL* out) {
    *out = handled_;
    return S_OK;
  }
  virtual HRESULT __stdcall get_IsUserInitiated(BOOL* out) {
    *out = user_;
    return S_OK;
  }
  NOTIMPL(GetDeferral, void**)
  NOTIMPL(get_WindowFeatures, void**)
  bool handled() const { return handled_; }
  bool newWindow() const { return newWindow_; }

 private:
  std::wstring uri_;
  bool user_;
  BOOL handled_ = FALSE;
  bool newWindow_ = false;
};

class WebMessageArgs : public Unknown {
 public:
  explicit WebMessageArgs(std::wstring text) : text_(std::move(text)) {}
  NOTIMPL(get_Source, wchar_t**)
  NOTIMPL(get_WebMessageAsJson, wchar_t**)
  virtual HRESULT __stdcall TryGetWebMessageAsString(wchar_t** out) {
    *out = CoText(text_);
    return S_OK;
  }

 private:
  std::wstring text_;
};

class WebView;

LRESULT CALLBACK ViewProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

class WebView : public Unknown {
 public:
  WebView(HWND view, HWND queue) : view_(view), queue_(queue) {}

  virtual HRESULT __stdcall get_Settings(void** out) {
    if (Fails(L"settings")) return E_FAIL;
    *out = &settings_;
    settings_.AddRef();
    return S_OK;
  }
  NOTIMPL(get_Source, wchar_t**)
  virtual HRESULT __stdcall Navigate(const wchar_t* uri) {
    Record("navigate", uri);
    std::wstring u = uri;
    Later(queue_, [this, u] { startNavigation(u, false, false); });
    return S_OK;
  }
  virtual HRESULT __stdcall NavigateToString(const wchar_t* html) {
    Record("navigate-string", html);
    std::wstring h = html;
    Later(queue_, [this, h] {
      if (startNavigation(L"about:blank", false, false)) setShown(h);
    });
    return S_OK;
  }
  virtual HRESULT __stdcall add_NavigationStarting(EventHandler* h, Token* t) {
    return add(L"event7", L"NavigationStarting", navigation_, h, t);
  }
  NOTIMPL(remove_NavigationStarting, Token)
  NOTIMPL(add_ContentLoading, void*, Token*)
  NOTIMPL(remove_ContentLoading, Token)
  NOTIMPL(add_SourceChanged, void*, Token*)
  NOTIMPL(remove_SourceChanged, Token)
  NOTIMPL(add_HistoryChanged, void*, Token*)
  NOTIMPL(remove_HistoryChanged, Token)
  NOTIMPL(add_NavigationCompleted, void*, Token*)
  NOTIMPL(remove_NavigationCompleted, Token)
  virtual HRESULT __stdcall add_FrameNavigationStarting(EventHandler* h, Token* t) {
    return add(L"event17", L"FrameNavigationStarting", frame_, h, t);
  }
  NOTIMPL(remove_FrameNavigationStarting, Token)
  NOTIMPL(add_FrameNavigationCompleted, void*, Token*)
  NOTIMPL(remove_FrameNavigationCompleted, Token)
  NOTIMPL(add_ScriptDialogOpening, void*, Token*)
  NOTIMPL(remove_ScriptDialogOpening, Token)
  NOTIMPL(add_PermissionRequested, void*, Token*)
  NOTIMPL(remove_PermissionRequested, Token)
  NOTIMPL(add_ProcessFailed, void*, Token*)
  NOTIMPL(remove_ProcessFailed, Token)
  virtual HRESULT __stdcall AddScriptToExecuteOnDocumentCreated(const wchar_t* script, TextCompletionHandler* h) {
    if (Fails(L"script")) return E_FAIL;
    Record("script", script);
    if (h) {
      h->AddRef();
      Later(queue_, [h] {
        h->Invoke(S_OK, L"script-1");
        h->Release();
      });
    }
    return S_OK;
  }
  NOTIMPL(RemoveScriptToExecuteOnDocumentCreated, const wchar_t*)
  NOTIMPL(ExecuteScript, const wchar_t*, void*)
  NOTIMPL(CapturePreview, int, void*, void*)
  NOTIMPL(Reload)
  virtual HRESULT __stdcall PostWebMessageAsJson(const wchar_t* json) {
    Record("post-json", json);
    return S_OK;
  }
  virtual HRESULT __stdcall PostWebMessageAsString(const wchar_t* text) {
    Record("post-string", text);
    return S_OK;
  }
  virtual HRESULT __stdcall add_WebMessageReceived(EventHandler* h, Token* t) {
    return add(L"message", L"WebMessageReceived", messages_, h, t);
  }
  NOTIMPL(remove_WebMessageReceived, Token)
  NOTIMPL(CallDevToolsProtocolMethod, const wchar_t*, const wchar_t*, void*)
  NOTIMPL(get_BrowserProcessId, UINT32*)
  NOTIMPL(get_CanGoBack, BOOL*)
  NOTIMPL(get_CanGoForward, BOOL*)
  NOTIMPL(GoBack)
  NOTIMPL(GoForward)
  NOTIMPL(GetDevToolsProtocolEventReceiver, const wchar_t*, void**)
  NOTIMPL(Stop)
  virtual HRESULT __stdcall add_NewWindowRequested(EventHandler* h, Token* t) {
    return add(L"event44", L"NewWindowRequested", newWindow_, h, t);
  }
  NOTIMPL(remove_NewWindowRequested, Token)
  NOTIMPL(add_DocumentTitleChanged, void*, Token*)
  NOTIMPL(remove_DocumentTitleChanged, Token)
  NOTIMPL(get_DocumentTitle, wchar_t**)
  NOTIMPL(AddHostObjectToScript, const wchar_t*, void*)
  NOTIMPL(RemoveHostObjectFromScript, const wchar_t*)
  NOTIMPL(OpenDevToolsWindow)
  NOTIMPL(add_ContainsFullScreenElementChanged, void*, Token*)
  NOTIMPL(remove_ContainsFullScreenElementChanged, Token)
  NOTIMPL(get_ContainsFullScreenElement, BOOL*)
  NOTIMPL(add_WebResourceRequested, void*, Token*)
  NOTIMPL(remove_WebResourceRequested, Token)
  NOTIMPL(AddWebResourceRequestedFilter, const wchar_t*, int)
  NOTIMPL(RemoveWebResourceRequestedFilter, const wchar_t*, int)
  NOTIMPL(add_WindowCloseRequested, void*, Token*)
  NOTIMPL(remove_WindowCloseRequested, Token)

  // A test's command, run on the view's thread.
  void command(const std::wstring& text) {
    auto nl = text.find(L'\n');
    std::wstring verb = text.substr(0, nl);
    std::wstring rest = nl == std::wstring::npos ? L"" : text.substr(nl + 1);
    if (verb == L"message") {
      Record("page-posts", rest);
      for (EventHandler* h : messages_) {
        WebMessageArgs args(rest);
        h->Invoke(this, &args);
      }
      return;
    }
    auto nl2 = rest.find(L'\n');
    bool user = rest.substr(0, nl2) == L"1";
    std::wstring uri = nl2 == std::wstring::npos ? L"" : rest.substr(nl2 + 1);
    if (verb == L"navigate") {
      startNavigation(uri, user, false);
    } else if (verb == L"frame") {
      startNavigation(uri, user, true);
    } else if (verb == L"newwindow") {
      NewWindowRequestedArgs args(uri, user);
      for (EventHandler* h : newWindow_) h->Invoke(this, &args);
      Record("new-window", uri + L"\tuser=" + (user ? L"1" : L"0") + L"\thandled=" +
                               (args.handled() ? L"1" : L"0") + L"\tnewwindow=" + (args.newWindow() ? L"1" : L"0"));
    } else {
      Record("unknown-command", text);
    }
  }

  HWND window() const { return view_; }
  const std::wstring& shown() const { return shown_; }

 private:
  HRESULT add(const wchar_t* step, const wchar_t* name, std::vector<EventHandler*>& list, EventHandler* h, Token* t) {
    if (Fails(step)) return E_FAIL;
    Record("handler", name);
    h->AddRef();
    list.push_back(h);
    if (t) t->value = static_cast<long long>(list.size());
    return S_OK;
  }

  // Raises the navigation event; true when nobody cancelled it.
  bool startNavigation(const std::wstring& uri, bool user, bool frame) {
    NavigationStartingArgs args(uri, user);
    for (EventHandler* h : frame ? frame_ : navigation_) h->Invoke(this, &args);
    Record(frame ? "frame-navigation" : "navigation",
           uri + L"\tuser=" + (user ? L"1" : L"0") + L"\t" + (args.cancelled() ? L"cancelled" : L"allowed"));
    if (args.cancelled()) return false;
    if (!frame && uri != L"about:blank") setShown(uri);
    return true;
  }

  void setShown(const std::wstring& what) {
    shown_ = what;
    ::InvalidateRect(view_, nullptr, TRUE);
  }

  HWND view_;
  HWND queue_;
  Settings settings_;
  std::vector<EventHandler*> navigation_, frame_, newWindow_, messages_;
  std::wstring shown_;
};

// The visible text of an HTML page, roughly: tags dropped.
std::wstring TextOf(const std::wstring& html) {
  std::wstring out;
  bool tag = false, body = html.find(L"<body") == std::wstring::npos;
  for (size_t i = 0; i < html.size(); ++i) {
    wchar_t c = html[i];
    if (c == L'<') {
      tag = true;
      if (html.compare(i, 5, L"<body") == 0) body = true;
      if (html.compare(i, 3, L"<p>") == 0 || html.compare(i, 4, L"<div") == 0) out += L"\n";
      continue;
    }
    if (c == L'>') {
      tag = false;
      continue;
    }
    if (!tag && body) out += c;
  }
  return out;
}

LRESULT CALLBACK ViewProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* view = reinterpret_cast<WebView*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_COPYDATA: {
      auto* cd = reinterpret_cast<COPYDATASTRUCT*>(lp);
      if (!view || cd->dwData != 1) return FALSE;
      std::wstring text(static_cast<const wchar_t*>(cd->lpData), cd->cbData / sizeof(wchar_t));
      // Answer the sender at once; the event runs from the view's own loop.
      ::PostMessageW(hwnd, kRunLater, 0, reinterpret_cast<LPARAM>(new std::function<void()>([view, text] {
                       view->command(text);
                     })));
      return TRUE;
    }
    case kRunLater:
      return QueueProc(hwnd, msg, wp, lp);
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(hwnd, &ps);
      RECT r;
      ::GetClientRect(hwnd, &r);
      HBRUSH bg = ::CreateSolidBrush(RGB(0xFA, 0xFA, 0xFA));
      ::FillRect(dc, &r, bg);
      ::DeleteObject(bg);
      ::SetBkMode(dc, TRANSPARENT);
      ::SetTextColor(dc, RGB(0x3F, 0x3F, 0x46));
      std::wstring text = L"[WebView2 stand-in]\n\n";
      if (view) {
        const std::wstring& s = view->shown();
        text += s.rfind(L"http", 0) == 0 ? L"page: " + s : TextOf(s);
      }
      r.top += 40;
      r.left += 16;
      r.right -= 16;
      ::DrawTextW(dc, text.c_str(), -1, &r, DT_CENTER | DT_WORDBREAK);
      ::EndPaint(hwnd, &ps);
      return 0;
    }
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

class Controller : public Unknown {
 public:
  Controller(HWND parent, HWND queue) : parent_(parent) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ViewProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"KorvelWebViewStandin";
    ::RegisterClassExW(&wc);
    RECT r{};
    ::GetClientRect(parent, &r);
    window_ = ::CreateWindowExW(0, wc.lpszClassName, L"WebView2 stand-in", WS_CHILD | WS_CLIPSIBLINGS, 0, 0,
                                r.right, r.bottom, parent, nullptr, wc.hInstance, nullptr);
    view_ = new WebView(window_, queue);
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view_));
  }

  virtual HRESULT __stdcall get_IsVisible(BOOL* out) {
    *out = ::IsWindowVisible(window_);
    return S_OK;
  }
  virtual HRESULT __stdcall put_IsVisible(BOOL on) {
    Record("visible", on ? L"1" : L"0");
    ::ShowWindow(window_, on ? SW_SHOW : SW_HIDE);
    return S_OK;
  }
  virtual HRESULT __stdcall get_Bounds(RECT* out) {
    *out = bounds_;
    return S_OK;
  }
  virtual HRESULT __stdcall put_Bounds(RECT r) {
    bounds_ = r;
    wchar_t text[80];
    ::wsprintfW(text, L"%ld %ld %ld %ld", r.left, r.top, r.right, r.bottom);
    Record("bounds", text);
    ::MoveWindow(window_, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    return S_OK;
  }
  NOTIMPL(get_ZoomFactor, double*)
  NOTIMPL(put_ZoomFactor, double)
  NOTIMPL(add_ZoomFactorChanged, void*, Token*)
  NOTIMPL(remove_ZoomFactorChanged, Token)
  NOTIMPL(SetBoundsAndZoomFactor, RECT, double)
  virtual HRESULT __stdcall MoveFocus(int reason) {
    wchar_t text[16];
    ::wsprintfW(text, L"%d", reason);
    Record("focus", text);
    ::SetFocus(window_);
    return S_OK;
  }
  NOTIMPL(add_MoveFocusRequested, void*, Token*)
  NOTIMPL(remove_MoveFocusRequested, Token)
  NOTIMPL(add_GotFocus, void*, Token*)
  NOTIMPL(remove_GotFocus, Token)
  NOTIMPL(add_LostFocus, void*, Token*)
  NOTIMPL(remove_LostFocus, Token)
  NOTIMPL(add_AcceleratorKeyPressed, void*, Token*)
  NOTIMPL(remove_AcceleratorKeyPressed, Token)
  virtual HRESULT __stdcall get_ParentWindow(HWND* out) {
    *out = parent_;
    return S_OK;
  }
  NOTIMPL(put_ParentWindow, HWND)
  virtual HRESULT __stdcall NotifyParentWindowPositionChanged() {
    Record("parent-moved", L"");
    return S_OK;
  }
  virtual HRESULT __stdcall Close() {
    Record("close", L"");
    return S_OK;
  }
  virtual HRESULT __stdcall get_CoreWebView2(void** out) {
    if (Fails(L"core")) return E_FAIL;
    *out = view_;
    view_->AddRef();
    return S_OK;
  }

 private:
  HWND parent_;
  HWND window_ = nullptr;
  WebView* view_ = nullptr;
  RECT bounds_{};
};

class Environment : public Unknown {
 public:
  explicit Environment(HWND queue) : queue_(queue) {}
  virtual HRESULT __stdcall CreateCoreWebView2Controller(HWND parent, CompletionHandler* h) {
    wchar_t text[32];
    ::wsprintfW(text, L"%p", parent);
    Record("controller", text);
    if (Fails(L"controller")) return E_FAIL;
    if (Fails(L"controller-hang")) return S_OK;  // never completes, as a hung runtime
    h->AddRef();
    HWND queue = queue_;
    Later(queue_, [h, parent, queue] {
      if (Fails(L"controller-async")) {
        h->Invoke(E_ABORT, nullptr);
      } else {
        auto* c = new Controller(parent, queue);
        h->Invoke(S_OK, c);
        c->Release();
      }
      h->Release();
    });
    return S_OK;
  }
  NOTIMPL(CreateWebResourceResponse, void*, int, const wchar_t*, const wchar_t*, void**)
  NOTIMPL(get_BrowserVersionString, wchar_t**)
  NOTIMPL(add_NewBrowserVersionAvailable, void*, Token*)
  NOTIMPL(remove_NewBrowserVersionAvailable, Token)

 private:
  HWND queue_;
};

}  // namespace

extern "C" __declspec(dllexport) HRESULT __stdcall GetAvailableCoreWebView2BrowserVersionString(
    const wchar_t* /*browserFolder*/, wchar_t** version) {
  Record("version", L"");
  if (!version) return E_POINTER;
  *version = nullptr;
  if (Fails(L"version")) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *version = CoText(Fails(L"version-empty") ? L"" : L"131.0.2903.112");
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT __stdcall CreateCoreWebView2EnvironmentWithOptions(
    const wchar_t* /*browserFolder*/, const wchar_t* userDataFolder, void* /*options*/, CompletionHandler* h) {
  Record("environment", userDataFolder ? userDataFolder : L"");
  std::wstring bg = Env(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR");
  Record("background", bg.empty() ? L"<unset>" : bg);
  if (!h) return E_POINTER;
  if (Fails(L"environment")) return E_FAIL;
  HWND queue = MakeQueue();
  h->AddRef();
  Later(queue, [h, queue] {
    if (Fails(L"environment-async")) {
      h->Invoke(E_ABORT, nullptr);
    } else {
      auto* env = new Environment(queue);
      h->Invoke(S_OK, env);
      env->Release();
    }
    h->Release();
  });
  return S_OK;
}
