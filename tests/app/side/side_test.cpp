#include <windows.h>

#include <gtest/gtest.h>

#include "app/side/side.h"
#include "app/side/side_mark.h"
#include "core/utf.h"
#include "side_world.h"
#include "support/dialogs.h"
#include "support/files.h"

namespace korvel::app::sidetest {
namespace {

std::string whyOf(Side& s) { return std::get<1>(s.now()); }
std::int32_t genOf(Side& s) { return std::get<2>(s.now()); }

using SideLifecycle = SideFixture;

TEST_F(SideLifecycle, TurningOnOpensTheWindowAndBecomesReadyWithAGeneration) {
  side->Load();
  EXPECT_EQ(side->State(), "off");
  EXPECT_FALSE(side->Holds("C:\\POHODA\\Pohoda.exe"));

  side->Set(true);
  EXPECT_EQ(choice(), "on");
  ASSERT_TRUE(clock->gaps(1));
  EXPECT_EQ(side->State(), "starting");
  EXPECT_TRUE(side->Opening());
  EXPECT_TRUE(side->Holds("C:\\POHODA\\Pohoda.exe"));
  EXPECT_FALSE(side->Holds("flexi:https://flexi.example.com"));
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(view()->connects, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}}));
  auto r = reports();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].state, "starting");
  EXPECT_EQ(r[0].why, "");
  EXPECT_EQ(r[1].why, "its window is made");

  // The window connects to Windows' new child session; this build's worker answers there.
  {
    std::lock_guard lock(worker->mu);
    worker->answers[5] = {build, 5};
  }
  {
    std::lock_guard lock(view()->mu);
    view()->connected = true;
  }
  world.with([&] { return world.child = 5; });
  ASSERT_TRUE(clock->step());
  EXPECT_EQ(side->State(), "ready");
  EXPECT_FALSE(side->Opening());
  std::int32_t gen = genOf(*side);
  EXPECT_GE(gen, 1);
  EXPECT_LE(gen, 1 << 30);
  EXPECT_TRUE(side->ready(gen));
  EXPECT_FALSE(side->ready(gen + 1));
  r = reports();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[2].state, "ready");
  EXPECT_EQ(r[2].gen, gen);
  EXPECT_EQ(std::get<0>(side->now()), "ready");

  sideMark m;
  ASSERT_TRUE(mark(m));
  EXPECT_EQ(m.parent, 1u);
  EXPECT_EQ(m.pid, ::GetCurrentProcessId());
  EXPECT_EQ(m.child, 5u);
  EXPECT_EQ(m.at, world.with([&] { return world.unix; }));

  // The window and its title follow the page and the language.
  side->Show();
  side->Retitle();
  EXPECT_EQ(view()->shown.load(), 1);
  EXPECT_EQ(view()->titles, std::vector<std::string>{"Korvel \u2013 plocha asistenta"});
}

TEST_F(SideLifecycle, StartingLongerThanNinetySecondsNoLongerHoldsTheUpdate) {
  side->Set(true);
  ASSERT_TRUE(clock->gaps(1));
  EXPECT_TRUE(side->Opening());
  clock->advance(90s);
  EXPECT_FALSE(side->Opening());
  EXPECT_EQ(side->State(), "starting");
}

TEST_F(SideLifecycle, ReadyFallsBackToStartingWhenTheWorkerStopsAnswering) {
  turnOnReady(5);
  std::int32_t first = genOf(*side);
  {
    std::lock_guard lock(worker->mu);
    worker->answers.erase(5);
    worker->helloError = "the pipe broke";
  }
  ASSERT_TRUE(clock->step());
  EXPECT_EQ(side->State(), "starting");
  EXPECT_EQ(whyOf(*side), "the worker in session 5 does not answer: the pipe broke");
  EXPECT_FALSE(side->ready(first));
  EXPECT_EQ(worker->starts, std::vector<std::uint32_t>{5});

  {
    std::lock_guard lock(worker->mu);
    worker->startError = "register: access denied";
  }
  ASSERT_TRUE(clock->step());
  EXPECT_EQ(whyOf(*side), "the worker in session 5 does not answer: the pipe broke; it does not start: register: "
                          "access denied");

  // Answering again, it is ready under a generation of its own.
  {
    std::lock_guard lock(worker->mu);
    worker->answers[5] = {build, 5};
  }
  ASSERT_TRUE(clock->step());
  EXPECT_EQ(side->State(), "ready");
  EXPECT_TRUE(side->ready(genOf(*side)));
}

