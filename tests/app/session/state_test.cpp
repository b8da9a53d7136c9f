#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "app/session/client.h"
#include "core/log.h"
#include "core/utf.h"
#include "support/files.h"

namespace korvel::app {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kSecond = 1'000'000'000;

// A clock the test moves by hand.
struct FakeClock {
  std::atomic<std::int64_t> t{1'700'000'000 * kSecond};
  std::function<std::int64_t()> fn() {
    return [this] { return t.load(); };
  }
};

TEST(ClientState, TextsFollowTheChosenLanguageThenTheWindowsOne) {
  struct {
    const char* chosen;
    const char* lang;
    const char* want;
  } cases[] = {
      {"", "en", "en"},    {"", "cs", "cs"},   {"", "sk", "sk"},   {"", "de", "sk"},
      {"cs", "en", "cs"},  {"en", "cs", "en"}, {"pl", "en", "sk"}, {"sk", "en", "sk"},
  };
  for (const auto& c : cases) {
    Client client;
    client.Lang = c.lang;
    if (*c.chosen) client.setChosenLanguage(c.chosen);
    EXPECT_EQ(client.t("sk", "cs", "en"), c.want) << "chosen " << c.chosen << ", lang " << c.lang;
    EXPECT_EQ(client.T("sk", "cs", "en"), c.want);
  }
}

TEST(ClientState, TheWindowsLanguageByItsPrimaryLanguage) {
  struct {
    std::uint16_t id;
    const char* want;
  } cases[] = {{0x0405, "cs"}, {0x041b, "sk"}, {0x0409, "en"}, {0x0809, "en"}, {0x0415, "en"},
               {0x0407, "en"}, {0x0005, "cs"}, {0x001b, "sk"}, {0x7c05, "cs"}, {0x0000, "en"}};
  for (const auto& c : cases) EXPECT_EQ(uiLanguage(c.id), c.want) << std::hex << c.id;
  EXPECT_EQ(UILang(), uiLanguage(::GetUserDefaultUILanguage()));
}

TEST(ClientState, IdleCountsFromTheLastCallElseFromTheStart) {
  FakeClock clock;
  Client c;
  c.Timings.now = clock.fn();
  EXPECT_EQ(c.Idle(), 0ns) << "before Run began";
  EXPECT_TRUE(c.Unused());

  c.started = clock.t.load();
  clock.t += 90 * kSecond;
  EXPECT_EQ(c.Idle(), 90s);
  EXPECT_TRUE(c.Unused());

  c.lastCall = clock.t.load();
  clock.t += 5 * kSecond;
  EXPECT_EQ(c.Idle(), 5s);
  EXPECT_FALSE(c.Unused());

  c.users = 1;  // a sign-in dialog is open
  clock.t += 3600 * kSecond;
  EXPECT_EQ(c.Idle(), 0ns);
  EXPECT_FALSE(c.Unused());
}

TEST(ClientState, PausedNeedsOneQuietSecondAndTheWholeGate) {
  FakeClock clock;
  Client c;
  c.Timings.now = clock.fn();
  c.lastCall = clock.t.load();

  int ran = 0;
  clock.t += 999'000'000;
  EXPECT_FALSE(c.Paused([&] { ++ran; }));
  EXPECT_EQ(ran, 0);

  clock.t += 1'000'000;
  c.work.RLock();  // a call runs
  EXPECT_FALSE(c.Paused([&] { ++ran; }));
  c.work.RUnlock();
  EXPECT_EQ(ran, 0);

  EXPECT_TRUE(c.Paused([&] { ++ran; }));
  EXPECT_EQ(ran, 1);
  // The gate is free again afterwards.
  EXPECT_TRUE(c.work.TryLock());
  c.work.Unlock();
}

TEST(ClientState, UserActionsRunUnlessClosingAndAlwaysBalance) {
  for (bool closing : {false, true}) {
    std::atomic<int> ran{0};
    std::atomic<int> usersDuring{-1};
    {
      Client c;
      c.work.closing = closing;
      c.byUser([&] {
        usersDuring = c.users.load();
        ++ran;
      });
      EXPECT_NE(c.lastCall.load(), 0) << "stamped at the start";
      // The destructor waits for the action's task.
    }
    EXPECT_EQ(ran.load(), closing ? 0 : 1) << "closing " << closing;
    if (!closing) {
      EXPECT_EQ(usersDuring.load(), 1);
    }
  }
}

TEST(ClientState, NoLockOrCountSurvivesAThrow) {
  // A user action that throws still ends its turn.
  {
    Client c;
    c.byUser([] { throw std::runtime_error("the dialog failed"); });
    ASSERT_TRUE([&] {
      for (int i = 0; i < 20000 && c.users.load() != 0; ++i) ::Sleep(1);
      return c.users.load() == 0;
    }()) << "users stayed at " << c.users.load();
  }
  // The pause for an update restart lets the gate go when its work throws.
  {
    Client c;
    c.Timings.now = [] { return std::int64_t{10} * kSecond; };
    c.lastCall = 1;  // long enough ago
    EXPECT_THROW(c.Paused([] { throw std::runtime_error("swap failed"); }), std::runtime_error);
    EXPECT_TRUE(c.work.TryLock());
    c.work.Unlock();
  }
  // A call that throws while it holds the gate.
  {
    Client c;
    std::atomic<bool> fail{false};
    c.Timings.now = [&]() -> std::int64_t {
      if (fail) throw std::runtime_error("the clock failed");
      return 1;
    };
    fail = true;
    EXPECT_THROW(c.call(nullptr, protocol::Msg{}, 0), std::runtime_error);
    fail = false;
    EXPECT_TRUE(c.work.TryLock());
    c.work.Unlock();
  }
  // A program change that throws half-way (here in its log line).
  {
    Client c;
    core::SetLogSink([](std::string_view line) {
      if (line.find("program chosen") != std::string_view::npos) throw std::runtime_error("the log failed");
    });
    EXPECT_THROW(c.SetProgram("C:\\P\\Pohoda.exe"), std::runtime_error);
    core::SetLogSink(nullptr);
    EXPECT_TRUE(c.work.TryLock());
    c.work.Unlock();
  }
}

TEST(ClientState, SetProgramsApprovesAndStores) {
  Client c;
  c.Guard = std::make_shared<Guard>("C:\\work");
  c.SetPrograms({"C:\\A\\Pohoda.exe", "C:\\B\\Omega.exe"}, "C:\\B\\Omega.exe");
  EXPECT_EQ(c.Target, "C:\\B\\Omega.exe");
  EXPECT_EQ(c.Found.size(), 2u);
  EXPECT_EQ(c.Guard->Program(), "C:\\B\\Omega.exe");

  Client none;
  none.Guard = std::make_shared<Guard>("C:\\work");
  none.SetPrograms({}, "");
  EXPECT_EQ(none.Guard->Program(), "");
}

TEST(ClientState, SetProgramKeepsTheChoiceAndGivesBackTheOldHandles) {
  test::TempDir dir;
  std::string saved = core::Narrow(dir / L"program.txt");
  Client c;
  c.Guard = std::make_shared<Guard>("C:\\work");
  c.Exec = std::make_shared<winclient::Executor>();
  c.Saved = saved;
  c.SetPrograms({"C:\\A\\Pohoda.exe"}, "C:\\A\\Pohoda.exe");
  for (std::int64_t h : {3, 4, 5}) c.Guard->Opened(h, false);

  c.SetProgram("C:\\B\\Omega.exe");
  EXPECT_EQ(c.Target, "C:\\B\\Omega.exe");
  EXPECT_EQ(c.Found, (std::vector<std::string>{"C:\\A\\Pohoda.exe", "C:\\B\\Omega.exe"}));
  EXPECT_EQ(test::ReadFileBytes(dir / L"program.txt"), "C:\\B\\Omega.exe") << "no newline";
  // The handles of the program before were closed and forgotten.
  EXPECT_TRUE(c.Guard->Approve("C:\\B\\Omega.exe").empty());

  c.SetProgram("c:\\a\\POHODA.EXE");
  EXPECT_EQ(c.Found.size(), 2u) << "a path found before, in other letter case, is not added again";
  EXPECT_EQ(c.Target, "c:\\a\\POHODA.EXE");
}

TEST(ClientState, ChooseTakesOnlyFoundProgramsOrThePickedOne) {
  struct {
    const char* name;
    std::string exe;
    std::string picked;
    std::string want;
  } cases[] = {
      {"found, other letter case: the service's spelling", "c:\\stormware\\POHODA\\pohoda.exe", "",
       "c:\\stormware\\POHODA\\pohoda.exe"},
      {"not found", "C:\\Other\\Omega.exe", "", "C:\\STORMWARE\\POHODA\\Pohoda.exe"},
      {"ask, cancelled", "", "", "C:\\STORMWARE\\POHODA\\Pohoda.exe"},
      {"ask, picked", "", "D:\\Olymp\\Olymp.exe", "D:\\Olymp\\Olymp.exe"},
  };
  for (const auto& tc : cases) {
    Client c;
    c.Guard = std::make_shared<Guard>("C:\\work");
    c.SetPrograms({"C:\\STORMWARE\\POHODA\\Pohoda.exe"}, "C:\\STORMWARE\\POHODA\\Pohoda.exe");
    int asked = 0;
    c.Pick = [&] {
      ++asked;
      return tc.picked;
    };
    c.choose(tc.exe);
    EXPECT_EQ(c.Target, tc.want) << tc.name;
    EXPECT_EQ(c.Guard->Program(), tc.want) << tc.name;
    EXPECT_EQ(asked, tc.exe.empty() ? 1 : 0) << tc.name;
  }
}

TEST(Backoff, DoublesToAMinuteAndStartsOverAfterALongConnection) {
  SessionTimings t;
  backoff b(t);
  std::vector<std::int64_t> waits;
  for (int i = 0; i < 9; ++i) waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(b.after(1s)).count());
  EXPECT_EQ(waits, (std::vector<std::int64_t>{1, 2, 4, 8, 16, 32, 60, 60, 60}));

  EXPECT_EQ(b.after(59s), 60s) << "59 s is not long enough to start over";
  EXPECT_EQ(b.after(60s), 60s) << "exactly a minute is not more than a minute";
  EXPECT_EQ(b.after(61s), 1s);
  EXPECT_EQ(b.after(0s), 2s);
}

}  // namespace
}  // namespace korvel::app
