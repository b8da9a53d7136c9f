// A whole update through the real korvel.exe: an older build with a test
// update key finds the newer build that scripts/release signed, downloads,
// verifies and test-runs it, swaps it in and starts it; the new build
// confirms itself at its first "ui", or is rolled back after starts that
// never reach the service; a tampered record or download is refused and
// logged while the agent keeps answering calls.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>

#include "app/entry/started_program.h"
#include "app/update/update_state.h"
#include "core/format.h"
#include "core/utf.h"
#include "support/dialogs.h"
#include "support/download_area.h"
#include "support/korvel_service.h"

using namespace korvel;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kOld = KORVEL_TEST_UPDATE_OLD;
constexpr std::int64_t kNew = KORVEL_TEST_UPDATE_NEW;

// The service's origin as the updatable builds have it built in: the
// download area there, WebSocket upgrades passed on to a service stand-in.
// One for the whole program, so that its fixed port is bound once.
test::DownloadArea& origin() {
  static test::DownloadArea* area = new test::DownloadArea(KORVEL_TEST_UPDATE_PORT);
  return *area;
}

std::string areaFile(const wchar_t* name) {
  return test::ReadFileBytes(test::ExeDir() + L"\\korvel_update_area\\" + name);
}

// An installation of the older build with its own data folder.
class Installed : public ::testing::Test {
 protected:
  test::TempDir appData, appDir, programs;
  std::wstring exe, pohoda;
  std::size_t downloadsBefore = 0;
  std::string oldBytes, release, record, signature;

