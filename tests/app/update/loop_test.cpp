// The update loop's timing with a clock of the test's own, and one check
// against the stand-in download area.
#include <gtest/gtest.h>

#include <windows.h>

#include <deque>

#include "app/update/update_loop.h"
#include "app/update/update_state.h"
#include "app/update/updater.h"
#include "core/format.h"
#include "core/utf.h"
#include "signing.h"
#include "support/download_area.h"
#include "support/files.h"

namespace korvel::app {
namespace {

using namespace std::chrono_literals;
using clock_t_ = std::chrono::steady_clock;

// The second argument replaces the random draw: 0.0 gives 0.8 of the base (1 h becomes 48 min),
// 0.5 the base itself, and a value just under 1 stays below 1.2 of it (72 min). Without it the
// result varies, so 200 draws are checked against the range alone.
TEST(Jitter, TwentyPercentEitherWay) {
  EXPECT_EQ(jitter(1h, 0.0), 48min);
  EXPECT_EQ(jitter(5min, 0.5), 5min);
  EXPECT_LT(jitter(1h, 0.999999), 72min);
  for (int i = 0; i < 200; ++i) {
    auto d = jitter(5min);
    EXPECT_GE(d, 4min);
    EXPECT_LT(d, 6min);
  }
}

// The loop against a script: the clock moves to each wait's end unless a
// nudge comes first; the loop ends after the given number of waits.
struct Script {
  clock_t_::time_point t0 = clock_t_::time_point{} + 1000h;
  clock_t_::time_point now = t0;
  std::deque<clock_t_::duration> nudges;  // times after t0
  // Each wait and each pause spends one, including the wait before the first check, so a budget of
  // 3 gives checks at 0, 1 h and 2 h.
  int waitsLeft = 10;
  std::vector<clock_t_::duration> checks;  // when update ran, after t0
  std::chrono::nanoseconds idleFor = 10min;  // quiet
  bool unusedApp = true;
  std::deque<std::pair<bool, core::Error>> results;
  std::deque<core::Error> restarts;
  bool gateFree = true;
  int restartAttempts = 0, pauses = 0;