TEST_F(SideLifecycle, AnotherBuildsWorkerIsQuitAndStartedAgain) {
  turnOnReady(5);
  {
    std::lock_guard lock(worker->mu);
    worker->answers[5] = {"old-build-1-2", 5};
  }
  ASSERT_TRUE(clock->step());
  EXPECT_EQ(side->State(), "starting");
  EXPECT_EQ(whyOf(*side), "the worker in session 5 answers as build old-build-1-2 in session 5");
  EXPECT_EQ(worker->quits, std::vector<std::uint32_t>{5});
  EXPECT_EQ(worker->starts, std::vector<std::uint32_t>{5});
  EXPECT_TRUE(wasLogged("side: worker of build old-build-1-2 ends"));
}

TEST_F(SideLifecycle, AnotherProgramsChildSessionMakesItBusyAndADigitOnlyChangeIsNotReportedAgain) {
  world.with([&] { return world.child = 7; });
  side->Set(true);
  ASSERT_TRUE(clock->gaps(1));
  EXPECT_EQ(side->State(), "busy");
  EXPECT_EQ(whyOf(*side), "Windows' second desktop (session 7) is another program's");
  EXPECT_EQ(worker->hellos, std::vector<std::uint32_t>{7});
  EXPECT_TRUE(views.empty()) << "no window for another program's session";
  EXPECT_TRUE(side->Holds("C:\\Omega\\omega.exe"));
  std::size_t told = reports().size();

  world.with([&] { return world.child = 8; });
  ASSERT_TRUE(clock->step());
  EXPECT_EQ(whyOf(*side), "Windows' second desktop (session 8) is another program's");
  EXPECT_EQ(reports().size(), told) << "only the session's number changed";
  EXPECT_TRUE(wasLogged("side: busy: Windows' second desktop (session 8) is another program's"));

  // Windows no longer telling is a reason of another kind.
  world.with([&] { return world.tells = false; });
  ASSERT_TRUE(clock->step());
  EXPECT_EQ(side->State(), "starting");
  ASSERT_EQ(reports().size(), told + 1);
  EXPECT_EQ(reports().back().why, "Windows does not tell whether its second desktop exists");
}

TEST_F(SideLifecycle, WithoutChildSessionsNothingIsReportedOrTurnedOn) {
  world.supported = false;
  test::WriteFileBytes(dir + L"\\side.txt", "on");
  side->Load();
  side->Set(true);
  side->Set(false);
  EXPECT_EQ(side->State(), "");
  EXPECT_EQ(std::get<0>(side->now()), "");
  EXPECT_FALSE(side->Holds("C:\\POHODA\\Pohoda.exe"));
  EXPECT_FALSE(side->Opening());
  int sent = 0;
  side->report([&](const std::string&, const std::string&, std::int32_t) { ++sent; });
  EXPECT_EQ(sent, 0);
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(clock->gapCount(), 0) << "no keeper";
  EXPECT_EQ(choice(), "on") << "the user's choice stays for a computer that supports it";
}

TEST_F(SideLifecycle, TurningOnWhenOnDoesNothing) {
  side->Set(true);
  ASSERT_TRUE(clock->gaps(1));
  std::size_t told = reports().size();
  side->Set(true);
  EXPECT_EQ(reports().size(), told);
  EXPECT_EQ(views.size(), 1u);
  EXPECT_TRUE(worker->elevated.empty());
}

