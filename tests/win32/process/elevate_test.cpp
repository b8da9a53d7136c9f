#include "win32/process/elevate.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "core/utf.h"
#include "support/files.h"
#include "support/task_standin.h"

namespace korvel::win32 {
namespace {

// Under Wine "runas" runs the program unelevated; what is tested is that
// the arguments arrive as given and that the call waits for the end.
TEST(ElevateTest, RunsTheProgramWithItsArgumentsAndWaitsForIt) {
  test::TempDir dir;
  test::TaskRecord record(dir);
  std::wstring exe = test::StandinPath(L"task_started.exe");
  ASSERT_FALSE(RunElevated(exe, L"--enable-side"));
  // The program names its record by its process id; find the one it wrote.
  WIN32_FIND_DATAW found{};
  HANDLE h = ::FindFirstFileW((dir / L"tasks.log.*.started").c_str(), &found);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "the call returned before the program wrote its record";
  ::FindClose(h);
  std::string text = test::ReadFileBytes(dir / found.cFileName);
  EXPECT_NE(text.find("arg=--enable-side\n"), std::string::npos) << text;
}

TEST(ElevateTest, AMissingProgramIsAnError) {
  test::TempDir dir;
  EXPECT_TRUE(RunElevated(dir / L"missing.exe", L"--enable-side"));
}

}  // namespace
}  // namespace korvel::win32