  // The lambdas hold this Script's address, so it must outlive the loop and stay in place. Passing
  // each duration through spread unchanged removes the jitter, which makes the expected times
  // exact.
  updateLoop make() {
    updateLoop l;
    l.now = [this] { return now; };
    l.spread = [](std::chrono::nanoseconds d) { return d; };
    l.wait = [this](std::stop_token, clock_t_::time_point until) {
      if (waitsLeft-- <= 0) return Nudge::Woke::Ended;
      // On a tie the deadline wins and the nudge stays queued for the next wait. Taking the
      // maximum keeps the clock from running backwards when the time asked for has already passed.
      if (!nudges.empty() && t0 + nudges.front() < until) {
        now = std::max(now, t0 + nudges.front());
        nudges.pop_front();
        return Nudge::Woke::Signal;
      }
      now = std::max(now, until);
      return Nudge::Woke::Time;
    };
    l.idle = [this] { return idleFor; };
    l.unused = [this] { return unusedApp; };
    l.update = [this](std::stop_token, std::function<bool()>) {
      // Recorded before the result is chosen, so failed checks count too; once results runs out, a
      // check finds nothing and reports no error.
      checks.push_back(now - t0);
      if (results.empty()) return std::pair<bool, core::Error>{false, {}};
      auto r = results.front();
      results.pop_front();
      return r;
    };
    l.paused = [this](const std::function<void()>& f) {
      if (!gateFree) return false;
      f();
      return true;
    };
    l.restart = [this] {
      ++restartAttempts;
      core::Error e = restarts.empty() ? core::Error{} : restarts.front();
      if (!restarts.empty()) restarts.pop_front();
      return e;
    };
    // The third pause frees the gate, as if the running call had ended. Returning false once the
    // budget is spent stops a loop that is still waiting for its restart.
    l.pause = [this](std::stop_token, std::chrono::milliseconds d) {
      ++pauses;
      now += d;
      if (pauses == 3) gateFree = true;
      return waitsLeft-- > 0;
    };
    return l;
  }
};

TEST(UpdateLoop, FirstCheckAtOnceThenHourly) {
  Script s;
  s.waitsLeft = 3;
  s.make().run({});
  EXPECT_EQ(s.checks, (std::vector<clock_t_::duration>{0h, 1h, 2h}));
}

// Four errors are scripted, but only those at 0 and 5 min bring a quick retry; the failures at 10
// and 70 min are followed by a full hour, so a long outage does not keep the loop checking every
// five minutes.
TEST(UpdateLoop, ErrorsRetrySoonWhileTheAllowanceLasts) {
  Script s;
  s.waitsLeft = 5;
  for (int i = 0; i < 4; ++i) s.results.push_back({false, core::Error::New("offline")});
  s.make().run({});
  // Two retries after 5 minutes, then hourly.
  EXPECT_EQ(s.checks, (std::vector<clock_t_::duration>{0min, 5min, 10min, 70min, 130min}));
}

// With 1 minute of idle time in an app that is in use, three waits pass without a check. At
// exactly 5 minutes both waits lead to one.
TEST(UpdateLoop, NotQuietWaitsFiveMinutes) {
  Script s;
  s.waitsLeft = 3;
  s.unusedApp = false;
  s.idleFor = 1min;
  s.make().run({});
  EXPECT_TRUE(s.checks.empty());
  s = Script{};
  s.waitsLeft = 2;
  s.unusedApp = false;
  s.idleFor = 5min;  // quiet exactly at 5 minutes
  s.make().run({});
  EXPECT_EQ(s.checks.size(), 2u);
}

// Four waits give three checks: the nudge at 2 min only sets a nearer deadline, while the one at
// 20 min leads to a check without a further wait.
TEST(UpdateLoop, NudgesBringTheCheckForward) {
  Script s;
  s.waitsLeft = 4;
  s.nudges = {2min, 20min};
  s.make().run({});
  // At 0; a nudge at 2 min moves the next check to 5 min; one at 20 min
  // (15 after that check) checks at once.
  EXPECT_EQ(s.checks, (std::vector<clock_t_::duration>{0min, 5min, 20min}));
}

// Three pauses pass with the gate taken. The next attempt meets errCopyStarting and costs the
// fourth pause; the one after succeeds and ends the loop with budget left over. The single check
// shows that a restart is retried without checking for the release again.
TEST(UpdateLoop, RestartWaitsForTheGateAndAStartingCopy) {
  Script s;
  s.results.push_back({true, {}});
  s.gateFree = false;  // a call runs: the first three attempts find the gate taken
  s.restarts = {errCopyStarting};
  s.make().run({});
  EXPECT_EQ(s.pauses, 4);
  EXPECT_EQ(s.restartAttempts, 2);  // the copy that was starting, then the restart
  EXPECT_EQ(s.checks.size(), 1u);
}

// The refused restart is treated like a failed check, so the next one follows after 5 minutes;
// that one reports no error, and the hourly step returns: 5 + 60 = 65 min.
TEST(UpdateLoop, AFailedRestartChecksAgainSoon) {
  Script s;
  s.waitsLeft = 3;
  s.results = {{true, {}}, {false, {}}};
  s.restarts = {core::Error::New("swap: refused")};
  s.make().run({});
  EXPECT_EQ(s.checks, (std::vector<clock_t_::duration>{0min, 5min, 65min}));
}

class Check : public ::testing::Test {
 protected:
  test::DownloadArea area;
  test::SigningKey key;
  test::TempDir dir;
  Updater u;
  std::string release = test::ReadFileBytes(test::StandinPath(L"release_good.exe"));