TEST_F(SideLifecycle, TurningOffSignsTheChildSessionOut) {
  turnOnReady(5);
  side->Set(false);
  EXPECT_EQ(side->State(), "off");
  EXPECT_FALSE(side->Holds("C:\\POHODA\\Pohoda.exe"));
  EXPECT_EQ(worker->quits, std::vector<std::uint32_t>{5});
  EXPECT_EQ(world.with([&] { return world.logoffs; }), std::vector<std::uint32_t>{5});
  EXPECT_EQ(worker->deletes, 1);
  EXPECT_EQ(view()->disconnects, 1);
  sideMark m;
  EXPECT_FALSE(mark(m)) << "the mark is removed";
  EXPECT_EQ(choice(), "(none)");
  ASSERT_FALSE(reports().empty());
  EXPECT_EQ(reports().back().state, "off");
  EXPECT_EQ(reports().back().why, "");
}

TEST_F(SideLifecycle, TurningOffWhileOffStillSignsOutAndReportsOff) {
  side->Load();
  side->Set(false);
  EXPECT_EQ(worker->deletes, 1);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].state, "off");
  EXPECT_TRUE(world.with([&] { return world.logoffs; }).empty());
}

TEST_F(SideLifecycle, TurningOffRightAfterTheWindowConnectedSignsThatSessionOut) {
  side->Set(true);
  ASSERT_TRUE(clock->gaps(1));
  // The window connected to the new child session before the keeper's next step.
  world.with([&] { return world.child = 6; });
  {
    std::lock_guard lock(view()->mu);
    view()->connected = true;
  }
  side->Set(false);
  EXPECT_EQ(world.with([&] { return world.logoffs; }), std::vector<std::uint32_t>{6});
  EXPECT_EQ(worker->quits, std::vector<std::uint32_t>{6});
  EXPECT_EQ(worker->deletes, 1);
}

TEST_F(SideLifecycle, TurningOffWaitsAtMostTwentySecondsForAPendingConnection) {
  side->Set(true);
  ASSERT_TRUE(clock->gaps(1));
  world.with([&] { return world.child = 6; });
  {
    std::lock_guard lock(view()->mu);
    view()->pending = view()->connecting = true;
  }
  side->Set(false);
  auto sleeps = clock->sleeps();
  EXPECT_EQ(sleeps.size(), 100u);
  for (auto d : sleeps) EXPECT_EQ(d, 200ms);
  // A session that never connected is not the app's to sign out.
  EXPECT_TRUE(world.with([&] { return world.logoffs; }).empty());
  EXPECT_EQ(worker->deletes, 1);
  EXPECT_EQ(side->State(), "off");
}

TEST_F(SideLifecycle, AStartThatFindsItsSessionTurnedOffSignsItOut) {
  world.logons = {{1, filetimeOf(world.unix - 1000)}, {5, filetimeOf(world.unix - 500)}};
  world.child = 5;
  ASSERT_FALSE(storeMark(core::Narrow(dir), {1, 77, 5, world.logons[1], world.unix - 10, world.logons[5], 0, 0}));
  side->Load();
  ASSERT_TRUE(test::WaitFor([&] {
    std::lock_guard lock(worker->mu);
    return worker->deletes == 1;
  }));
  EXPECT_EQ(world.with([&] { return world.logoffs; }), std::vector<std::uint32_t>{5});
  EXPECT_EQ(side->State(), "off");
  sideMark m;
  EXPECT_FALSE(mark(m));
}

TEST_F(SideLifecycle, AFailedSignOutIsTriedAgainUntilItIsDone) {
  turnOnReady(5);
  world.with([&] { return world.logoffError = ERROR_ACCESS_DENIED; });
  side->Set(false);
  EXPECT_EQ(side->State(), "off");
  EXPECT_TRUE(wasLogged("side: sign-out of session 5: "));
  sideMark m;
  ASSERT_TRUE(mark(m));
  EXPECT_EQ(m.child, 5u) << "the session stays owned and marked";
  EXPECT_EQ(worker->deletes, 0);

  ASSERT_TRUE(clock->retries(1));
  clock->passRetry();
  ASSERT_TRUE(clock->retries(2));
  EXPECT_EQ(world.with([&] { return world.logoffs.size(); }), 2u);

  world.with([&] { return world.logoffError = 0; });
  clock->passRetry();
  ASSERT_TRUE(test::WaitFor([&] {
    std::lock_guard lock(worker->mu);
    return worker->deletes == 1;
  }));
  EXPECT_EQ(world.with([&] { return world.logoffs; }), (std::vector<std::uint32_t>{5, 5, 5}));
  EXPECT_FALSE(mark(m));
  EXPECT_EQ(clock->retryCount(), 2);
  for (auto d : clock->sleeps()) EXPECT_EQ(d, 30s);
}