  void SetUp() override {
    ASSERT_EQ(origin().Port(), KORVEL_TEST_UPDATE_PORT) << "the built-in service port is taken by another program";
    exe = appDir / L"korvel.exe";
    ASSERT_TRUE(::CopyFileW(test::StandinPath(L"updatable_old.exe").c_str(), exe.c_str(), FALSE));
    ASSERT_TRUE(::CopyFileW(test::StandinPath(L"WebView2Loader.dll").c_str(), (appDir / L"WebView2Loader.dll").c_str(),
                            FALSE));
    // A program to work in, so that calls pass the guard.
    pohoda = programs / L"Pohoda.exe";
    ASSERT_TRUE(::CopyFileW(test::StandinPath(L"program_standin.exe").c_str(), pohoda.c_str(), FALSE));
    oldBytes = test::ReadFileBytes(exe);
    release = areaFile(L"korvel.exe");
    record = areaFile(L"korvel.json");
    signature = areaFile(L"korvel.json.sig");
    serve(record, signature, release);
    origin().ForwardUpgrades(0);
    downloadsBefore = requests("/download/korvel.exe");
  }
  void TearDown() override {
    // Every copy this test started, itself or through an update, ends.
    for (DWORD pid : pids()) {
      win32::UniqueHandle h(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
      if (h && ::WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(h.get(), 99);
        ::WaitForSingleObject(h.get(), 10000);
      }
    }
    origin().ForwardUpgrades(0);
  }
  void serve(const std::string& rec, const std::string& sig, const std::string& file) {
    origin().Ok("/download/korvel.json", rec);
    origin().Ok("/download/korvel.json.sig", sig);
    origin().Ok("/download/korvel.exe", file);
  }
  std::unique_ptr<test::Started> start() {
    return std::make_unique<test::Started>(exe, std::vector<std::wstring>{L"--exe", pohoda, L"--autostart=false"},
                                           std::vector<std::pair<std::wstring, std::wstring>>{
                                               {L"LOCALAPPDATA", appData.path()}});
  }
  std::string log() { return test::LogOf(appData); }
  std::size_t count(const std::string& text) {
    std::string l = log();
    std::size_t n = 0;
    for (auto at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
    return n;
  }
  bool waitLog(const std::string& text, std::size_t times = 1, DWORD ms = 120000) {
    return test::WaitFor([&] { return count(text) >= times; }, ms);
  }
  // The processes of the start lines, in order.
  std::vector<DWORD> pids() {
    std::vector<DWORD> out;
    std::string l = log();
    const std::string mark = ", process ";
    for (auto at = l.find("start: korvel "); at != std::string::npos; at = l.find("start: korvel ", at + 1)) {
      auto p = l.find(mark, at);
      if (p != std::string::npos) out.push_back(static_cast<DWORD>(std::strtoul(l.c_str() + p + mark.size(), nullptr, 10)));
    }
    return out;
  }
  // Closes the window of the copy pid and waits for its end.
  bool closeCopy(DWORD pid) {
    win32::UniqueHandle h(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (!h) return false;
    HWND found = nullptr;
    test::WaitFor([&] {
      HWND w = nullptr;
      while ((w = ::FindWindowExW(nullptr, w, L"Korvel", nullptr))) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(w, &owner);
        if (owner == pid && ::IsWindowVisible(w)) {
          found = w;
          return true;
        }
      }
      return false;
    });
    if (!found) return false;
    ::PostMessageW(found, WM_CLOSE, 0, 0);
    return ::WaitForSingleObject(h.get(), 30000) == WAIT_OBJECT_0;
  }
  app::updateState state() { return app::loadUpdateState(core::Narrow(appData / L"Trindle\\update-korvel.json")); }
  int filesLike(const wchar_t* pattern) {
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((appDir / pattern).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int n = 0;
    do ++n;
    while (::FindNextFileW(h, &fd));
    ::FindClose(h);
    return n;
  }
  std::size_t requests(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : origin().Requests()) n += r == path;
    return n;
  }
};

TEST_F(Installed, ASignedReleaseIsSwappedInStartedAndConfirmed) {
  test::KorvelService service;
  origin().ForwardUpgrades(service.Port());
  auto old = start();
  auto first = service.WaitConnection(60s);
  ASSERT_NE(first, nullptr) << log();
  EXPECT_EQ(first->hello.Version, "a1a1a1a");
  // The older build updates itself and closes.
  EXPECT_EQ(old->Wait(120000), 0u) << log();
  auto second = service.WaitConnection(60s);
  ASSERT_NE(second, nullptr) << log();
  EXPECT_EQ(second->hello.Version, "b2b2b2b");
  EXPECT_TRUE(second->proofVerified) << second->proofProblem;
  std::string l = log();
  EXPECT_NE(l.find(core::Format("update: %d -> %d (b2b2b2b)", kOld, kNew)), std::string::npos) << l;
  EXPECT_EQ(test::ReadFileBytes(exe), release);
  EXPECT_EQ(test::ReadFileBytes(exe + L".prev"), oldBytes);
  EXPECT_EQ(filesLike(L".korvel-update-*.exe"), 0);
  app::updateState trial = state();
  EXPECT_EQ(trial.From, kOld);
  EXPECT_EQ(trial.To, kNew);
  EXPECT_EQ(trial.Starts, 1);

  // Its first "ui" confirms it; the build before goes.
  protocol::Msg ui;
  ui.Type = "ui";
  ui.Text = core::Format("http://127.0.0.1:%d/app", KORVEL_TEST_UPDATE_PORT);
  ASSERT_TRUE(second->Send(ui));
  ASSERT_TRUE(waitLog(core::Format("update: build %d works", kNew))) << log();
  // The line comes first, then the state is written and the build before deleted.
  EXPECT_TRUE(test::WaitFor([&] { return state().To == 0 && !test::FileExists(exe + L".prev"); })) << log();
  ASSERT_TRUE(second->SendCall(1, R"({"n":"DecimalMark"})"));
  std::string reply;
  ASSERT_TRUE(second->WaitReply(1, reply));
  EXPECT_EQ(reply, R"({"r":[46]})");
  auto all = pids();
  ASSERT_EQ(all.size(), 2u) << log();
  EXPECT_TRUE(closeCopy(all[1]));
}

TEST_F(Installed, ABuildThatNeverConnectsIsRolledBackAtItsFourthStart) {
  // No service behind the origin: every build's connection fails.
  auto old = start();
  EXPECT_EQ(old->Wait(120000), 0u) << log();
  ASSERT_TRUE(waitLog("start: korvel b2b2b2b")) << log();
  // The relaunch was the first start; two more that end normally.
  EXPECT_TRUE(closeCopy(pids().back())) << log();
  for (int n = 2; n <= 3; ++n) {
    auto again = start();
    ASSERT_NE(again->Window(), nullptr) << log();
    EXPECT_EQ(state().Starts, n);
    ::PostMessageW(again->Window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(again->Wait(), 0u) << log();
  }
  // The fourth puts the build before back and starts it instead.
  auto fourth = start();
  EXPECT_EQ(fourth->Wait(60000), 0u) << log();
  std::string l = log();
  EXPECT_NE(l.find(core::Format("update: build %d did not connect in 3 starts: back to %d", kNew, kOld)),
            std::string::npos)
      << l;
  ASSERT_TRUE(waitLog("start: korvel a1a1a1a", 2)) << log();
  EXPECT_EQ(test::ReadFileBytes(exe), oldBytes);
  app::updateState back = state();
  EXPECT_EQ(back.To, 0);
  EXPECT_EQ(back.Skip, (std::vector<std::int64_t>{kNew}));
  // The build before clears the failed build away and checks again, but
  // does not take the skipped build a second time.
  std::size_t records = requests("/download/korvel.json");
  EXPECT_TRUE(test::WaitFor([&] { return filesLike(L"korvel.exe.failed.*") == 0; })) << log();
  EXPECT_TRUE(test::WaitFor([&] { return requests("/download/korvel.json") > records; })) << log();
  EXPECT_EQ(requests("/download/korvel.exe"), downloadsBefore + 1);
  EXPECT_TRUE(closeCopy(pids().back())) << log();
}

TEST_F(Installed, ATamperedRecordOrDownloadIsRefusedAndTheAgentServesOn) {
  std::string otherRecord = record;
  otherRecord.replace(otherRecord.find("b2b2b2b"), 7, "b2b2b2c");
  std::string otherFile = release;
  otherFile[otherFile.size() / 2] ^= 0x01;
  struct {
    const char* what;
    std::string rec, file;
    const char* logged;
  } cases[] = {
      {"a changed record", otherRecord, release, "update: release: bad signature"},
      {"a changed download", record, otherFile, "update: download: the SHA-256 does not match the release"},
  };
  int seq = 0;
  for (const auto& c : cases) {
    test::KorvelService service;
    origin().ForwardUpgrades(service.Port());
    serve(c.rec, signature, c.file);
    std::size_t before = count(c.logged);
    auto app = start();
    auto conn = service.WaitConnection(60s);
    ASSERT_NE(conn, nullptr) << c.what << "\n" << log();
    ASSERT_TRUE(waitLog(c.logged, before + 1)) << c.what << "\n" << log();
    ASSERT_TRUE(conn->SendCall(++seq, R"({"n":"DecimalMark"})")) << c.what;
    std::string reply;
    ASSERT_TRUE(conn->WaitReply(seq, reply)) << c.what;
    EXPECT_EQ(reply, R"({"r":[46]})") << c.what;
    EXPECT_EQ(test::ReadFileBytes(exe), oldBytes) << c.what;
    EXPECT_EQ(filesLike(L".korvel-update-*.exe"), 0) << c.what;
    EXPECT_EQ(state().To, 0) << c.what;
    ::PostMessageW(app->Window(), WM_CLOSE, 0, 0);
    EXPECT_EQ(app->Wait(), 0u) << c.what;
  }
}

}  // namespace