  void SetUp() override {
    u.Name = "korvel";
    u.Base = area.Origin();
    u.Build = 20261231000000;
    u.Key = key.PublicBase64();
    u.Dir = core::Narrow(dir.path());
    u.setExe(core::Narrow(dir / L"korvel.exe"));
    test::WriteFileBytes(dir / L"korvel.exe", "running build");
    serve(20270101000000);
  }
  // Size and hash come from the real bytes and the signature from the finished record, so changing
  // build alone still gives a consistent, validly signed record.
  void serve(std::int64_t build) {
    std::string record = test::RecordText("abcdef0", build, "windows", "386", "korvel.exe",
                                          static_cast<std::int64_t>(release.size()), test::Sha256Hex(release));
    area.Ok("/download/korvel.json", record);
    area.Ok("/download/korvel.json.sig", key.SignatureFile("korvel.exe", record));
    area.Ok("/download/korvel.exe", release);
  }
  int stagedFiles() {
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((dir / L".korvel-update-*.exe").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int n = 0;
    do ++n;
    while (::FindNextFileW(h, &fd));
    ::FindClose(h);
    return n;
  }
};

// The callback tells Update whether the app is quiet. Its refusal is not an error, and the final
// count of 0 shows that the file staged by the first call is gone as well.
TEST_F(Check, StagesATestedReleaseWhenQuiet) {
  auto [restart, err] = u.Update({}, [] { return true; });
  EXPECT_FALSE(err) << err.Message();
  EXPECT_TRUE(restart);
  EXPECT_EQ(stagedFiles(), 1);
  // The user worked meanwhile: the staged file goes.
  auto [again, err2] = u.Update({}, [] { return false; });
  EXPECT_FALSE(again);
  EXPECT_FALSE(err2);
  EXPECT_EQ(stagedFiles(), 0);
}

// fetches separates two kinds of refusal: an old or skipped release is known only from its record,
// which takes a request, while a pending swap or KORVEL_NO_UPDATE=1 stops Update before it
// contacts the server.
TEST_F(Check, NothingToDo) {
  struct {
    const char* name;
    std::function<void()> arrange;
    bool fetches;
  } cases[] = {
      {"same build", [&] { serve(u.Build); }, true},
      {"older build", [&] { serve(20261130000000); }, true},
      {"skipped", [&] { saveUpdateState(updateState{0, 0, "", "", 0, std::vector<std::int64_t>{20270101000000}, ""}, u.statePath()); }, true},
      {"swap pending", [&] { saveUpdateState(updateState{1, 2, "", "", 0, {}, ""}, u.statePath()); }, false},
      {"no key", [&] { u.Key = ""; }, false},
      {"KORVEL_NO_UPDATE", [&] { ::SetEnvironmentVariableW(L"KORVEL_NO_UPDATE", L"1"); }, false},
  };
  for (const auto& c : cases) {
    // Restores the default release, state and key, so that a skip list or pending swap from the
    // case before cannot cause this case's result.
    serve(20270101000000);
    ::DeleteFileW(core::Widen(u.statePath()).c_str());
    u.Key = key.PublicBase64();
    c.arrange();
    auto before = area.Requests().size();
    auto [restart, err] = u.Update({}, [] { return true; });
    EXPECT_FALSE(restart) << c.name;
    EXPECT_FALSE(err) << c.name << ": " << err.Message();
    EXPECT_EQ(stagedFiles(), 0) << c.name;
    EXPECT_EQ(area.Requests().size() > before, c.fetches) << c.name;
    ::SetEnvironmentVariableW(L"KORVEL_NO_UPDATE", nullptr);
  }
  // Any other value leaves updates on.
  ::SetEnvironmentVariableW(L"KORVEL_NO_UPDATE", L"true");
  EXPECT_TRUE(u.Enabled());
  ::SetEnvironmentVariableW(L"KORVEL_NO_UPDATE", nullptr);
}

TEST_F(Check, TamperedAndFailingReleasesAreRefused) {
  // The extra byte spoils both length and hash; the message names the length, so that is checked
  // first.
  area.Ok("/download/korvel.exe", release + "x");
  auto [r1, e1] = u.Update({}, [] { return true; });
  EXPECT_FALSE(r1);
  EXPECT_EQ(e1.Message(), core::Format("download: %d bytes, want %d", release.size() + 1, release.size()));
  // This record is properly signed and matches the file's size and hash. The refusal comes from
  // running the file, which reports a build other than the record's, and the copy staged for that
  // run must be gone afterwards.
  std::string wrong = test::ReadFileBytes(test::StandinPath(L"release_wrong.exe"));
  std::string record = test::RecordText("abcdef0", 20270101000000, "windows", "386", "korvel.exe",
                                        static_cast<std::int64_t>(wrong.size()), test::Sha256Hex(wrong));
  area.Ok("/download/korvel.json", record);
  area.Ok("/download/korvel.json.sig", key.SignatureFile("korvel.exe", record));
  area.Ok("/download/korvel.exe", wrong);
  auto [r2, e2] = u.Update({}, [] { return true; });
  EXPECT_FALSE(r2);
  EXPECT_EQ(e2.Message(), "the new file says \"abcdef0 20260301000000\", want build 20270101000000");
  EXPECT_EQ(stagedFiles(), 0);
}

}  // namespace
}  // namespace korvel::app
