// view_message.exe FILE: posts the UTF-8 text in FILE as the page's message
// through the stand-in WebView2 view of the running app window (class
// "Korvel"), as the service's page does through its script bridge. For the
// demo; the tests send the same command from their own process. Exit code 0
// when the view was found, 1 when not, 2 when FILE cannot be read.
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv || argc < 2) return 2;
  std::ifstream in(std::filesystem::path(argv[1]), std::ios::binary);
  if (!in) return 2;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string utf8 = ss.str();
  while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r')) utf8.pop_back();
  std::wstring text = L"message\n";
  if (!utf8.empty()) {
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    text += wide;
  }
  // The app window that holds the view (the app may have other windows of
  // its class).
  HWND view = nullptr;
  for (HWND app = nullptr; !view && (app = ::FindWindowExW(nullptr, app, L"Korvel", nullptr));)
    view = ::FindWindowExW(app, nullptr, L"KorvelWebViewStandin", nullptr);
  if (!view) return 1;
  COPYDATASTRUCT cd{};
  cd.dwData = 1;
  cd.cbData = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  cd.lpData = text.data();
  DWORD_PTR result = 0;
  ::SendMessageTimeoutW(view, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cd), SMTO_ABORTIFHUNG, 10000, &result);
  return 0;
}
