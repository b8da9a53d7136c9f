// Completing the KROS account's sign-in page in the browser stand-in with
// the kept KROS account given through the login hooks.
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/utf.h"
#include "support/window_standin.h"
#include "win32/dispatch/dispatch.h"
#include "win32/dispatch/login_hooks.h"
#include "support/browser_window.h"
#include "win32/login/kros_signin.h"

using namespace korvel;
using namespace std::chrono_literals;

namespace {

constexpr char kEmail[] = "uctovnicka@firma.sk";
constexpr char kPassword[] = "Tajné-heslo 7";

// The kept KROS account and the refusals reported, with the browsers'
// Program Files folder of this test.
class KROSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As on the executor thread: a single-threaded apartment.
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    for (const wchar_t* var : {L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramW6432"}) {
      wchar_t buf[MAX_PATH] = {};
      DWORD n = ::GetEnvironmentVariableW(var, buf, MAX_PATH);
      saved.emplace_back(var, n ? std::optional<std::wstring>(buf) : std::nullopt);
      ::SetEnvironmentVariableW(var, nullptr);
    }
    ::SetEnvironmentVariableW(L"ProgramFiles", programFiles.path().c_str());
    win32::KROSAccountHook = [this] { return account; };
    win32::KROSRefusedHook = [this](const std::string& e, const std::string& p) { refusals.push_back(e + "\t" + p); };
    win32::krosTimings = {3000ms, 100ms, 4000ms, 200ms, 1000ms, 50ms};
  }
  void TearDown() override {
    win32::KROSAccountHook = nullptr;
    win32::KROSRefusedHook = nullptr;
    win32::krosTimings = {};
    for (const auto& [var, value] : saved) ::SetEnvironmentVariableW(var.c_str(), value ? value->c_str() : nullptr);
    ::CoUninitialize();
  }
  std::unique_ptr<test::BrowserWindow> Browser(const std::string& scenario, const std::string& page = test::KROSPage(),
                                               const std::string& after = test::KROSCallback(),
                                               const std::wstring& exe = L"chrome.exe") {
    return std::make_unique<test::BrowserWindow>(programFiles.path(), exe, scenario, page, after, kEmail, kPassword);
  }

  test::TempDir programFiles;
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved;
  win32::KeptAccount account{kEmail, kPassword, false};
  std::vector<std::string> refusals;
};

const std::string kRefusal = std::string(kEmail) + "\t" + kPassword;

}  // namespace

