// The app window through the stand-in WebView2 loader: what the host did to
// the view, the "ui" messages, the status pages, the page bridge's key, the
// UI queue and the window's messages.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "app/window/app_window.h"
#include "core/format.h"
#include "core/utf.h"
#include "support/dialogs.h"
#include "support/files.h"
#include "support/view_standin.h"

using namespace korvel;

namespace {


bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

TEST(AppWindow, OpensDockedWithTheViewSetUp) {
  test::LogCapture log;
  test::WindowRun run;
  // A mark of this process's own start would be removed; one from before is a
  // crash mark and is tested below.
  run.Start();
  HWND hwnd = run.WaitOpen();
  ASSERT_NE(hwnd, nullptr);

  wchar_t cls[32] = {}, title[32] = {};
  ::GetClassNameW(hwnd, cls, 32);
  ::GetWindowTextW(hwnd, title, 32);
  EXPECT_STREQ(cls, L"Korvel");
  EXPECT_STREQ(title, L"Korvel");
  EXPECT_TRUE(::IsWindowVisible(hwnd));
  RECT work{}, got{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  ::GetWindowRect(hwnd, &got);
  app::Rect want = app::docked({work.left, work.top, work.right, work.bottom}, 96);
  EXPECT_EQ((app::Rect{got.left, got.top, got.right, got.bottom}), want);

  auto r = run.record;
  EXPECT_EQ(test::Values(r, "environment"), std::vector<std::string>{core::Narrow(run.data / L"webview")});
  EXPECT_EQ(test::Values(r, "background"), std::vector<std::string>{"FFFAFAFA"});
  EXPECT_TRUE(test::FileExists(run.data / L"webview"));
  EXPECT_EQ(test::Values(r, "settings"), (std::vector<std::string>{"devtools=0", "statusbar=0"}));
  EXPECT_EQ(test::Values(r, "handler"), (std::vector<std::string>{"WebMessageReceived", "NavigationStarting",
                                                                  "FrameNavigationStarting", "NewWindowRequested"}));
  auto scripts = test::Values(r, "script");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("\"http://127.0.0.1:8123\""), std::string::npos);
  EXPECT_FALSE(test::PageKeyIn(r).empty());
  EXPECT_EQ(test::Values(r, "visible"), std::vector<std::string>{"1"});
  EXPECT_TRUE(Contains(test::Values(r, "focus"), "0"));
  RECT client{};
  ::GetClientRect(hwnd, &client);
  auto bounds = test::Values(r, "bounds");
  ASSERT_FALSE(bounds.empty());
  EXPECT_EQ(bounds.back(), core::Format("0 0 %d %d", client.right, client.bottom));
  auto pages = test::Values(r, "navigate-string");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("<p>Connecting…</p>"), std::string::npos) << pages[0];
  EXPECT_NE(pages[0].find("#fafafa"), std::string::npos);
  EXPECT_TRUE(log.Has("start: the window is open"));
  EXPECT_FALSE(test::FileExists(run.data / L"webview-starting")) << "the crash mark is cleared once the view exists";

  // Resizing refits the view; moving tells it.
  ::SetWindowPos(hwnd, nullptr, 10, 10, 500, 600, SWP_NOZORDER | SWP_NOACTIVATE);
  ::GetClientRect(hwnd, &client);
  EXPECT_TRUE(test::WaitRecord(r, "bounds", [&](const std::string& v) {
    return v == core::Format("0 0 %d %d", client.right, client.bottom);
  }));
  EXPECT_TRUE(test::WaitRecord(r, "parent-moved"));

}

TEST(AppWindow, UiMessagesNavigateOnlyToTheServicePage) {
  test::LogCapture log;
  test::WindowRun run;
  run.Start();
  ASSERT_NE(run.WaitOpen(), nullptr);
  ASSERT_TRUE(run.onMsg);
  struct Case {
    std::string type, text;
    bool shown;
  } cases[] = {
      {"ui", "http://127.0.0.1:8123/app/", false},
      {"ui", "http://127.0.0.1:8124/app", false},
      {"ui", "http://localhost:8123/app", false},
      {"ui", "data:text/html,<p>x</p>", false},
      {"ui", "about:blank", false},
      {"target", "http://127.0.0.1:8123/app", false},
      {"ui", "http://127.0.0.1:8123/app?lang=cs#top", true},
      {"ui", "http://127.0.0.1:8123/app/enter", true},
  };
  for (const auto& c : cases) {
    size_t before = test::Values(run.record, "navigate").size();
    run.onMsg(c.type, c.text);
    if (c.shown) {
      EXPECT_TRUE(test::WaitRecord(run.record, "navigate", [&](const std::string& v) { return v == c.text; }))
          << c.text;
      EXPECT_TRUE(test::WaitRecord(run.record, "navigation", [&](const std::string& v) {
        return v == c.text + "\tuser=0\tallowed";
      })) << c.text;
    } else {
      // The next accepted message is a barrier: nothing before it navigated.
      EXPECT_EQ(test::Values(run.record, "navigate").size(), before) << c.text;
      if (c.type == "ui") {
        EXPECT_TRUE(log.Has("window: not the server's page: " + core::Quote(c.text))) << c.text;
      }
    }
  }
  // Once the service's page is shown, a lost connection leaves it.
  run.onState(false, core::Error::New("gone"));
  run.onMsg("ui", "http://127.0.0.1:8123/app?again=1");
  ASSERT_TRUE(test::WaitRecord(run.record, "navigate",
                               [](const std::string& v) { return v == "http://127.0.0.1:8123/app?again=1"; }));
  EXPECT_EQ(test::Values(run.record, "navigate-string").size(), 1u);
}

