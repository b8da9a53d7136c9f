// The browser stand-in run as chrome.exe or msedge.exe under a Program Files
// folder of the test's own, showing the KROS account's sign-in page.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <cctype>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/utf.h"
#include "protocol/kros_address.h"
#include "support/files.h"
#include "support/process.h"
#include "support/recorded_program.h"

namespace korvel::test {

inline std::string PercentEscape(const std::string& s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The sign-in page of a program listening on port, for client.
inline std::string KROSPage(const std::string& client = "Kros.Desktop", const std::string& port = "50123") {
  return "https://" + std::string(protocol::KROSHost()) + "/Account/Login?ReturnUrl=" +
         PercentEscape("/connect/authorize/callback?client_id=" + client + "&redirect_uri=" +
                       PercentEscape("http://127.0.0.1:" + port + "/callback") + "&response_type=code&state=s1");
}
inline std::string KROSCallback(const std::string& port = "50123") {
  return "http://127.0.0.1:" + port + "/callback?code=c0de&state=s1";
}

class BrowserWindow : public RecordedProgram {
 public:
  // folder: under it, Google\Chrome\Application\chrome.exe or
  // Microsoft\Edge\Application\msedge.exe (by exe).
  BrowserWindow(const std::wstring& folder, const std::wstring& exe, const std::string& scenario,
                const std::string& page, const std::string& after, const std::string& email,
                const std::string& password) {
    std::wstring dir = folder + (exe == L"msedge.exe" ? L"\\Microsoft\\Edge\\Application" : L"\\Google\\Chrome\\Application");
    ::SHCreateDirectoryExW(nullptr, dir.c_str(), nullptr);
    std::wstring path = dir + L"\\" + exe;
    if (!FileExists(path) && !::CopyFileW(StandinPath(L"browser_standin.exe").c_str(), path.c_str(), TRUE))
      throw std::runtime_error("cannot copy the browser stand-in");
    std::wstring record = dir + L"\\record-" + std::to_wstring(++count()) + L".txt";
    auto handles = start(path,
                         {record, core::Widen(scenario), core::Widen(page), core::Widen(after), core::Widen(email),
                          core::Widen(password)},
                         record, "browser_standin.exe did not start", "the browser stand-in made no window");
    if (auto it = handles.find("main"); it != handles.end()) main_ = reinterpret_cast<HWND>(it->second);
  }

  HWND Hwnd() const { return main_; }
  // Whether every reference taken on its accessible objects was let go.
  bool NoReferencesHeld() const {
    for (int i = 0; i < 100; ++i) {
      ::SendMessageW(main_, WM_APP + 5, 0, 0);
      auto lines = Lines();
      if (!lines.empty() && lines.back() == "refs 0") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  static int& count() {
    static int n = 0;
    return n;
  }
  HWND main_ = nullptr;
};

}  // namespace korvel::test
