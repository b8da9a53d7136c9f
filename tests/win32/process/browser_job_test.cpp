#include "win32/process/browser_job.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "core/utf.h"
#include "program_copies.h"
#include "support/files.h"
#include "win32/base/handle.h"
#include "win32/files/work_dir.h"
#include "win32/input/input.h"
#include "win32/process/command_line.h"
#include "win32/process/processes.h"
#include "win32/process/start_process.h"

using namespace korvel;
using namespace korvel::win32;

namespace {

std::vector<std::wstring> split(const std::string& line) {
  std::vector<std::wstring> out;
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(core::Widen(line).c_str(), &argc);
  if (!argv) return out;
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
  ::LocalFree(argv);
  return out;
}

std::wstring inQuotes(const std::wstring& path) { return L"\"" + path + L"\""; }

// ONIX and the browsers as copies of the program stand-in; ONIX opens the
// command line it is given, as it opens a web address in the browser.
struct BrowserJob : ::testing::Test {
  void SetUp() override {
    ReleaseProcesses();
    workBefore = WorkDir();
    SetWorkDir(core::Narrow(work.path()));
    SideDesktop = true;
    onix = programs.Add(L"ONIX.exe");
    chrome = programs.Add(L"chrome.exe");
    edge = programs.Add(L"msedge.exe");
    profile = work / L"browser";
  }
  void TearDown() override {
    SideDesktop = false;
    ::SetEnvironmentVariableW(L"KORVEL_STANDIN_OPENS_onix.exe", nullptr);
    ::SetEnvironmentVariableW(L"KORVEL_STANDIN_OPENS_chrome.exe", nullptr);
    for (auto& [pid, entry] : heldProcs()) ::TerminateProcess(entry.h.get(), 9);
    ReleaseProcesses();
    for (const auto& exe : {onix, chrome, edge})
      for (auto pid : test::ProcessesOf(exe)) test::End(pid);
    SetWorkDir(workBefore);
  }

  // Starts ONIX through the agent's own program start, opening line.
  void startOnix(const std::wstring& line) {
    ::SetEnvironmentVariableW(L"KORVEL_STANDIN_OPENS_onix.exe", line.c_str());
    auto [p, err] = StartProcess(core::Narrow(onix));
    ::SetEnvironmentVariableW(L"KORVEL_STANDIN_OPENS_onix.exe", nullptr);
    ASSERT_FALSE(err) << err.Message();
  }

  // The running processes of exe whose command line splits into args (one
  // whose command line cannot be read yet is none of them).
  std::vector<std::uint32_t> running(const std::wstring& exe, const std::vector<std::wstring>& args) {
    std::vector<std::uint32_t> out;
    for (auto pid : test::ProcessesOf(exe)) {
      std::string line;
      if (readCommandLine(pid, line)) continue;
      auto parts = split(line);
      if (parts.size() == args.size() + 1 && std::equal(args.begin(), args.end(), parts.begin() + 1))
        out.push_back(pid);
    }
    return out;
  }

  std::vector<std::wstring> reopenedArgs(const std::wstring& exe, const std::wstring& address) {
    return browserArgs(core::Narrow(exe), core::Narrow(profile), address);
  }

  // Waits for the browser reopened with address in the assistant's profile.
  std::uint32_t reopened(const std::wstring& exe, const std::wstring& address) {
    std::uint32_t pid = 0;
    test::WaitFor([&] {
      auto found = running(exe, reopenedArgs(exe, address));
      if (!found.empty()) pid = found.front();
      return pid != 0;
    });
    return pid;
  }

  // The job's processes are looked at one at a time in the order they came:
  // once a later browser is taken over, every earlier one has been looked at.
  void afterEarlierOnesLookedAt() {
    static int n = 0;
    std::wstring address = L"https://after.example/" + std::to_wstring(++n);
    startOnix(inQuotes(chrome) + L" " + address);
    ASSERT_NE(reopened(chrome, address), 0u) << "the later browser was not taken over";
  }