TEST_F(SideLifecycle, AFailedSignOutCountsAsDoneWhenTurnedOnAgain) {
  turnOnReady(5);
  world.with([&] { return world.logoffError = ERROR_ACCESS_DENIED; });
  side->Set(false);
  ASSERT_TRUE(clock->retries(1));
  world.with([&] { return world.logoffError = 0; });

  side->Set(true);
  ASSERT_TRUE(clock->gaps(3));
  clock->passRetry();
  // The retry found the desktop on: it signed nothing out, and the keeper
  // finds its own session again.
  {
    std::lock_guard lock(view()->mu);
    view()->connected = true;
  }
  ASSERT_TRUE(clock->step());
  EXPECT_EQ(side->State(), "ready");
  EXPECT_EQ(world.with([&] { return world.logoffs; }), std::vector<std::uint32_t>{5});
  EXPECT_EQ(worker->deletes, 0);
}

TEST_F(SideLifecycle, CloseAtExitWritesTheMarkAndTheNextStartFindsItsSession) {
  world.logons = {{1, filetimeOf(world.unix - 1000)}, {5, filetimeOf(world.unix - 500)}};
  turnOnReady(5);
  world.with([&] { return world.unix += 100; });
  side->Close();
  EXPECT_TRUE(worker->quits.empty());
  EXPECT_TRUE(world.with([&] { return world.logoffs; }).empty());
  EXPECT_EQ(worker->deletes, 0);
  EXPECT_EQ(view()->disconnects, 1);
  EXPECT_EQ(choice(), "on");
  sideMark m;
  ASSERT_TRUE(mark(m));
  EXPECT_EQ(m.child, 5u);

  // The next start trusts its mark: the child session is the app's own
  // without asking a worker, and the new window connects to it.
  side = make();
  world.with([&] { return world.unix += 100; });
  std::size_t asked = worker->hellos.size();
  side->Load();
  ASSERT_TRUE(clock->gaps(3));
  EXPECT_EQ(side->State(), "starting");
  EXPECT_EQ(worker->hellos.size(), asked);
  EXPECT_EQ(view()->connects, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{5, 0}}));
}

TEST_F(SideLifecycle, TheSideFileDecidesTheStart) {
  struct Case {
    const char* name;
    std::function<void(const std::wstring&)> make;
    std::string state;
  } cases[] = {
      {"absent", [](const std::wstring&) {}, "off"},
      {"on", [](const std::wstring& p) { test::WriteFileBytes(p, " on\r\n"); }, "starting"},
      {"failed", [](const std::wstring& p) { test::WriteFileBytes(p, "failed"); }, "failed"},
      {"something else", [](const std::wstring& p) { test::WriteFileBytes(p, "yes"); }, "off"},
      // A side.txt that is there but cannot be read counts as on.
      {"unreadable", [](const std::wstring& p) { ::CreateDirectoryW(p.c_str(), nullptr); }, "starting"},
  };
  int gaps = 0;
  for (const Case& c : cases) {
    std::wstring path = dir + L"\\side.txt";
    ::DeleteFileW(path.c_str());
    ::RemoveDirectoryW(path.c_str());
    c.make(path);
    auto s = make();
    s->Load();
    if (c.state == "starting") {
      ASSERT_TRUE(clock->gaps(++gaps)) << c.name;
    }
    EXPECT_EQ(s->State(), c.state) << c.name;
    s->close(false);
  }
}

