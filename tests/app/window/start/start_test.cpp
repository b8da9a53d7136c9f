// The app window's start through the stand-in WebView2 loader: a missing
// runtime, each step that fails, and the crash mark of a start that died.
#include <gtest/gtest.h>

#include <atomic>

#include "app/window/app_window.h"
#include "core/format.h"
#include "core/utf.h"
#include "support/dialogs.h"
#include "support/files.h"
#include "support/view_standin.h"

using namespace korvel;


TEST(AppWindow, WebView2MissingShowsTheMessageAndReturns) {
  for (const wchar_t* fail : {L"version", L"version-empty"}) {
    test::LogCapture log;
    test::WindowRun run(fail);
    std::atomic<bool> opened{false};
    run.session.onWindow = [&] { opened = true; };
    run.Start();
    auto text = test::TakeMessageBox(L"Korvel", ::GetCurrentProcessId());
    ASSERT_TRUE(text.has_value()) << core::Narrow(fail);
    EXPECT_EQ(*text,
              "Microsoft Edge WebView2 Runtime is missing. Install it from "
              "https://go.microsoft.com/fwlink/p/?LinkId=2124703 and start Korvel again.");
    run.Join();
    EXPECT_TRUE(log.Has("start: WebView2 is missing: ")) << core::Narrow(fail);
    EXPECT_FALSE(opened.load());
    EXPECT_TRUE(test::Values(run.record, "environment").empty()) << "no view is made";
  }
}

TEST(AppWindow, WebView2MissingInTheUsersLanguage) {
  test::WindowRun run(L"version");
  run.session.t = [](const std::string& sk, const std::string&, const std::string&) { return sk; };
  run.Start();
  auto text = test::TakeMessageBox(L"Korvel", ::GetCurrentProcessId());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "Chýba Microsoft Edge WebView2 Runtime. Nainštalujte ho z "
            "https://go.microsoft.com/fwlink/p/?LinkId=2124703 a spustite Korvel znova.");
  run.Join();
}

TEST(AppWindow, StartFailuresOfEachStep) {
  struct Case {
    const wchar_t* fail;
    const char* error;
  } cases[] = {
      {L"environment", "WebView2 did not start"},
      {L"environment-async", "WebView2 did not start"},
      {L"controller", "WebView2 did not start"},
      {L"controller-async", "WebView2 did not start"},
      {L"core", "WebView2 did not start"},
      {L"message", "WebView2 did not start"},
      {L"event7", "WebView2 event 7: 0x80004005"},
      {L"event17", "WebView2 event 17: 0x80004005"},
      {L"event44", "WebView2 event 44: 0x80004005"},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    test::WindowRun run(c.fail);
    std::atomic<bool> started{false};
    run.session.run = [&](std::stop_token) { started = true; };
    run.Start();
    auto text = test::TakeMessageBox(L"Korvel", ::GetCurrentProcessId());
    ASSERT_TRUE(text.has_value()) << core::Narrow(c.fail);
    EXPECT_EQ(*text, std::string("The Korvel window could not be opened: ") + c.error) << core::Narrow(c.fail);
    run.Join();
    EXPECT_TRUE(log.Has(std::string("start: ") + c.error)) << core::Narrow(c.fail);
    EXPECT_FALSE(started.load()) << "no session without a window";
    EXPECT_FALSE(test::FileExists(run.data / L"webview-starting")) << core::Narrow(c.fail);
  }
}

TEST(AppWindow, ScriptThatCannotBeAddedIsLoggedAndTheWindowOpens) {
  test::LogCapture log;
  test::WindowRun run(L"script");
  run.Start();
  ASSERT_NE(run.WaitOpen(), nullptr);
  EXPECT_TRUE(log.Has("start: the page script: "));
}

TEST(AppWindow, CrashMarkDeletesTheViewDataAndTellsTheUser) {
  test::LogCapture log;
  test::WindowRun run;
  ::CreateDirectoryW((run.data / L"webview").c_str(), nullptr);
  ::CreateDirectoryW((run.data / L"webview\\Default").c_str(), nullptr);
  test::WriteFileBytes(run.data / L"webview\\Default\\Cookies", "old");
  test::WriteFileBytes(run.data / L"webview-starting", "4242 1700000000000000000");
  run.Start();
  auto text = test::TakeMessageBox(L"Korvel", ::GetCurrentProcessId());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "The Korvel window did not start last time. Its WebView2 data was deleted; if this happens again, repair "
            "Microsoft Edge WebView2 Runtime in Settings > Apps.");
  ASSERT_NE(run.WaitOpen(), nullptr);
  EXPECT_TRUE(log.Has("start: the window did not start last time: its WebView2 data is deleted"));
  EXPECT_FALSE(test::FileExists(run.data / L"webview\\Default\\Cookies"));
  EXPECT_TRUE(test::FileExists(run.data / L"webview"));
  EXPECT_FALSE(test::FileExists(run.data / L"webview-starting"));
}

TEST(AppWindow, CrashMessageHoldsTheStartOnlySoLong) {
  test::WindowRun run;
  run.session.crashMessageWait = std::chrono::milliseconds(0);
  test::WriteFileBytes(run.data / L"webview-starting", "4242 1700000000000000000");
  run.Start();
  ASSERT_NE(run.WaitOpen(), nullptr) << "the window opens while the message is still up";
  auto text = test::TakeMessageBox(L"Korvel", ::GetCurrentProcessId());
  EXPECT_TRUE(text.has_value());
}

TEST(AppWindow, SettingsThatCannotBeReadAreLeftAsTheyAre) {
  test::WindowRun run(L"settings");
  run.Start();
  ASSERT_NE(run.WaitOpen(), nullptr);
  EXPECT_TRUE(test::Values(run.record, "settings").empty());
  EXPECT_EQ(test::Values(run.record, "script").size(), 1u) << "the start goes on";
}
