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
#include "started_program.h"
#include "win32/base/handle.h"

using namespace korvel;

using test::LogOf;
using test::Started;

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
  // Nothing listens there: the failed connection replaces "Connecting…".
  EXPECT_TRUE(test::WaitFor([&] {
    return test::ReadFileBytes(record / L"view.txt").find("<p>The server is not available, trying again…</p>") !=
           std::string::npos;
  })) << test::ReadFileBytes(record / L"view.txt");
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

TEST(KorvelExe, CarriesTheWindowIconAsResourceOne) {
  win32::Module exe(::LoadLibraryExW(test::StandinPath(L"korvel.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  ASSERT_TRUE(exe);
  EXPECT_NE(::FindResourceW(exe.get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */), nullptr);
}

TEST(KorvelExe, EnableSideEndsWithoutADataFolder) {
  test::TempDir appData;
  auto run = test::RunProgram(test::StandinPath(L"korvel.exe"), {L"--enable-side"}, {{L"LOCALAPPDATA", appData.path()}});
  EXPECT_EQ(run.exitCode, 0u) << "Wine's WTSEnableChildSessions answers TRUE";
  EXPECT_FALSE(test::FileExists(appData / L"Trindle"));
}

TEST(KorvelExe, AStartKilledWhileTheViewIsMadeIsNoticedNextTime) {
  test::TempDir appData, record;
  {
    Started hung(test::StandinPath(L"korvel.exe"), {L"--autostart=false"},
                 {{L"LOCALAPPDATA", appData.path()}, {L"KORVEL_WEBVIEW_FAIL", L"controller-hang"},
                  {L"KORVEL_WEBVIEW_RECORD", record / L"hung.txt"}});
    ASSERT_TRUE(test::WaitFor([&] {
      return test::FileExists(record / L"hung.txt") &&
             test::ReadFileBytes(record / L"hung.txt").find("controller\t") != std::string::npos;
    }));
    std::string mark = test::ReadFileBytes(appData / L"Trindle\\webview-starting");
    EXPECT_EQ(mark.rfind(std::to_string(hung.pid) + " ", 0), 0u) << mark;
    test::WriteFileBytes(appData / L"Trindle\\webview\\Cookies", "left over");
  }  // killed while its view was being made
  Started app(test::StandinPath(L"korvel.exe"), {L"--autostart=false"},
              {{L"LOCALAPPDATA", appData.path()}, {L"KORVEL_WEBVIEW_RECORD", record / L"view.txt"}});
  auto text = test::TakeMessageBox(L"Korvel", app.pid);
  ASSERT_TRUE(text.has_value()) << LogOf(appData);
  EXPECT_EQ(*text,
            "The Korvel window did not start last time. Its WebView2 data was deleted; if this happens again, repair "
            "Microsoft Edge WebView2 Runtime in Settings > Apps.");
  HWND hwnd = app.Window();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_FALSE(test::FileExists(appData / L"Trindle\\webview\\Cookies"));
  // The new mark goes once the view is made, just after the window shows.
  EXPECT_TRUE(test::WaitFor([&] { return !test::FileExists(appData / L"Trindle\\webview-starting"); }));
  ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0u);
}
