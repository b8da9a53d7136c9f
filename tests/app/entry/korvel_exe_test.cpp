// korvel.exe as a user starts it, with the stand-in WebView2 loader beside
// it (or without one), a fresh LOCALAPPDATA and no service listening.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>

#include "core/format.h"
#include "core/utf.h"
#include "support/dialogs.h"
#include "support/files.h"
#include "support/process.h"
#include "win32/handle.h"

using namespace korvel;

namespace {

// A korvel.exe started without waiting for its end.
class Started {
 public:
  Started(const std::wstring& exe, const std::vector<std::wstring>& args,
          const std::vector<std::pair<std::wstring, std::wstring>>& env) {
    std::map<std::wstring, std::wstring> vars;
    wchar_t* block = ::GetEnvironmentStringsW();
    for (wchar_t* p = block; *p; p += wcslen(p) + 1) {
      std::wstring kv = p;
      auto eq = kv.find(L'=', 1);
      if (eq != std::wstring::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    ::FreeEnvironmentStringsW(block);
    for (const auto& [k, v] : env) vars[k] = v;
    std::wstring envBlock;
    for (const auto& [k, v] : vars) envBlock += k + L"=" + v + L'\0';
    envBlock += L'\0';
    std::wstring cmd = test::QuoteArg(exe);
    for (const auto& a : args) cmd += L" " + test::QuoteArg(a);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                          envBlock.data(), nullptr, &si, &pi))
      throw std::runtime_error("CreateProcessW failed");
    process_.reset(pi.hProcess);
    ::CloseHandle(pi.hThread);
    pid = pi.dwProcessId;
  }
  ~Started() {
    if (::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) ::TerminateProcess(process_.get(), 99);
  }
  // The exit code, or 259 (still active) when it did not end in time.
  DWORD Wait(DWORD ms = 30000) {
    ::WaitForSingleObject(process_.get(), ms);
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
  }
  HWND Window() {
    HWND found = nullptr;
    test::WaitFor([&] {
      HWND h = nullptr;
      while ((h = ::FindWindowExW(nullptr, h, L"Korvel", nullptr))) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(h, &owner);
        if (owner == pid && ::IsWindowVisible(h)) {
          found = h;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  DWORD pid = 0;

 private:
  win32::UniqueHandle process_;
};

std::string LogOf(const test::TempDir& appData) {
  std::wstring path = appData / L"Trindle\\mcp.log";
  return test::FileExists(path) ? test::ReadFileBytes(path) : "";
}

}  // namespace

TEST(KorvelExe, ServerOptionIsHonouredWithoutAnUpdateKey) {
  test::TempDir appData, record;
  Started app(test::StandinPath(L"korvel.exe"), {L"--server", L"ws://127.0.0.1:9/ws", L"--autostart=false"},
              {{L"LOCALAPPDATA", appData.path()}, {L"KORVEL_WEBVIEW_RECORD", record / L"view.txt"}});
  HWND hwnd = app.Window();
  ASSERT_NE(hwnd, nullptr) << LogOf(appData);
  // The page script carries the origin of the address the app uses.
  ASSERT_TRUE(test::WaitFor([&] {
    return test::FileExists(record / L"view.txt") &&
           test::ReadFileBytes(record / L"view.txt").find("\"http://127.0.0.1:9\"") != std::string::npos;
  }));
  ASSERT_TRUE(test::WaitFor([&] { return LogOf(appData).find("server ws://127.0.0.1:9/ws") != std::string::npos; }))
      << LogOf(appData);
  ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0u);
  std::string log = LogOf(appData);
  EXPECT_EQ(log.find("ignored"), std::string::npos) << log;
  EXPECT_NE(log.find("start: the window is open"), std::string::npos) << log;
  EXPECT_TRUE(test::FileExists(appData / L"Trindle\\work"));
  EXPECT_TRUE(test::FileExists(appData / L"Trindle\\device.key"));
}

TEST(KorvelExe, WebView2MissingTellsTheUserAndEnds) {
  test::TempDir appData, folder;
  // korvel.exe alone: no loader beside it.
  std::wstring exe = folder / L"korvel.exe";
  ASSERT_TRUE(::CopyFileW(test::StandinPath(L"korvel.exe").c_str(), exe.c_str(), FALSE));
  Started app(exe, {L"--autostart=false"}, {{L"LOCALAPPDATA", appData.path()}});
  auto text = test::TakeMessageBox(L"Korvel", app.pid);
  ASSERT_TRUE(text.has_value()) << LogOf(appData);
  EXPECT_EQ(*text,
            "Microsoft Edge WebView2 Runtime is missing. Install it from "
            "https://go.microsoft.com/fwlink/p/?LinkId=2124703 and start Korvel again.");
  EXPECT_EQ(app.Wait(), 0u);
  std::string log = LogOf(appData);
  EXPECT_NE(log.find("start: WebView2 is missing: LoadLibrary WebView2Loader.dll: "), std::string::npos) << log;
  EXPECT_EQ(log.find("start: the window is open"), std::string::npos) << log;
}

TEST(KorvelExe, DataFolderThatCannotBeMadeEndsWithOne) {
  test::TempDir appData;
  // A file where the data folder should be.
  test::WriteFileBytes(appData / L"Trindle", "not a folder");
  Started app(test::StandinPath(L"korvel.exe"), {L"--autostart=false"}, {{L"LOCALAPPDATA", appData.path()}});
  auto text = test::TakeMessageBox(L"Korvel", app.pid);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->rfind("The Korvel window could not be opened: ", 0), 0u) << *text;
  EXPECT_EQ(app.Wait(), 1u);
}

TEST(KorvelExe, WorkerFailsQuietlyWithoutADataFolder) {
  test::TempDir appData;
  test::WriteFileBytes(appData / L"Trindle", "not a folder");
  auto run = test::RunProgram(test::StandinPath(L"korvel.exe"), {L"--session-worker"},
                              {{L"LOCALAPPDATA", appData.path()}});
  EXPECT_EQ(run.exitCode, 1u);
}

TEST(KorvelExe, HelpEndsWithZero) {
  test::TempDir appData;
  auto run = test::RunProgram(test::StandinPath(L"korvel.exe"), {L"-help"}, {{L"LOCALAPPDATA", appData.path()}});
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_NE(run.err.find("Usage of "), std::string::npos);
  EXPECT_FALSE(test::FileExists(appData / L"Trindle"));
}

TEST(KorvelExe, KeptProgramIsChosenAtStart) {
  test::TempDir appData, programs, record;
  ::CreateDirectoryW((programs / L"POHODA").c_str(), nullptr);
  std::wstring pohoda = programs / L"POHODA\\Pohoda.exe";
  ASSERT_TRUE(::CopyFileW(test::StandinPath(L"program_standin.exe").c_str(), pohoda.c_str(), FALSE));
  ::CreateDirectoryW((appData / L"Trindle").c_str(), nullptr);
  test::WriteFileBytes(appData / L"Trindle\\program.txt", core::Narrow(pohoda) + "\r\n");
  Started app(test::StandinPath(L"korvel.exe"), {L"--server", L"ws://127.0.0.1:9/ws", L"--autostart=false"},
              {{L"LOCALAPPDATA", appData.path()}, {L"KORVEL_WEBVIEW_RECORD", record / L"view.txt"}});
  HWND hwnd = app.Window();
  ASSERT_NE(hwnd, nullptr) << LogOf(appData);
  std::string want = "key software, program " + core::Quote(core::Narrow(pohoda)) + " of [";
  EXPECT_TRUE(test::WaitFor([&] { return LogOf(appData).find(want) != std::string::npos; })) << LogOf(appData);
  ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0u);
}