TEST_F(KROSTest, SignsInAndWatchesTheOutcome) {
  const std::string other = "https://" + std::string(protocol::KROSHost()) + "/Account/Verify?x=1";
  struct Case {
    std::string name, scenario, password, after, want;
    bool typed, pressed, refused;
  };
  const Case cases[] = {
      {"back in the program", "plain", kPassword, test::KROSCallback(), "ok", true, true, false},
      {"a browser that hides the password's value", "hidden", kPassword, test::KROSCallback(), "ok", true, true, false},
      {"a frame's fields are left alone", "frame", kPassword, test::KROSCallback(), "ok", true, true, false},
      {"the page shows an error", "plain", "jiné heslo", test::KROSCallback(), "invalid", true, true, true},
      {"the account asks for more", "plain", kPassword, other, "user_action", true, true, true},
      {"nothing happens", "stay", kPassword, test::KROSCallback(), "user_action", true, true, true},
      {"the page changed before the press", "navigate", kPassword, test::KROSCallback(), "no_page", true, false, false},
      {"characters of the password lost", "drop", kPassword, test::KROSCallback(), "not_filled", true, false, false},
      {"two password fields", "twopass", kPassword, test::KROSCallback(), "no_page", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refusals.clear();
    account = {kEmail, c.password, false};
    auto b = Browser(c.scenario, test::KROSPage(), c.after);
    EXPECT_EQ(win32::KROSSignIn(), c.want) << b->Record();
    EXPECT_EQ(b->Has(std::string("put email ") + kEmail), c.typed) << b->Record();
    EXPECT_EQ(b->Has("put password " + c.password), c.typed) << b->Record();
    EXPECT_EQ(b->Has("press submit"), c.pressed) << b->Record();
    EXPECT_FALSE(b->HasPrefix("put frame-") || b->HasPrefix("press frame-") || b->Has("press google")) << b->Record();
    EXPECT_EQ(refusals, c.refused ? std::vector<std::string>{std::string(kEmail) + "\t" + c.password}
                                  : std::vector<std::string>{});
    EXPECT_TRUE(b->NoReferencesHeld()) << b->Record();
  }
}

TEST_F(KROSTest, AnEmailAlreadyThereIsNotTypedAgain) {
  auto b = Browser("prefilled");
  EXPECT_EQ(win32::KROSSignIn(), "ok") << b->Record();
  EXPECT_FALSE(b->HasPrefix("put email")) << b->Record();
  EXPECT_TRUE(b->Has(std::string("put password ") + kPassword)) << b->Record();
}

TEST_F(KROSTest, FillsNothingWithoutOneUsablePage) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::wstring>> browsers;  // page, exe
    std::string want;
  };
  const Case cases[] = {
      {"two browsers show it", {{test::KROSPage(), L"chrome.exe"}, {test::KROSPage("Kros.Desktop", "50124"), L"msedge.exe"}},
       "several_pages"},
      {"another client", {{test::KROSPage("Kros.Web"), L"chrome.exe"}}, "no_page"},
      {"a loopback address without a port", {{test::KROSPage("Kros.Desktop", ""), L"chrome.exe"}}, "no_page"},
      {"no browser", {}, "no_page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<test::BrowserWindow>> shown;
    for (const auto& [page, exe] : c.browsers) shown.push_back(Browser("plain", page, test::KROSCallback(), exe));
    EXPECT_EQ(win32::KROSSignIn(), c.want);
    for (const auto& b : shown) EXPECT_FALSE(b->HasPrefix("put ")) << b->Record();
    EXPECT_TRUE(refusals.empty());
  }
}

TEST_F(KROSTest, OnlyBrowsersOfTheProgramFilesFolders) {
  test::TempDir elsewhere;
  test::BrowserWindow b(elsewhere.path(), L"chrome.exe", "plain", test::KROSPage(), test::KROSCallback(), kEmail,
                        kPassword);
  EXPECT_EQ(win32::KROSSignIn(), "no_page");
  EXPECT_FALSE(b.HasPrefix("put ")) << b.Record();
}

TEST_F(KROSTest, WakesABrowserThatShowsNoPage) {
  // The browser lies under another program's window and exposes its page
  // only once it is brought to the front (or asked by UI Automation).
  test::WindowStandin cover({L"topmost"});
  auto b = Browser("sleepy");
  win32::krosTimings.search = 10000ms;
  EXPECT_EQ(win32::KROSSignIn(), "ok") << b->Record();
  EXPECT_TRUE(b->Has("woken")) << b->Record();
  EXPECT_TRUE(b->Has("press submit")) << b->Record();
}

TEST_F(KROSTest, AnswersFromTheKeptAccount) {
  auto b = Browser("plain");
  struct Case {
    std::string name;
    bool hook;
    win32::KeptAccount kept;
    std::string want;
  };
  const Case cases[] = {
      {"no hook", false, {}, "no_account"},
      {"nothing kept", true, {"", "", false}, "no_account"},
      {"no password", true, {kEmail, "", false}, "no_account"},
      {"refused before", true, {kEmail, kPassword, true}, "rejected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    account = c.kept;
    if (!c.hook) win32::KROSAccountHook = nullptr;
    EXPECT_EQ(win32::KROSAccountKept(), c.want);
    EXPECT_EQ(win32::KROSSignIn(), c.want);
    win32::KROSAccountHook = [this] { return account; };
  }
  EXPECT_FALSE(b->HasPrefix("put ")) << b->Record();
  account = {kEmail, kPassword, false};
  EXPECT_EQ(win32::KROSAccountKept(), "ok");
  win32::Reply r = win32::Dispatch("KROSSignIn", {}, nullptr);
  EXPECT_EQ(core::json::Marshal(r), "{\"r\":[\"ok\"]}") << b->Record();
  r = win32::Dispatch("KROSAccountKept", {}, nullptr);
  EXPECT_EQ(core::json::Marshal(r), "{\"r\":[\"ok\"]}");
}