TEST(AppWindow, LostConnectionBeforeThePageShowsNotAvailable) {
  test::WindowRun run;
  run.Start();
  ASSERT_NE(run.WaitOpen(), nullptr);
  run.onState(true, {});
  run.onState(false, core::Error::New("dial tcp: refused"));
  ASSERT_TRUE(test::WaitRecord(run.record, "navigate-string", [](const std::string& v) {
    return v.find("<p>The server is not available, trying again…</p>") != std::string::npos;
  }));
  EXPECT_EQ(test::Values(run.record, "navigate-string").size(), 2u) << "connected true changes nothing";
}

TEST(AppWindow, PageMessagesNeedTheKey) {
  test::WindowRun run;
  std::atomic<int> stamps{0};
  std::vector<std::string> switched;
  std::mutex mu;
  DWORD uiThread = 0;
  run.session.page.stampLastCall = [&] { ++stamps; };
  run.session.page.setAutostart = [&](bool on) {
    std::lock_guard lock(mu);
    uiThread = ::GetCurrentThreadId();
    switched.push_back(on ? "on" : "off");
  };
  run.Start();
  HWND hwnd = run.WaitOpen();
  ASSERT_NE(hwnd, nullptr);
  std::string key = test::PageKeyIn(run.record);
  ASSERT_FALSE(key.empty());
  HWND view = test::ViewWindow(hwnd);

  std::string wrong = key;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  for (const std::string& text : {"autostart:" + wrong + ":off", std::string("autostart:off"), std::string("active"),
                                  "autostart:" + key + ":off"}) {
    test::SendViewCommand(view, core::Widen("message\n" + text));
    ASSERT_TRUE(test::WaitRecord(run.record, "page-posts", [&](const std::string& v) { return v == text; }));
  }
  ASSERT_TRUE(test::WaitFor([&] {
    std::lock_guard lock(mu);
    return !switched.empty();
  }));
  std::lock_guard lock(mu);
  EXPECT_EQ(switched, std::vector<std::string>{"off"});
  EXPECT_EQ(stamps.load(), 1) << "only the keyed message counts as use";
  EXPECT_EQ(uiThread, ::GetWindowThreadProcessId(hwnd, nullptr)) << "the switch runs on the UI thread";
}

TEST(AppWindow, UiQueueRunsInCallOrderOnTheUiThread) {
  test::WindowRun run;
  run.Start();
  HWND hwnd = run.WaitOpen();
  ASSERT_NE(hwnd, nullptr);
  app::AppWindow* w = app::currentWindow();
  DWORD uiThread = ::GetWindowThreadProcessId(hwnd, nullptr);
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> wrongThread{0};
  std::vector<std::thread> callers;
  std::atomic<int> next{0};
  std::mutex callMu;  // makes the call order known
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        std::lock_guard c(callMu);
        int n = next++;
        w->Do([&, n] {
          if (::GetCurrentThreadId() != uiThread) ++wrongThread;
          std::lock_guard lock(mu);
          order.push_back(n);
        });
      }
    });
  for (auto& c : callers) c.join();
  ASSERT_TRUE(test::WaitFor([&] {
    std::lock_guard lock(mu);
    return order.size() == 200;
  }));
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(wrongThread.load(), 0);
}

TEST(AppWindow, QuitClosesTheWindowAndEndsTheLoop) {
  test::WindowRun run;
  std::atomic<bool> stopped{false};
  run.session.run = [&](std::stop_token token) {
    while (!token.stop_requested()) ::Sleep(5);
    stopped = true;
  };
  run.Start();
  HWND hwnd = run.WaitOpen();
  ASSERT_NE(hwnd, nullptr);
  run.quit();
  run.Join();
  EXPECT_FALSE(::IsWindow(hwnd));
  EXPECT_TRUE(test::WaitFor([&] { return stopped.load(); })) << "the session's context ends with the loop";
}

TEST(AppWindow, DpiChangeKeepsTheWindowInsideItsWorkArea) {
  test::WindowRun run;
  run.Start();
  HWND hwnd = run.WaitOpen();
  ASSERT_NE(hwnd, nullptr);
  RECT w{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &w, 0);
  struct Case {
    const char* name;
    RECT suggested, want;
  } cases[] = {
      {"fits", {100, 100, 740, 900}, {100, 100, 740, 900}},
      {"past the right edge", {w.right - 300, 100, w.right + 340, 900}, {w.right - 640, 100, w.right, 900}},
      {"larger than the work area", {w.left - 50, w.top - 50, w.right + 100, w.bottom + 100}, w},
  };
  for (const auto& c : cases) {
    RECT suggested = c.suggested;
    ::SendMessageW(hwnd, 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RECT got{};
    ::GetWindowRect(hwnd, &got);
    EXPECT_EQ((app::Rect{got.left, got.top, got.right, got.bottom}),
              (app::Rect{c.want.left, c.want.top, c.want.right, c.want.bottom}))
        << c.name;
  }
  RECT client{};
  ::GetClientRect(hwnd, &client);
  EXPECT_TRUE(test::WaitRecord(run.record, "bounds", [&](const std::string& v) {
    return v == core::Format("0 0 %d %d", client.right, client.bottom);
  })) << "the view is fitted again";
}
