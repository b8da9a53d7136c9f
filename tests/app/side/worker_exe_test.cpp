// korvel.exe --session-worker as the worker task starts it, with a fresh
// LOCALAPPDATA: where it refuses to run.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/side/side_mark.h"
#include "core/utf.h"
#include "support/files.h"
#include "support/process.h"

using namespace korvel;

namespace {

// The worker's log lines.
std::string workerLog(const test::TempDir& appData) {
  return test::ReadFileBytes(appData / L"Trindle\\mcp-side.log");
}

}  // namespace

TEST(KorvelWorker, RefusesToRunOutsideAChildSessionOfALiveApp) {
  // The session korvel.exe finds itself in (it sees no session world).
  DWORD own = 0;
  ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &own));
  auto ended = test::StartProgram(test::StandinPath(L"program_standin.exe"), {});
  ::TerminateProcess(ended.process.get(), 9);
  ::WaitForSingleObject(ended.process.get(), 60000);
  auto live = test::StartProgram(test::StandinPath(L"program_standin.exe"), {});

  enum Mark { none, endedApp, appHere };
  struct Case {
    const char* name;
    std::uint32_t session;
    Mark mark;
    std::string want;
  } cases[] = {
      {"session 0", 0, none, "not in the assistant's session 0 (this is " + std::to_string(own) + ")"},
      {"another session", own + 1, none,
       "not in the assistant's session " + std::to_string(own + 1) + " (this is " + std::to_string(own) + ")"},
      {"no mark", own, none, "no Korvel app opened this session"},
      {"the app ended", own, endedApp, "no Korvel app opened this session"},
      {"the app's own session", own, appHere, "no Korvel app opened this session"},
  };
  for (const Case& c : cases) {
    test::TempDir appData;
    if (c.mark != none) {
      std::wstring dir = appData / L"Trindle";
      ASSERT_TRUE(::CreateDirectoryW(dir.c_str(), nullptr));
      app::sideMark m;
      m.parent = c.mark == appHere ? own : own + 1;
      m.pid = c.mark == appHere ? live.pid : ended.pid;
      m.child = own;
      m.logon = 1;
      m.at = 1;
      ASSERT_FALSE(app::storeMark(core::Narrow(dir), m));
    }
    auto run = test::RunProgram(test::StandinPath(L"korvel.exe"),
                                {L"--session-worker", L"--session", std::to_wstring(c.session)},
                                {{L"LOCALAPPDATA", appData.path()}});
    EXPECT_EQ(run.exitCode, 0u) << c.name;
    std::string log = workerLog(appData);
    EXPECT_NE(log.find("side worker: " + c.want + "\n"), std::string::npos) << c.name << ": " << log;
    // Nothing was set up.
    EXPECT_FALSE(test::FileExists(appData / L"Trindle\\work")) << c.name;
  }
  ::TerminateProcess(live.process.get(), 9);
  ::WaitForSingleObject(live.process.get(), 60000);
}