TEST_F(SideLifecycle, ChildSessionsThatCannotBeTurnedOnFail) {
  world.with([&] { return world.enabled = false; });
  {
    std::lock_guard lock(worker->mu);
    worker->elevateError = "the user said no";
  }
  side->Set(true);
  EXPECT_EQ(worker->elevated, std::vector<std::string>{"--enable-side"});
  EXPECT_EQ(side->State(), "failed");
  EXPECT_EQ(choice(), "failed");
  EXPECT_TRUE(wasLogged("side: child sessions not enabled: the user said no"));
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].state, "failed");

  // Enabled by the administrator's start, it turns on.
  {
    std::lock_guard lock(worker->mu);
    worker->elevateError.clear();
  }
  side->Set(true);
  ASSERT_TRUE(clock->gaps(1));
  EXPECT_EQ(choice(), "on");
  EXPECT_EQ(side->State(), "starting");
}

// Load's reading of the mark: only a mark of this sign-in, written since the
// computer started, names the app's child session. The child session 5 has
// a worker that does not answer: a trusted mark starts its window, an
// ignored one leaves it another program's.
TEST_F(SideLifecycle, OnlyAMarkOfThisSignInSinceTheStartIsTrusted) {
  const std::int64_t now = world.unix;
  const std::int64_t parentLogon = filetimeOf(now - 1000), childLogon = filetimeOf(now - 500);
  world.logons = {{1, parentLogon}, {5, childLogon}};
  world.child = 5;
  struct Case {
    const char* name;
    sideMark mark;
    std::string state;
  } cases[] = {
      {"this sign-in's child", {1, 77, 5, parentLogon, now - 10, childLogon, 0, 0}, "starting"},
      {"without the child's logon", {1, 77, 5, parentLogon, now - 10, 0, 0, 0}, "starting"},
      {"written before the start", {1, 77, 5, parentLogon, now - 3600 - 1, childLogon, 0, 0}, "busy"},
      {"another parent logon", {1, 77, 5, parentLogon + 1, now - 10, childLogon, 0, 0}, "busy"},
      {"another parent session", {2, 77, 5, parentLogon, now - 10, childLogon, 0, 0}, "busy"},
      {"no parent logon", {1, 77, 5, 0, now - 10, childLogon, 0, 0}, "busy"},
      {"another child logon", {1, 77, 5, parentLogon, now - 10, childLogon + 1, 0, 0}, "busy"},
      {"the candidate", {1, 77, 0, parentLogon, now - 10, 0, 5, childLogon}, "starting"},
      {"another candidate's logon", {1, 77, 0, parentLogon, now - 10, 0, 5, childLogon + 1}, "busy"},
      {"opened just before the child signed in", {1, 77, 0, parentLogon, now - 560, 0, 0, 0}, "starting"},
      {"opened 61 s before the child signed in", {1, 77, 0, parentLogon, now - 561, 0, 0, 0}, "busy"},
  };
  int gaps = 0;
  for (const Case& c : cases) {
    ASSERT_FALSE(storeMark(core::Narrow(dir), c.mark)) << c.name;
    test::WriteFileBytes(dir + L"\\side.txt", "on");
    auto s = make();
    s->Load();
    ASSERT_TRUE(clock->gaps(++gaps)) << c.name;
    EXPECT_EQ(s->State(), c.state) << c.name << ": " << whyOf(*s);
    s->close(false);
  }
}

TEST_F(SideLifecycle, AChildThatIsStillSigningInIsWaitedFor) {
  const std::int64_t now = world.unix;
  world.logons = {{1, filetimeOf(now - 1000)}};
  world.child = 6;  // no logon time yet
  ASSERT_FALSE(storeMark(core::Narrow(dir), {1, 77, 0, filetimeOf(now - 1000), now - 30, 0, 0, 0}));
  test::WriteFileBytes(dir + L"\\side.txt", "on");
  side->Load();
  ASSERT_TRUE(clock->gaps(1));
  EXPECT_EQ(side->State(), "starting");
  EXPECT_EQ(whyOf(*side), "Windows' second desktop (session 6) is signing in");
  EXPECT_TRUE(worker->hellos.empty());
}

