// One copy per Windows user: copy names, the start lock, the start's decision
// table, and, through the real korvel.exe, ending the earlier copies and
// showing the window of a copy that opened it meanwhile.
#include <gtest/gtest.h>

#include <windows.h>

#include "app/entry/data_folder.h"
#include "app/entry/one_copy.h"
#include "app/side/session_functions.h"
#include "core/format.h"
#include "core/utf.h"
#include "support/dialogs.h"
#include "support/files.h"
#include "support/process.h"
#include "started_program.h"

namespace korvel::app {
namespace {

using namespace std::chrono_literals;

TEST(CopyName, Table) {
  struct {
    const char* name;
    bool want;
  } cases[] = {
      {"Korvel.exe", true},
      {"korvel - copy.exe", true},
      {"Korvel \xE2\x80\x93 k\xC3\xB3pia (2).exe", true},
      {"KORVEL \xE2\x80\x93 K\xC3\x93PIA (2).EXE", true},
      {"korvel - kopie.exe", true},
      {"korvel(3).exe", true},
      {"korvel (3).exe", true},
      {"korvel-mcp (1).exe", true},
      {"korvel-mcp.exe", true},
      {"vandrel.exe", true},
      {"vandrel - copy (12).exe", true},
      {"korvel2.exe", false},
      {"korvel-x.exe", false},
      {"korvel copy.exe", false},
      {"korvel - copy", false},
      {"korvel ().exe", false},
      {"korvel (3)x.exe", false},
      {"korvel  (3).exe", false},
      {"korvel - copy - copy.exe", false},
      {"korvel \xE2\x80\x94 copy.exe", false},  // an em dash is no dash here
      {"xkorvel.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(copyName(c.name), c.want) << c.name;
}

TEST(ProcID, Before) {
  procID a{10, 100}, b{5, 200}, c{11, 100};
  EXPECT_TRUE(a.before(b));
  EXPECT_FALSE(b.before(a));
  EXPECT_TRUE(a.before(c));  // the same time: the lower id first
  EXPECT_FALSE(c.before(a));
  EXPECT_FALSE(a.before(a));
  std::string sid;
  procID me = ownedProcess(::GetCurrentProcessId(), sid);
  EXPECT_EQ(me, ownProcess());
  EXPECT_FALSE(sid.empty());
  win32::UniqueHandle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ::GetCurrentProcessId()));
  EXPECT_TRUE(sameProcess(me, h.get()));
  EXPECT_FALSE(sameProcess(procID{me.pid, me.started + 1}, h.get()));
  EXPECT_EQ(ownedProcess(0xFFFFFFF0u, sid), procID{});
  EXPECT_EQ(sid, "");
}

TEST(StartLock, OneHolderAtATime) {
  test::TempDir dir;
  std::wstring path = dir / L"start.lock";
  bool busy = true;
  LockRelease first = lockStart(path, busy);
  ASSERT_TRUE(first);
  EXPECT_FALSE(busy);
  LockRelease second = lockStart(path, busy);
  EXPECT_FALSE(second);
  EXPECT_TRUE(busy);
  first();
  LockRelease third = lockStart(path, busy);
  EXPECT_TRUE(third);
  EXPECT_FALSE(busy);
  third();
  EXPECT_EQ(test::FileSize(path), 0);
  // A folder that does not exist: no lock, not busy.
  EXPECT_FALSE(lockStart(dir / L"missing\\start.lock", busy));
  EXPECT_FALSE(busy);
}

// The start's decisions with a lock that is busy for a given number of tries
// and a clock that moves with each sleep.
struct FakeStart {
  int busyTries = 0;      // tries that find the lock busy
  bool noLock = false;    // the lock cannot be had at all
  bool windowShown = false;
  int tries = 0, releases = 0, stops = 0;
  std::vector<bool> fronts;
  std::chrono::steady_clock::time_point clock{};

