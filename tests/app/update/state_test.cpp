// The update state, the swap with its undo steps, and the start-time steps
// (the rollback after three starts that never connected) on real files.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <thread>

#include "app/update/update_state.h"
#include "app/update/updater.h"
#include "core/utf.h"
#include "support/files.h"
#include "support/process.h"

namespace korvel::app {
namespace {

using namespace std::chrono_literals;

TEST(PrevOf, ValidPlaces) {
  const std::string exe = "C:\\K\\korvel.exe";
  struct {
    std::string p;
    bool valid;
  } cases[] = {
      {"C:\\K\\korvel.exe.prev", true},     {"c:\\k\\KORVEL.EXE.PREV", true},
      {"C:\\K\\korvel.exe.prev.17", true},  {"C:\\K\\korvel.exe.prev.", false},
      {"C:\\K\\korvel.exe.prev.1x", false}, {"C:\\K\\korvel.exe.prev1", false},
      {"C:\\K\\other.exe.prev", false},     {"C:\\Windows\\system32\\x.dll", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(prevOf(exe, c.p), c.valid ? c.p : "") << c.p;
  EXPECT_EQ(prevOf("", ".prev"), "");
}

TEST(UpdateState, FileFormAndReading) {
  test::TempDir dir;
  std::string path = core::Narrow(dir / L"update-korvel.json");
  updateState s{20260101000000, 20270101000000, "C:\\K\\korvel.exe.prev", "C:\\K\\korvel.exe", 2,
                std::vector<std::int64_t>{20260505000000, 20260606000000}, "swap: \"x\""};
  ASSERT_FALSE(saveUpdateState(s, path));
  EXPECT_EQ(test::ReadFileBytes(core::Widen(path)),
            "{\n  \"From\": 20260101000000,\n  \"To\": 20270101000000,\n  \"Prev\": \"C:\\\\K\\\\korvel.exe.prev\",\n"
            "  \"Exe\": \"C:\\\\K\\\\korvel.exe\",\n  \"Starts\": 2,\n  \"Skip\": [\n    20260505000000,\n"
            "    20260606000000\n  ],\n  \"LastError\": \"swap: \\\"x\\\"\"\n}");
  EXPECT_FALSE(test::FileExists(core::Widen(path + ".tmp")));
  updateState back = loadUpdateState(path);
  EXPECT_EQ(back.To, s.To);
  EXPECT_EQ(back.Prev, s.Prev);
  EXPECT_EQ(back.Skip, s.Skip);
  EXPECT_EQ(back.LastError, s.LastError);
  EXPECT_TRUE(back.skipped(20260606000000));
  EXPECT_FALSE(back.wanted(20260606000000, 20250101000000));
  EXPECT_TRUE(back.wanted(20280101000000, 20270101000000));
  EXPECT_NE(updateStateText(updateState{}).find("\"Skip\": null"), std::string::npos);

  // Not JSON: idle. A bad field: what decoded stays.
  test::WriteFileBytes(core::Widen(path), "{\"To\": 5,");
  EXPECT_EQ(loadUpdateState(path).To, 0);
  test::WriteFileBytes(core::Widen(path), R"({"to": 5, "Starts": "many", "Exe": "C:\\a.exe"})");
  updateState partial = loadUpdateState(path);
  EXPECT_EQ(partial.To, 5);
  EXPECT_EQ(partial.Starts, 0);
  EXPECT_EQ(partial.Exe, "C:\\a.exe");
  EXPECT_EQ(loadUpdateState(core::Narrow(dir / L"missing.json")).To, 0);
}

TEST(UpdateState, ASaveWaitsForAReaderToLetGo) {
  test::TempDir dir;
  std::string path = core::Narrow(dir / L"update-korvel.json");
  ASSERT_FALSE(saveUpdateState(updateState{1, 2, "", "", 1, {}, ""}, path));
  // Another copy reads the state as loadUpdateState does: while it holds the
  // file open, the file cannot be replaced.
  HANDLE reader = ::CreateFileW(core::Widen(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  test::WriteFileBytes(dir / L"other.json", "{}");
  EXPECT_FALSE(::MoveFileExW((dir / L"other.json").c_str(), core::Widen(path).c_str(), MOVEFILE_REPLACE_EXISTING));
  std::thread letGo([reader] {
    std::this_thread::sleep_for(300ms);
    ::CloseHandle(reader);
  });
  core::Error e = saveUpdateState(updateState{1, 0, "", "", 0, {}, ""}, path);
  letGo.join();
  EXPECT_FALSE(e) << e.Message();
  EXPECT_EQ(loadUpdateState(path).To, 0);
}

TEST(RelaunchArgs, DropTheirOwnAfterUpdate) {
  std::vector<std::string> args = {"--exe", "C:\\P\\Pohoda.exe", "--after-update", "1234", "-after-update=9",
                                   "--autostart=false", "after-update", "-after-update", "77"};
  EXPECT_EQ(relaunchArgs(args, 42), (std::vector<std::string>{"--after-update", "42", "--exe", "C:\\P\\Pohoda.exe",
                                                               "--autostart=false", "77"}));
}

// A folder with the running build, a staged release and the state beside it.
class Swap : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::string exe, staged, state;
  int relaunches = 0;
  core::Error relaunchError;
  std::map<std::string, int> failRename;  // "from>to" -> how many times it fails
  bool lockBusy = false, noLock = false;
  int lockReleases = 0;

  void SetUp() override {
    exe = core::Narrow(dir / L"korvel.exe");
    staged = core::Narrow(dir / L".korvel-update-0123.exe");
    state = core::Narrow(dir / L"update-korvel.json");
    test::WriteFileBytes(core::Widen(exe), "old build");
    test::WriteFileBytes(core::Widen(staged), "new build");
  }
  std::string read(const std::string& p) {
    return test::FileExists(core::Widen(p)) ? test::ReadFileBytes(core::Widen(p)) : "<none>";
  }
  install make() {
    install in;
    in.exe = exe;
    in.file = staged;
    in.state = state;
    in.from = 20260101000000;
    in.to = 20270101000000;
    in.lock = [this](bool& busy) -> std::function<void()> {
      busy = lockBusy;
      if (busy || noLock) return {};
      return [this] { ++lockReleases; };
    };
    in.rename = [this](const std::string& from, const std::string& to) -> core::Error {
      std::string key = from + ">" + to;
      if (failRename[key] > 0) {
        --failRename[key];
        return core::Error::New("rename refused: " + key);
      }
      return renameRetry(from, to, 1ms);
    };
    in.relaunch = [this] {
      ++relaunches;
      return relaunchError;
    };
    return in;
  }
};

TEST_F(Swap, PlacesTheReleaseAndRelaunches) {
  install in = make();
  ASSERT_FALSE(in.run({}));
  EXPECT_EQ(read(exe), "new build");
  EXPECT_EQ(read(exe + ".prev"), "old build");
  EXPECT_EQ(read(staged), "<none>");
  EXPECT_EQ(relaunches, 1);
  EXPECT_EQ(lockReleases, 1);
  updateState s = loadUpdateState(state);
  EXPECT_EQ(s.From, 20260101000000);
  EXPECT_EQ(s.To, 20270101000000);
  EXPECT_EQ(s.Prev, exe + ".prev");
  EXPECT_EQ(s.Exe, exe);
  EXPECT_EQ(s.Starts, 0);
}

TEST_F(Swap, LockAndPendingSwapRefuse) {
  lockBusy = true;
  install in = make();
  EXPECT_TRUE(core::Is(in.run({}), errCopyStarting));
  lockBusy = false;
  noLock = true;
  EXPECT_EQ(make().run({}).Message(), "cannot lock the app for the update");
  noLock = false;
  saveUpdateState(updateState{1, 2, "", exe, 0, {}, ""}, state);
  EXPECT_EQ(make().run({}).Message(), "another update is not finished");
  EXPECT_EQ(read(exe), "old build");
  EXPECT_EQ(relaunches, 0);
  std::stop_source stopped;
  stopped.request_stop();
  ::DeleteFileW(core::Widen(state).c_str());
  EXPECT_EQ(make().run(stopped.get_token()).Message(), "context canceled");
  EXPECT_EQ(read(exe), "old build");
}

TEST_F(Swap, MovingTheBuildAwayFailsAndIsUndone) {
  failRename[exe + ">" + exe + ".prev"] = 1;
  install in = make();
  core::Error e = in.run({});
  EXPECT_EQ(e.Message(), "swap: rename refused: " + exe + ">" + exe + ".prev");
  EXPECT_EQ(read(exe), "old build");
  EXPECT_EQ(read(staged), "new build");
  updateState s = loadUpdateState(state);
  EXPECT_EQ(s.To, 0);
  EXPECT_EQ(s.Prev, "");
  EXPECT_EQ(s.LastError, "rename refused: " + exe + ">" + exe + ".prev");
  EXPECT_EQ(relaunches, 0);
}

TEST_F(Swap, PlacingFailsThenTheBuildBeforeGoesBack) {
  // The release cannot be put in place once; the build before goes back.
  failRename[staged + ">" + exe] = 1;
  install in = make();
  core::Error e = in.run({});
  EXPECT_EQ(e.Message(), "swap: rename refused: " + staged + ">" + exe);
  EXPECT_EQ(read(exe), "old build");
  EXPECT_EQ(loadUpdateState(state).To, 0);
  EXPECT_EQ(relaunches, 0);
}

TEST_F(Swap, NeitherCanBePlacedTheNextRestartTriesAgain) {
  failRename[staged + ">" + exe] = 2;
  failRename[exe + ".prev>" + exe] = 2;
  install in = make();
  EXPECT_EQ(in.run({}).Message(), "swap: rename refused: " + staged + ">" + exe);
  EXPECT_EQ(read(exe), "<none>");
  EXPECT_EQ(loadUpdateState(state).To, 20270101000000);  // the begun swap stays
  EXPECT_FALSE(in.run({}));                               // and is finished
  EXPECT_EQ(read(exe), "new build");
  EXPECT_EQ(relaunches, 1);
}

TEST_F(Swap, TheNewCopyDoesNotStartAndTheOldOneIsBack) {
  relaunchError = core::Error::New("CreateProcessW: bad exe format");
  install in = make();
  core::Error e = in.run({});
  EXPECT_EQ(e.Message(), "the new copy does not start: CreateProcessW: bad exe format");
  EXPECT_EQ(read(exe), "old build");
  EXPECT_EQ(read(staged), "new build");
  updateState s = loadUpdateState(state);
  EXPECT_EQ(s.To, 0);
  EXPECT_EQ(s.LastError, "the new copy does not start");
}

TEST_F(Swap, AReleaseHeldOpenCannotBePlacedAndTheBuildBeforeGoesBack) {
  // A real refusal: another program holds the staged file open without
  // letting it be moved.
  HANDLE held = ::CreateFileW(core::Widen(staged).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  install in = make();
  core::Error e = in.run({});
  ::CloseHandle(held);
  EXPECT_EQ(e.Message().rfind("swap: MoveFileExW", 0), 0u) << e.Message();
  EXPECT_EQ(read(exe), "old build");
  EXPECT_EQ(read(staged), "new build");
  EXPECT_EQ(read(exe + ".prev"), "<none>");
  updateState s = loadUpdateState(state);
  EXPECT_EQ(s.To, 0);
  EXPECT_EQ(s.LastError.rfind("MoveFileExW", 0), 0u) << s.LastError;
  EXPECT_EQ(relaunches, 0);
}

TEST_F(Swap, ARunningExecutableIsRenamedNotDeleted) {
  // The real thing under Wine: a running program's file is moved away, its
  // name is then free for the release, while deleting it is refused.
  ASSERT_TRUE(::CopyFileW(test::StandinPath(L"release_hangs.exe").c_str(), core::Widen(exe).c_str(), FALSE));
  test::StartedProcess running = test::StartProgram(core::Widen(exe), {}, {});
  EXPECT_FALSE(::DeleteFileW(core::Widen(exe).c_str()));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  install in = make();
  ASSERT_FALSE(in.run({}));
  EXPECT_EQ(read(exe), "new build");
  EXPECT_FALSE(::DeleteFileW(core::Widen(exe + ".prev").c_str()));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ::TerminateProcess(running.process.get(), 0);
  ::WaitForSingleObject(running.process.get(), 5000);
}

// The start-time steps with injected renames and relaunch.
class Starts : public Swap {
 protected:
  Updater u;
  void SetUp() override {
    Swap::SetUp();
    u.Name = "korvel";
    u.Build = 20270101000000;
    u.Dir = core::Narrow(dir.path());
    u.setExe(exe);
    u.rename = [](const std::string& a, const std::string& b) { return renameRetry(a, b, 1ms); };
    u.relauncher = [this] {
      ++relaunches;
      return relaunchError;
    };
    u.waitForUpdater = 0ms;
  }
  void swapped(std::int64_t starts, const std::string& prev) {
    test::WriteFileBytes(core::Widen(prev), "old build");
    test::WriteFileBytes(core::Widen(exe), "new build");
    ::DeleteFileW(core::Widen(staged).c_str());
    saveUpdateState(updateState{20260101000000, 20270101000000, prev, exe, starts, {}, ""}, state);
  }
};

TEST_F(Starts, TheFourthUnconfirmedStartRollsBack) {
  swapped(0, exe + ".prev");
  for (int start = 1; start <= 3; ++start) {
    EXPECT_FALSE(u.Begin(0)) << start;
    EXPECT_EQ(loadUpdateState(state).Starts, start);
    EXPECT_EQ(read(exe), "new build");
    EXPECT_EQ(read(exe + ".prev"), "old build");  // kept while the swap is pending
  }
  EXPECT_TRUE(u.Begin(0));  // the build before was started instead
  EXPECT_EQ(relaunches, 1);
  EXPECT_EQ(read(exe), "old build");
  updateState s = loadUpdateState(state);
  EXPECT_EQ(s.To, 0);
  EXPECT_EQ(s.Skip, (std::vector<std::int64_t>{20270101000000}));
  EXPECT_EQ(loadUpdateState(u.oldState()).Skip, (std::vector<std::int64_t>{20270101000000}));
  // The failed build waits beside the executable until the build before starts.
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileW((dir / L"korvel.exe.failed.*").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ::FindClose(h);
  Updater before = u;
  before.Build = 20260101000000;
  EXPECT_FALSE(before.Begin(0));
  EXPECT_EQ(::FindFirstFileW((dir / L"korvel.exe.failed.*").c_str(), &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(read(exe), "old build");
}

TEST_F(Starts, AnInvalidPrevNeverRollsBack) {
  std::string elsewhere = core::Narrow(dir / L"important.exe");
  swapped(5, elsewhere);
  EXPECT_FALSE(u.Begin(0));
  EXPECT_EQ(loadUpdateState(state).Starts, 6);
  EXPECT_EQ(read(elsewhere), "old build");
  EXPECT_EQ(read(exe), "new build");
  EXPECT_EQ(relaunches, 0);
}

TEST_F(Starts, ConnectedConfirmsAndTheNextStartClearsLeftovers) {
  swapped(2, exe + ".prev.1700000000");
  EXPECT_FALSE(u.Begin(0));
  u.Connected();
  updateState s = loadUpdateState(state);
  EXPECT_EQ(s.To, 0);
  EXPECT_EQ(s.Prev, "");
  EXPECT_EQ(s.Starts, 0);
  EXPECT_EQ(read(exe + ".prev.1700000000"), "<none>");
  EXPECT_TRUE(u.nudged());
  // Leftovers of earlier updates go at the next start; the executable stays.
  for (const wchar_t* f : {L".korvel-update-aa.exe", L"korvel.exe.failed.12", L"korvel.exe.prev", L"other.exe"})
    test::WriteFileBytes(dir / f, "x");
  EXPECT_FALSE(u.Begin(0));
  EXPECT_FALSE(test::FileExists(dir / L".korvel-update-aa.exe"));
  EXPECT_FALSE(test::FileExists(dir / L"korvel.exe.failed.12"));
  EXPECT_FALSE(test::FileExists(dir / L"korvel.exe.prev"));
  EXPECT_TRUE(test::FileExists(dir / L"other.exe"));
  EXPECT_EQ(read(exe), "new build");
}

TEST_F(Starts, InterruptedSwapsLeaveABuildThatStarts) {
  // The old build began a swap and the power went before it moved itself:
  // at its next start it notes that the swap did not happen.
  saveUpdateState(updateState{20260101000000, 20270101000000, exe + ".prev", exe, 0, {}, ""}, state);
  Updater old = u;
  old.Build = 20260101000000;
  EXPECT_FALSE(old.Begin(0));
  EXPECT_EQ(loadUpdateState(state).To, 0);
  EXPECT_EQ(read(exe), "old build");
  EXPECT_FALSE(test::FileExists(core::Widen(staged)));  // the staged file is a leftover
  // The release was placed but not started: the new build's first start.
  swapped(0, exe + ".prev");
  EXPECT_FALSE(u.Begin(0));
  EXPECT_EQ(loadUpdateState(state).Starts, 1);
  // A state of another executable is left as it is.
  saveUpdateState(updateState{1, 20270101000000, "", "C:\\Other\\korvel.exe", 0, {}, ""}, state);
  EXPECT_FALSE(u.Begin(0));
  EXPECT_EQ(loadUpdateState(state).Exe, "C:\\Other\\korvel.exe");
  u.Connected();
  EXPECT_EQ(loadUpdateState(state).To, 20270101000000);
}

}  // namespace
}  // namespace korvel::app

namespace korvel::app {
namespace {

// The power goes at one step of a swap or a rollback: what is on the disk
// then must start, and that start must leave a consistent state.
struct PowerCut {};

class Interrupted : public Starts {
 protected:
  int renamesLeft = 0;  // renames that happen before the cut; -1: none is cut
  bool cutAtRelaunch = false;

  void SetUp() override {
    Starts::SetUp();
    auto cutting = [this](const std::string& a, const std::string& b) -> core::Error {
      if (renamesLeft == 0) throw PowerCut{};
      if (renamesLeft > 0) --renamesLeft;
      return renameRetry(a, b, 1ms);
    };
    u.rename = cutting;
    u.relauncher = [this]() -> core::Error {
      if (cutAtRelaunch) throw PowerCut{};
      ++relaunches;
      return {};
    };
    swapRename = cutting;
  }
  std::function<core::Error(const std::string&, const std::string&)> swapRename;

  // The next start of whatever build lies at the executable's path.
  Updater next() {
    Updater n = u;
    n.rename = [](const std::string& a, const std::string& b) { return renameRetry(a, b, 1ms); };
    n.relauncher = [this] {
      ++relaunches;
      return core::Error{};
    };
    n.Build = read(exe) == "old build" ? 20260101000000 : 20270101000000;
    return n;
  }
  // Every file of the folder gone, then the running build and the staged release again.
  void reset() {
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((dir / L"*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ::DeleteFileW((dir / fd.cFileName).c_str());
      } while (::FindNextFileW(h, &fd));
      ::FindClose(h);
    }
    relaunches = 0;
    SetUp();
  }
  bool anyFailed() {
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((dir / L"korvel.exe.failed.*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::FindClose(h);
    return true;
  }
};

TEST_F(Interrupted, EveryCutOfTheSwapLeavesABuildThatStarts) {
  struct {
    const char* step;
    int renamesBefore;
    bool atRelaunch;
    const char* atExe;
    std::int64_t to, starts;
  } cases[] = {
      // State written, the running build not moved yet: the old build notes it.
      {"moving the build away", 0, false, "old build", 0, 0},
      // Placed, not started: the new build's first start counts.
      {"starting the new build", -1, true, "new build", 20270101000000, 1},
  };
  for (const auto& c : cases) {
    reset();
    renamesLeft = c.renamesBefore;
    cutAtRelaunch = c.atRelaunch;
    install in = make();
    in.rename = swapRename;
    in.relaunch = u.relauncher;
    EXPECT_THROW(in.run({}), PowerCut) << c.step;
    ASSERT_EQ(read(exe), c.atExe) << c.step;
    EXPECT_FALSE(next().Begin(0)) << c.step;
    updateState s = loadUpdateState(state);
    EXPECT_EQ(s.To, c.to) << c.step;
    EXPECT_EQ(s.Starts, c.starts) << c.step;
    EXPECT_EQ(read(exe), c.atExe) << c.step;
    // Nothing staged is left over; the build before stays while the swap is pending.
    EXPECT_EQ(read(staged), "<none>") << c.step;
    EXPECT_EQ(read(exe + ".prev"), c.to ? "old build" : "<none>") << c.step;
  }
}

TEST_F(Interrupted, EveryCutOfTheRollbackLeavesABuildThatStarts) {
  struct {
    const char* step;
    int renamesBefore;
    bool atRelaunch;
    const char* atExe;
    bool rolledBackAtNextStart;
  } cases[] = {
      // The new build not moved away yet: its next start rolls back.
      {"moving the new build away", 0, false, "new build", true},
      // Back and noted, the build before not started: it starts next.
      {"starting the build before", -1, true, "old build", false},
  };
  for (const auto& c : cases) {
    reset();
    swapped(3, exe + ".prev");
    renamesLeft = c.renamesBefore;
    cutAtRelaunch = c.atRelaunch;
    EXPECT_THROW(u.Begin(0), PowerCut) << c.step;
    ASSERT_EQ(read(exe), c.atExe) << c.step;
    relaunches = 0;
    EXPECT_EQ(next().Begin(0), c.rolledBackAtNextStart) << c.step;
    EXPECT_EQ(read(exe), "old build") << c.step;
    if (!c.rolledBackAtNextStart) {
      EXPECT_FALSE(anyFailed()) << c.step;
    }
    updateState s = loadUpdateState(state);
    EXPECT_EQ(s.To, 0) << c.step;
    EXPECT_EQ(s.Skip, (std::vector<std::int64_t>{20270101000000})) << c.step;
  }
}

TEST_F(Interrupted, ARollbackCutBeforeItsNoteStillSkipsTheBuild) {
  // The build before is back at the executable's path, the new one beside
  // it as failed, and the state still says the new build is on trial.
  test::WriteFileBytes(core::Widen(exe), "old build");
  test::WriteFileBytes(core::Widen(exe + ".failed.1700000000"), "new build");
  saveUpdateState(updateState{20260101000000, 20270101000000, exe + ".prev", exe, 3, {}, ""}, state);
  EXPECT_FALSE(next().Begin(0));
  updateState s = loadUpdateState(state);
  EXPECT_EQ(s.To, 0);
  EXPECT_EQ(s.Skip, (std::vector<std::int64_t>{20270101000000}));
  EXPECT_FALSE(anyFailed());
  EXPECT_EQ(read(exe), "old build");
  // An old build whose swap never began skips nothing.
  saveUpdateState(updateState{20260101000000, 20280101000000, exe + ".prev", exe, 0, s.Skip, ""}, state);
  EXPECT_FALSE(next().Begin(0));
  EXPECT_EQ(loadUpdateState(state).Skip, (std::vector<std::int64_t>{20270101000000}));
}

}  // namespace
}  // namespace korvel::app