TEST_F(SideLifecycle, AnUnchangedMarkIsNotRewritten) {
  turnOnReady(5);
  sideMark first;
  ASSERT_TRUE(mark(first));
  std::string before = test::ReadFileBytes(dir + L"\\side-session.json");
  world.with([&] { return world.unix += 50; });
  ASSERT_TRUE(clock->step());
  ASSERT_TRUE(clock->step());
  EXPECT_EQ(test::ReadFileBytes(dir + L"\\side-session.json"), before);

  // A new logon of the child session is a change.
  world.with([&] { return world.logons[5] = filetimeOf(world.unix - 5); });
  ASSERT_TRUE(clock->step());
  sideMark now;
  ASSERT_TRUE(mark(now));
  EXPECT_EQ(now.at, first.at + 50);
  EXPECT_EQ(now.childLogon, filetimeOf(world.with([&] { return world.unix; }) - 5));
}

TEST_F(SideLifecycle, AMarkFileThatCannotBeWrittenIsTheReason) {
  ::CreateDirectoryW((dir + L"\\side-session.json").c_str(), nullptr);
  side->Set(true);
  ASSERT_TRUE(clock->gaps(1));
  EXPECT_EQ(side->State(), "starting");
  EXPECT_EQ(whyOf(*side).rfind("its mark file: ", 0), 0u) << whyOf(*side);
  EXPECT_TRUE(views.empty());
}

// ---- the mends ----

TEST_F(SideLifecycle, CloseOfAKeeperThatNeverStartedDoesNothingHarmful) {
  side->close(false);
  side->Close();
  side->Load();
  side->Close();
  sideMark m;
  EXPECT_FALSE(mark(m));
  EXPECT_EQ(side->State(), "off");
  EXPECT_TRUE(reports().empty());
  EXPECT_TRUE(worker->quits.empty());
}

TEST_F(SideLifecycle, AKeeperThatOutlivesCloseChangesNeitherTheStateNorTheMark) {
  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "a worker answers" : "no worker answers");
    world.with([&] { return world.child = 7; });
    {
      std::lock_guard lock(worker->mu);
      worker->holdHello = true;
      worker->hellos.clear();
      if (answers) {
        worker->answers[7] = {"someone", 7};
      } else {
        worker->answers.erase(7);
      }
    }
    auto s = make();
    int gaps = clock->gapCount();
    s->Set(true);
    ASSERT_TRUE(worker->waitHello());
    clock->giveUp = true;
    s->Close();  // gives up waiting for the keeper, which still asks
    clock->giveUp = false;
    EXPECT_EQ(s->State(), "");
    std::size_t told = reports().size();
    worker->release();
    // The keeper ends its step without a change and comes to its gap.
    ASSERT_TRUE(clock->gaps(gaps + 1));
    EXPECT_EQ(s->State(), "") << whyOf(*s);
    sideMark m;
    EXPECT_FALSE(mark(m)) << "the keeper wrote the mark after close";
    EXPECT_EQ(reports().size(), told);
    s->Set(false);
  }
}

TEST_F(SideLifecycle, ADestroyedWindowIsReplacedAtTheNextStep) {
  turnOnReady(5);
  {
    std::lock_guard lock(view()->mu);
    view()->gone = true;
    view()->connected = false;
  }
  ASSERT_TRUE(clock->step());
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[1]->connects, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{5, 0}}));
  EXPECT_EQ(side->State(), "starting");
  EXPECT_EQ(whyOf(*side), "its window is made");

  side->Show();
  EXPECT_EQ(views[0]->shown.load(), 0);
  EXPECT_EQ(views[1]->shown.load(), 1);
}

TEST_F(SideLifecycle, AWindowThatCannotBeMadeIsTheReason) {
  openError = "CreateWindowEx: no desktop";
  side->Set(true);
  ASSERT_TRUE(clock->gaps(1));
  EXPECT_EQ(whyOf(*side), "its window: CreateWindowEx: no desktop");
  openError.clear();
  ASSERT_TRUE(clock->step());
  EXPECT_EQ(views.size(), 1u);
}

}  // namespace
}  // namespace korvel::app::sidetest
