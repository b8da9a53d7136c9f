// The host of one embedded Microsoft Edge WebView2 view, driven through the
// runtime's COM interfaces by their method tables (MinGW declares none of
// them). The loader is "WebView2Loader.dll" beside the executable; it is not
// bundled with the app.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/error.h"

namespace korvel::win32 {

// A COM interface pointer seen as a pointer to its table of methods,
// borrowed: it holds no reference of its own (an event's arguments, valid
// for the call; an owner's object).
struct ComView {
  void* p = nullptr;
  explicit operator bool() const { return p != nullptr; }

  // Calls method index of the object's table with the object first.
  template <class... A>
  HRESULT Call(int index, A... args) const {
    using Fn = HRESULT(__stdcall*)(void*, A...);
    void** table = *static_cast<void***>(p);
    return reinterpret_cast<Fn>(table[index])(p, args...);
  }
};

// Owns one reference to a COM object that is called through its table of
// methods; releases it when it goes. Moves, never copies.
class ComObject {
 public:
  ComObject() = default;
  // Takes over the reference that an out parameter handed to the caller.
  static ComObject Adopt(void* p);
  // Takes a reference of its own to a borrowed pointer.
  static ComObject Share(void* p);
  ~ComObject() { reset(); }
  ComObject(ComObject&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComObject& operator=(ComObject&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  explicit operator bool() const { return p_ != nullptr; }
  ComView view() const { return {p_}; }
  template <class... A>
  HRESULT Call(int index, A... args) const {
    return view().Call(index, args...);
  }
  void reset();

 private:
  void* p_ = nullptr;
};

// Method numbers of the runtime's interfaces (their documented order).
namespace webview2 {
inline constexpr int kEnvironmentCreateController = 3;
inline constexpr int kControllerPutIsVisible = 4;
inline constexpr int kControllerPutBounds = 6;
inline constexpr int kControllerMoveFocus = 12;
inline constexpr int kControllerNotifyParentWindowPositionChanged = 23;
inline constexpr int kControllerClose = 24;
inline constexpr int kControllerGetCoreWebView2 = 25;
inline constexpr int kViewGetSettings = 3;
inline constexpr int kViewNavigate = 5;
inline constexpr int kViewNavigateToString = 6;
inline constexpr int kViewAddNavigationStarting = 7;
inline constexpr int kViewAddFrameNavigationStarting = 17;
inline constexpr int kViewAddScriptToExecuteOnDocumentCreated = 27;
inline constexpr int kViewAddWebMessageReceived = 34;
inline constexpr int kViewAddNewWindowRequested = 44;
inline constexpr int kSettingsPutIsStatusBarEnabled = 10;
inline constexpr int kSettingsPutAreDevToolsEnabled = 12;
inline constexpr int kWebMessageTryGetAsString = 5;
inline constexpr int kMoveFocusProgrammatic = 0;
// The event arguments of navigations and new-window requests.
inline constexpr int kArgsGetUri = 3;
inline constexpr int kNavigationGetIsUserInitiated = 4;
inline constexpr int kNavigationPutCancel = 8;
inline constexpr int kNewWindowPutHandled = 6;
inline constexpr int kNewWindowGetIsUserInitiated = 8;
}  // namespace webview2

// A minimal COM event handler (QueryInterface for IUnknown only, AddRef and
// Release that count nothing, Invoke(sender, args) running invoke with args).
// Every handler stays alive for the life of the process.
void* MakeEventHandler(std::function<void(ComView args)> invoke);

// The loader beside the running executable, loaded once by its full path.
core::Error LoadWebView2Loader(HMODULE& out);

// The installed runtime's version ("" with an error when there is none).
core::Error WebView2Version(std::string& version);

class WebViewHost {
 public:
  using MessageHandler = std::function<void(const std::string& text)>;

  // A host whose view keeps its data in userDataFolder; onMessage receives
  // each text message a page posts, on the UI thread.
  WebViewHost(std::wstring userDataFolder, MessageHandler onMessage);
  ~WebViewHost();
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // Creates the environment and the controller inside parent, pumping the
  // thread's messages while the runtime completes; true on success.
  bool Embed(HWND parent);
  // Why Embed failed, for the log.
  const core::Error& EmbedError() const { return embedError_; }

  bool HasController() const { return static_cast<bool>(controller_); }
  ComView Controller() const { return controller_.view(); }
  ComView View() const { return view_.view(); }

  // Turns the developer tools and the status bar off; false when the
  // settings cannot be read.
  bool DisableDevToolsAndStatusBar();
  core::Error AddScriptOnDocumentCreated(const std::string& script);
  core::Error Navigate(const std::string& url);
  core::Error NavigateToString(const std::string& html);
  // Fits the view to the parent's client area.
  void Fit();
  void Show();
  // Moves the keyboard focus into the view, or once the controller exists.
  void Focus();
  void ParentMoved();

 private:
  void onEnvironment(HRESULT hr, void* env);
  void onController(HRESULT hr, void* controller);

  std::wstring dataFolder_;
  MessageHandler onMessage_;
  HWND parent_ = nullptr;
  ComObject environment_;
  ComObject controller_;
  ComObject view_;
  bool focusPending_ = false;
  core::Error embedError_;
  struct Handlers;
  std::unique_ptr<Handlers> handlers_;
};

}  // namespace korvel::win32
