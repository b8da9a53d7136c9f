#include "app/entry/crash_report.h"

#include <gtest/gtest.h>

#include "core/utf.h"
#include "support/files.h"
#include "support/process.h"

using namespace korvel;

TEST(CrashReport, FaultsEndInTheLogWithTheirPlace) {
  struct Case {
    const wchar_t* how;
    const char* want;
  };
  for (Case c : {Case{L"fault", "crash: exception 0xC0000005 at crasher.exe+0x"},
                 Case{L"throw", "crash: unhandled exception: escaped on purpose"}}) {
    test::TempDir dir;
    std::wstring log = dir / L"mcp.log";
    auto run = test::RunProgram(test::StandinPath(L"crasher.exe"), {log, c.how});
    EXPECT_NE(run.exitCode, 0u);
    std::string text = test::ReadFileBytes(log);
    EXPECT_NE(text.find("crasher: about to fail\n"), std::string::npos) << text;
    EXPECT_NE(text.find(c.want), std::string::npos) << text;
    EXPECT_NE(text.find("  at "), std::string::npos) << text;
  }
}