  launch make() {
    launch l;
    l.lock = [this](bool& busy) -> LockRelease {
      busy = ++tries <= busyTries;
      if (busy || noLock) return {};
      return [this] { ++releases; };
    };
    l.front = [this](bool laterOnly) {
      fronts.push_back(laterOnly);
      return windowShown;
    };
    l.stopOld = [this] { ++stops; };
    l.sleep = [this](std::chrono::milliseconds d) { clock += d; };
    l.now = [this] { return clock; };
    return l;
  }
};

TEST(Launch, Decisions) {
  {  // Free at once: only later copies' windows count, whatever the update says.
    FakeStart f;
    LockRelease r;
    ASSERT_TRUE(f.make().begin(false, r));
    ASSERT_TRUE(r);
    EXPECT_EQ(f.fronts, std::vector<bool>{true});
    r();
    EXPECT_EQ(f.releases, 1);
  }
  for (bool afterUpdate : {false, true}) {  // Waited: every copy counts, but for an update's relaunch.
    FakeStart f;
    f.busyTries = 3;
    LockRelease r;
    ASSERT_TRUE(f.make().begin(afterUpdate, r));
    EXPECT_EQ(f.tries, 4);
    EXPECT_EQ(f.fronts, std::vector<bool>{afterUpdate});
    EXPECT_EQ(f.stops, 0);
  }
  {  // A window is shown: the lock is let go and the start ends.
    FakeStart f;
    f.windowShown = true;
    LockRelease r = [] {};
    EXPECT_FALSE(f.make().begin(false, r));
    EXPECT_FALSE(r);
    EXPECT_EQ(f.releases, 1);
  }
  {  // The start before hangs: after 75 s its copies are ended and the lock taken.
    FakeStart f;
    f.busyTries = 375 + 1 + 3;  // 75 s of 200 ms tries, then three refused retries
    LockRelease r;
    ASSERT_TRUE(f.make().begin(false, r));
    EXPECT_EQ(f.stops, 1);
    EXPECT_TRUE(f.fronts.empty());
    ASSERT_TRUE(r);
    r();
    EXPECT_EQ(f.releases, 1);
  }
  {  // ... and when it stays held, the start goes on without it.
    FakeStart f;
    f.busyTries = 100000;
    LockRelease r;
    ASSERT_TRUE(f.make().begin(false, r));
    EXPECT_EQ(f.tries, 376 + 10);
    EXPECT_TRUE(f.fronts.empty());
    ASSERT_TRUE(r);
    r();
    EXPECT_EQ(f.releases, 0);
  }
  {  // No lock for another reason: the start goes on with a release that does nothing.
    FakeStart f;
    f.noLock = true;
    LockRelease r;
    ASSERT_TRUE(f.make().begin(false, r));
    ASSERT_TRUE(r);
    r();
  }
}

// A long-running stand-in under a copy's file name in a folder of its own.
struct Copy {
  test::TempDir dir;
  std::wstring exe;
  test::StartedProcess p;
  Copy(const std::wstring& name, const std::vector<std::wstring>& args = {}) {
    exe = dir / name;
    EXPECT_TRUE(::CopyFileW(test::StandinPath(L"release_hangs.exe").c_str(), exe.c_str(), FALSE));
    p = test::StartProgram(exe, args, {});
  }
  ~Copy() {
    if (::WaitForSingleObject(p.process.get(), 0) == WAIT_TIMEOUT) ::TerminateProcess(p.process.get(), 99);
    ::WaitForSingleObject(p.process.get(), 5000);
  }
  bool running() { return ::WaitForSingleObject(p.process.get(), 0) == WAIT_TIMEOUT; }
  DWORD waitExit(DWORD ms) {
    ::WaitForSingleObject(p.process.get(), ms);
    DWORD code = 0;
    ::GetExitCodeProcess(p.process.get(), &code);
    return code;
  }
};

bool listed(const std::vector<procID>& copies, DWORD pid) {
  for (const auto& c : copies)
    if (c.pid == pid) return true;
  return false;
}

TEST(OtherCopies, NamesCommandLinesAndOrder) {
  Copy dash(L"Korvel \u2013 k\u00f3pia (2).exe");
  Copy plain(L"korvel - copy.exe", {L"--autostart=false"});
  Copy helper(L"korvel.exe", {L"--version"});
  Copy worker(L"vandrel.exe", {L"-session-worker=true"});
  Copy other(L"korvel2.exe");
  std::vector<procID> copies;
  ASSERT_TRUE(test::WaitFor([&] {
    copies = otherCopies();
    return listed(copies, dash.p.pid) && listed(copies, plain.p.pid);
  }));
  EXPECT_FALSE(listed(copies, helper.p.pid));
  EXPECT_FALSE(listed(copies, worker.p.pid));
  EXPECT_FALSE(listed(copies, other.p.pid));
  EXPECT_FALSE(listed(copies, ::GetCurrentProcessId()));
  // They started after this process: no window of theirs, nothing ended.
  EXPECT_FALSE(frontCopy(true));
  for (const auto& c : copies) EXPECT_FALSE(c.before(ownProcess()));
}

TEST(OtherCopies, TheChildSessionsProcessesAreNoCopies) {
  Copy copy(L"korvel - copy.exe", {L"--autostart=false"});
  ASSERT_TRUE(test::WaitFor([&] { return listed(otherCopies(), copy.p.pid); }));
  DWORD session = 0;
  ASSERT_TRUE(::ProcessIdToSessionId(copy.p.pid, &session));
  // Windows names the copy's session as this sign-in's child session: the
  // worker on the assistant's desktop runs there.
  struct Restore {
    ~Restore() { sessionFunctions() = windowsSessionFunctions(); }
  } restore;
  sessionFunctions().childIdProcedure = [] { return true; };
  sessionFunctions().childSessionId = [session](std::uint32_t& id, std::uint32_t& error) {
    id = session;
    error = 0;
    return true;
  };
  EXPECT_FALSE(listed(otherCopies(), copy.p.pid));
  EXPECT_TRUE(copy.running());
}

// korvel.exe started by the test with the stand-in loader beside it.
struct App {
  test::TempDir appData;
  std::unique_ptr<test::Started> p;
  void start() {
    p = std::make_unique<test::Started>(test::StandinPath(L"korvel.exe"),
                                        std::vector<std::wstring>{L"--server", L"ws://127.0.0.1:9/ws",
                                                                  L"--autostart=false"},
                                        std::vector<std::pair<std::wstring, std::wstring>>{
                                            {L"LOCALAPPDATA", appData.path()}});
  }
};

TEST(KorvelCopies, ANewStartEndsTheEarlierCopies) {
  Copy earlier(L"Korvel \u2013 k\u00f3pia (2).exe");
  Copy helper(L"korvel - copy.exe", {L"--version"});
  Copy other(L"korvel2.exe");
  App app;
  app.start();
  EXPECT_EQ(earlier.waitExit(30000), 1u) << test::LogOf(app.appData);
  ASSERT_NE(app.p->Window(), nullptr) << test::LogOf(app.appData);
  EXPECT_TRUE(helper.running());
  EXPECT_TRUE(other.running());
  std::string log = test::LogOf(app.appData);
  EXPECT_NE(log.find(core::Format("start: requested exit of the earlier copy (process %d): <nil>", earlier.p.pid)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("start: other copies (after "), std::string::npos) << log;

  // A second start replaces the first, which started before it.
  App second;
  second.start();
  EXPECT_EQ(app.p->Wait(30000), 1u) << test::LogOf(second.appData);
  ASSERT_NE(second.p->Window(), nullptr) << test::LogOf(second.appData);
  ::PostMessageW(second.p->Window(), WM_CLOSE, 0, 0);
  EXPECT_EQ(second.p->Wait(), 0u);
}

TEST(KorvelCopies, AStartThatWaitedEndsWhenACopyShowsItsWindow) {
  App first;
  first.start();
  HWND shown = first.p->Window();
  ASSERT_NE(shown, nullptr) << test::LogOf(first.appData);
  ::ShowWindow(shown, SW_MINIMIZE);
  // Another start is in progress in the same data folder: the next one waits.
  bool busy = false;
  LockRelease held = lockStart(first.appData / L"Trindle\\start.lock", busy);
  ASSERT_TRUE(held);
  test::Started waiting(test::StandinPath(L"korvel.exe"), {L"--server", L"ws://127.0.0.1:9/ws", L"--autostart=false"},
                        {{L"LOCALAPPDATA", first.appData.path()}});
  ASSERT_TRUE(test::WaitFor([&] {
    return test::LogOf(first.appData).find(core::Format("process %d", waiting.pid)) != std::string::npos;
  }));
  EXPECT_EQ(waiting.Wait(500), STILL_ACTIVE);
  held();
  EXPECT_EQ(waiting.Wait(30000), 0u) << test::LogOf(first.appData);
  std::string log = test::LogOf(first.appData);
  EXPECT_NE(log.find(core::Format("start: the copy of process %d opened its window meanwhile: shown, this one ends",
                                  first.p->pid)),
            std::string::npos)
      << log;
  EXPECT_FALSE(::IsIconic(shown));
  EXPECT_EQ(first.p->Wait(0), STILL_ACTIVE);
  ::PostMessageW(shown, WM_CLOSE, 0, 0);
  EXPECT_EQ(first.p->Wait(), 0u);
}

}  // namespace
}  // namespace korvel::app
