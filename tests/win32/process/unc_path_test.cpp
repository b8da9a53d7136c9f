#include "win32/files/unc_path.h"

#include <gtest/gtest.h>

#include "core/utf.h"
#include "support/files.h"
#include "win32/process/process_image.h"
#include "win32/files/work_dir.h"

using namespace korvel;
using namespace korvel::win32;

TEST(UNCPath, JoinsTheShareWithThePathAfterTheColon) {
  struct Case {
    std::string path;
    std::wstring remote;
    std::optional<std::string> want;
  } cases[] = {
      {"P:\\Pohoda\\Pohoda.exe", L"\\\\server\\share", "\\\\server\\share\\Pohoda\\Pohoda.exe"},
      {"P:\\Pohoda\\Pohoda.exe", L"\\\\server\\share\\\\", "\\\\server\\share\\Pohoda\\Pohoda.exe"},
      {"P:\\", L"\\\\srv\\účto", "\\\\srv\\účto\\"},
      {"P:\\x", std::wstring(L"\\\\s\\d\0junk", 10), "\\\\s\\d\\x"},
      {"P:\\x", L"\\\\\\", std::nullopt},  // nothing but backslashes
      {"P:\\x", L"server\\share", std::nullopt},
      {"P:\\x", L"", std::nullopt},
      {"P:x", L"\\\\server\\share", std::nullopt},
      {"P:", L"\\\\server\\share", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(uncJoin(c.path, c.remote), c.want) << c.path << " " << core::Narrow(c.remote);
}

TEST(UNCPath, LeavesPathsOffNetworkDrivesAsTheyAre) {
  for (std::string p : {"C:\\windows\\notepad.exe", "C:relative\\a.txt", "\\\\server\\share\\a.exe", "", "C",
                        "Z:\\tmp\\no such file.exe", "relative\\a.exe"})
    EXPECT_EQ(UNCPath(p), p);
}

TEST(ProcessImage, NamesTheRunningExecutable) {
  wchar_t own[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  std::string image = ProcessImage(::GetCurrentProcessId());
  EXPECT_EQ(_wcsicmp(core::Widen(image).c_str(), std::wstring(own, n).c_str()), 0) << image;
  EXPECT_EQ(ProcessImage(0xFFFFFFF0u), "");

  ProcessTimes t;
  ASSERT_FALSE(processTimes(::GetCurrentProcess(), t));
  EXPECT_NE(t.Created, 0u);
  EXPECT_EQ(t.Exited, 0u);
  EXPECT_TRUE(processTimes(nullptr, t));
}

TEST(WorkDir, StartsAsTheExecutablesFolderAndKeepsWhatIsSet) {
  EXPECT_EQ(_wcsicmp(core::Widen(WorkDir()).c_str(), test::ExeDir().c_str()), 0) << WorkDir();
  std::string before = WorkDir();
  SetWorkDir("C:\\data\\work");
  EXPECT_EQ(WorkDir(), "C:\\data\\work");
  SetWorkDir(before);
}