  test::TempDir work;
  test::ProgramFolder programs;
  std::wstring onix, chrome, edge, profile;
  std::string workBefore;
};

TEST(BrowserAddress, IsTheLastWebAddressAfterTheProgram) {
  struct Case {
    std::wstring line, address;
  } cases[] = {
      {L"chrome.exe https://a.example/", L"https://a.example/"},
      {L"chrome.exe https://a.example/ --x http://b.example/two", L"http://b.example/two"},
      {L"chrome.exe HTTPS://A.example/Path", L"HTTPS://A.example/Path"},
      {L"chrome.exe \"https://a.example/?q=\\\" --remote-debugging-port=9222\"",
       L"https://a.example/?q=\" --remote-debugging-port=9222"},
      {L"https://a.example/", L""},
      {L"chrome.exe ftp://a.example/ file.html", L""},
      {L"chrome.exe httpx://a.example/", L""},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(browserAddress(c.line), c.address) << core::Narrow(c.line);
}

TEST_F(BrowserJob, ABrowserThatOnixOpensComesBackInThePrivateProfile) {
  struct Case {
    const wchar_t* what;
    std::wstring* browser;
    std::wstring args;     // after the program, as ONIX writes them
    std::wstring address;  // opened again with
  } cases[] = {
      {L"one address", &chrome, L"https://a.example/x", L"https://a.example/x"},
      {L"the last of two addresses", &chrome, L"https://a.example/one --flag http://b.example/two",
       L"http://b.example/two"},
      {L"Edge", &edge, L"HTTPS://Edge.example/", L"HTTPS://Edge.example/"},
      // An address with quotes and spaces in it stays one argument: it adds
      // no switch to the browser the agent starts.
      {L"an address that carries a switch", &chrome, L"\"https://a.example/?q=\\\" --remote-debugging-port=9222\"",
       L"https://a.example/?q=\" --remote-debugging-port=9222"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(core::Narrow(c.what));
    startOnix(inQuotes(*c.browser) + L" " + c.args);
    std::uint32_t pid = reopened(*c.browser, c.address);
    ASSERT_NE(pid, 0u) << "not reopened";
    auto asked = split(core::Narrow(inQuotes(*c.browser) + L" " + c.args));
    asked.erase(asked.begin());
    EXPECT_TRUE(running(*c.browser, asked).empty()) << "the browser ONIX started still runs";
    auto args = reopenedArgs(*c.browser, c.address);
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[0], L"--user-data-dir=" + profile);
    EXPECT_EQ(args[1], c.browser == &edge ? L"--inprivate" : L"--incognito");
    EXPECT_TRUE(test::FileExists(profile));
    // The reopened browser is outside the job: it is not taken over again.
    afterEarlierOnesLookedAt();
    EXPECT_FALSE(running(*c.browser, args).empty());
  }
}

TEST_F(BrowserJob, OtherProcessesOfTheJobAreLeftRunning) {
  struct Case {
    const wchar_t* what;
    std::wstring args;
  } cases[] = {
      {L"a browser's own child", L"--type=renderer https://a.example/"},
      {L"a browser with its own profile", L"--user-data-dir=C:\\own https://a.example/"},
      {L"no web address", L"ftp://a.example/ file.html"},
      {L"no arguments", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(core::Narrow(c.what));
    std::wstring line = inQuotes(chrome) + (c.args.empty() ? L"" : L" " + c.args);
    auto args = split(core::Narrow(line));
    args.erase(args.begin());
    startOnix(line);
    ASSERT_TRUE(test::WaitFor([&] { return !running(chrome, args).empty(); }));
    afterEarlierOnesLookedAt();
    EXPECT_EQ(running(chrome, args).size(), 1u);
  }
}

TEST_F(BrowserJob, ABrowserStartedByABrowserIsLeftRunning) {
  // ONIX starts Chrome without an address, which starts Edge with one.
  std::wstring edgeLine = inQuotes(edge) + L" https://chain.example/";
  ::SetEnvironmentVariableW(L"KORVEL_STANDIN_OPENS_chrome.exe", edgeLine.c_str());
  startOnix(inQuotes(chrome));
  ASSERT_TRUE(test::WaitFor([&] { return !running(edge, {L"https://chain.example/"}).empty(); }));
  ::SetEnvironmentVariableW(L"KORVEL_STANDIN_OPENS_chrome.exe", nullptr);
  afterEarlierOnesLookedAt();
  EXPECT_EQ(running(edge, {L"https://chain.example/"}).size(), 1u);
  EXPECT_TRUE(running(edge, reopenedArgs(edge, L"https://chain.example/")).empty());
}

TEST_F(BrowserJob, OutsideTheAssistantsDesktopOnixStartsLikeAnyProgram) {
  SideDesktop = false;
  EXPECT_FALSE(sideBrowserProgram(core::Narrow(onix)));
  startOnix(inQuotes(chrome) + L" https://outside.example/");
  ASSERT_TRUE(test::WaitFor([&] { return !running(chrome, {L"https://outside.example/"}).empty(); }));
  SideDesktop = true;
  EXPECT_TRUE(sideBrowserProgram(core::Narrow(onix)));
  EXPECT_FALSE(sideBrowserProgram(core::Narrow(chrome)));
  afterEarlierOnesLookedAt();
  EXPECT_EQ(running(chrome, {L"https://outside.example/"}).size(), 1u);
}

TEST_F(BrowserJob, RunningOnixIsCaughtOnlyOnTheAssistantsDesktop) {
  auto open = [](std::uint32_t pid) {
    return UniqueHandle(::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid));
  };
  SideDesktop = false;
  std::uint32_t outside = test::Launch(onix);
  CatchRunningBrowsers();
  UniqueHandle o = open(outside);
  ASSERT_TRUE(o);
  EXPECT_FALSE(inBrowserJob(o.get()));
  test::End(outside);

  SideDesktop = true;
  std::uint32_t inside = test::Launch(onix);
  CatchRunningBrowsers();
  UniqueHandle h(::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, inside));
  ASSERT_TRUE(h);
  EXPECT_TRUE(inBrowserJob(h.get()));
  // Asked again for the same process, the catch has nothing to do.
  EXPECT_FALSE(catchBrowsers(h.get()));
  EXPECT_FALSE(catchBrowsers(h.get()));
}

}  // namespace
