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

class BrowserWindow {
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
    record_ = dir + L"\\record-" + std::to_wstring(++count()) + L".txt";
    StartedProcess p = StartProgram(path,
                                    {record_, core::Widen(scenario), core::Widen(page), core::Widen(after),
                                     core::Widen(email), core::Widen(password)},
                                    {}, "browser_standin.exe did not start");
    process_ = p.process.release();
    if (!WaitForLine("ready")) throw std::runtime_error("the browser stand-in made no window:\n" + Record());
    for (const auto& l : Lines()) {
      std::istringstream in(l);
      std::string word, name, hex;
      in >> word >> name >> hex;
      if (word == "hwnd") main_ = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(hex, nullptr, 16)));
    }
  }
  ~BrowserWindow() {
    ::TerminateProcess(process_, 0);
    ::WaitForSingleObject(process_, 10000);
    ::CloseHandle(process_);
  }
  BrowserWindow(const BrowserWindow&) = delete;
  BrowserWindow& operator=(const BrowserWindow&) = delete;

  HWND Hwnd() const { return main_; }
  std::string Record() const { return FileExists(record_) ? ReadFileBytes(record_) : ""; }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    std::istringstream in(Record());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  bool Has(const std::string& line) const {
    for (const auto& l : Lines())
      if (l == line) return true;
    return false;
  }
  bool HasPrefix(const std::string& prefix) const {
    for (const auto& l : Lines())
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  bool WaitForLine(const std::string& line) const {
    for (int i = 0; i < 1000; ++i) {
      if (Has(line)) return true;
      if (::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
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
  std::wstring record_;
  HANDLE process_ = nullptr;
  HWND main_ = nullptr;
};

}  // namespace korvel::test
