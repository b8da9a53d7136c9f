#include "app/window/navigation.h"

#include <windows.h>
#include <shellapi.h>

#include <cctype>
#include <thread>

#include "app/window/message_box.h"
#include "app/window/web_address.h"
#include "core/format.h"
#include "core/utf.h"
#include "win32/base/handle.h"

namespace korvel::app {
namespace {

using namespace win32::webview2;

bool UserStarted(win32::ComView args, int method) {
  BOOL user = FALSE;
  if (FAILED(args.Call(method, &user))) return false;
  return user != FALSE;
}

}  // namespace

std::string ServerOrigin(const std::string& server) {
  auto a = ParseWebAddress(server);
  if (!a) return "";
  bool secure = a->scheme == "wss";
  std::string scheme = secure ? "https" : "http";
  std::string port = secure ? ":443" : ":80";
  std::string host = a->host;
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (host.size() >= port.size() && host.compare(host.size() - port.size(), port.size(), port) == 0)
    host.resize(host.size() - port.size());
  return scheme + "://" + host;
}

bool allowedPage(const std::string& address, const std::string& origin, bool byUser) {
  if (address == "about:blank" || address.rfind("data:", 0) == 0) return !byUser;
  auto a = ParseWebAddress(address);
  if (!a || origin.empty()) return false;
  if (a->scheme + "://" + a->host != origin) return false;
  return a->path == "/app" || a->path == "/app/enter";
}

void openOutside(const std::string& uri) {
  auto a = ParseWebAddress(uri);
  if (!a) return;
  if (a->scheme != "https" && a->scheme != "http" && a->scheme != "mailto") return;
  std::string text = a->Text();
  std::wstring w = core::Widen(text);
  auto result = reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", w.c_str(), nullptr, nullptr, SW_SHOW));
  if (result > 32) return;
  // This text is Slovak whatever the app's language.
  std::thread([text] { message("Odkaz sa nepodarilo otvoriť, Windows nemá preň program: " + text); }).detach();
}

std::string argsURI(win32::ComView args) {
  wchar_t* text = nullptr;
  HRESULT hr = args.Call(kArgsGetUri, &text);
  win32::CoTaskMemory owned(text);
  if (FAILED(hr) || !text) return "";
  return core::Narrow(text);
}

core::Error limitNavigation(win32::WebViewHost& view, const std::string& origin, OpenOutside outside) {
  if (!view.HasController()) return core::Error::New("no WebView2 controller");
  void* core = nullptr;
  HRESULT hr = view.Controller().Call(win32::webview2::kControllerGetCoreWebView2, &core);
  if (FAILED(hr) || !core) return core::Errorf("get_CoreWebView2 0x%08X", static_cast<std::uint32_t>(hr));
  win32::ComObject webview = win32::ComObject::Adopt(core);

  auto navigation = [origin, outside](win32::ComView args) {
    std::string address = argsURI(args);
    bool user = UserStarted(args, kNavigationGetIsUserInitiated);
    if (allowedPage(address, origin, user)) return;
    args.Call(kNavigationPutCancel, TRUE);
    if (user && outside) outside(address);
  };
  auto newWindow = [outside](win32::ComView args) {
    // Handled without a new window: the view never opens one of its own.
    args.Call(kNewWindowPutHandled, TRUE);
    if (UserStarted(args, kNewWindowGetIsUserInitiated) && outside) outside(argsURI(args));
  };
  struct Registration {
    int method;
    std::function<void(win32::ComView)> invoke;
  };
  const Registration registrations[] = {
      {win32::webview2::kViewAddNavigationStarting, navigation},
      {win32::webview2::kViewAddFrameNavigationStarting, navigation},
      {win32::webview2::kViewAddNewWindowRequested, newWindow},
  };
  core::Error err;
  for (const auto& r : registrations) {
    std::int64_t token = 0;
    hr = webview.Call(r.method, win32::MakeEventHandler(r.invoke), &token);
    if (FAILED(hr)) {
      err = core::Errorf("WebView2 event %d: 0x%08X", r.method, static_cast<std::uint32_t>(hr));
      break;
    }
  }
  return err;
}

}  // namespace korvel::app
