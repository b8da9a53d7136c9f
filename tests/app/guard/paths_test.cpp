#include "app/guard/paths.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "core/utf.h"
#include "links.h"
#include "support/files.h"

namespace korvel::app {
namespace {

using core::Narrow;
using core::Widen;

struct Case {
  std::string in, want;
};

TEST(CleanPath, Lexical) {
  const Case cases[] = {
      {"C:/Pohoda//Data/./x.mdb", "C:\\Pohoda\\Data\\x.mdb"},
      {"C:\\Pohoda\\..\\Users", "C:\\Users"},
      {"C:\\..\\..\\x", "C:\\x"},
      {"C:\\Pohoda\\", "C:\\Pohoda"},
      {"C:\\", "C:\\"},
      {"", "."},
      {"a\\..\\..\\b", "..\\b"},
      {"\\\\server\\share\\x\\..\\y", "\\\\server\\share\\y"},
      {"\\\\server\\share\\..\\..", "\\\\server\\share\\"},
      {"C:\\Pohoda\\Data\\..\\..\\..\\Windows", "C:\\Windows"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
}

TEST(Under, RootsAsWritten) {
  struct {
    std::string path;
    std::vector<std::string> roots;
    bool want;
  } cases[] = {
      {"C:\\Pohoda\\Data\\x.mdb", {"c:\\pohoda"}, true},
      {"C:\\PohodaX\\a", {"C:\\Pohoda"}, false},
      {"C:\\Pohoda", {"C:\\Pohoda\\"}, true},
      {"D:\\anything\\at\\all", {"D:\\"}, true},
      {"C:\\Pohoda\\a..b", {"C:\\Pohoda"}, false},  // ".." anywhere
      {"C:\\Pohoda\\x\\..\\..\\Users", {"C:\\Pohoda"}, false},
      {"", {"C:\\"}, false},
      {"c:/pohoda/data", {"C:\\Pohoda"}, true},
      {"\\\\srv\\share\\Pohoda\\a", {"\\\\SRV\\Share\\pohoda"}, true},
      // The Kelvin sign lower-cases to "k" but the file system keeps it apart.
      {"C:\\Data\\wor\xE2\x84\xAA\\x", {"C:\\Data\\work"}, false},
      {"C:\\Data\\WORK\\x", {"C:\\Data\\work"}, true},
      {"C:\\Data\\\xC3\x89\\x", {"C:\\Data\\\xC3\xA9"}, true},  // É and é are one name
  };
  for (const auto& c : cases) EXPECT_EQ(under(c.path, c.roots), c.want) << c.path;
}

TEST(CleanAbs, FullCleanPathsOnly) {
  struct {
    std::string path;
    bool want;
  } cases[] = {
      {"C:\\Users\\a\\Documents", true}, {"C:\\", true},          {"\\\\srv\\share\\x", true},
      {"C:\\Users\\..\\x", false},       {"C:\\Users\\", false},   {"C:/Users", false},
      {"C:Users", false},                {"Users\\a", false},      {"\\\\srv", false},
      {"C:\\a\\\\b", false},             {"C:\\a\\.\\b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanAbs(c.path), c.want) << c.path;
}

TEST(LocalForm, SharesAndDeviceFormsOfLocalDrives) {
  const Case cases[] = {
      {"\\\\localhost\\C$\\Users\\a", "C:\\Users\\a"},
      {"\\\\127.0.0.1\\c$\\Users", "c:\\Users"},
      {"\\\\?\\C:\\Users\\a", "C:\\Users\\a"},
      {"\\\\.\\C:\\Users", "C:\\Users"},
      {"\\\\?\\UNC\\localhost\\d$\\x", "d:\\x"},
      {"\\\\server\\C$\\x", "\\\\server\\C$\\x"},
      {"\\\\localhost\\share\\x", "\\\\localhost\\share\\x"},
      {"C:\\Users. \\a...\\b", "C:\\Users\\a\\b"},
      {"C:\\Users\\me\\Data:secret.txt", "C:\\Users\\me\\Data"},
      {"C:\\Users\\me\\a.txt::$DATA", "C:\\Users\\me\\a.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(localForm(c.in), c.want) << c.in;
  wchar_t name[256];
  DWORD n = 256;
  ASSERT_TRUE(::GetComputerNameExW(ComputerNameNetBIOS, name, &n));
  EXPECT_EQ(localForm("\\\\" + Narrow(std::wstring(name, n)) + "\\C$\\x"), "C:\\x");
}

TEST(NamesDevice, DOSDevicesAndDevicePaths) {
  struct {
    std::string path;
    bool want;
  } cases[] = {
      {"C:\\Pohoda\\CON", true},       {"C:\\Pohoda\\nul.txt", true},    {"C:\\Pohoda\\com1", true},
      {"C:\\Pohoda\\LPT9.log", true},  {"C:\\Pohoda\\aux .txt", true},   {"C:\\Pohoda\\COM\xC2\xB9", true},
      {"C:\\Pohoda\\con:stream", true}, {"\\\\.\\COM1", true},           {"\\\\.\\pipe\\x.pdf", true},
      {"\\\\?\\GLOBALROOT\\Device\\x", true},
      {"C:\\Pohoda\\CONFIG.ini", false}, {"C:\\Pohoda\\COM10", false},  {"C:\\Pohoda\\data.mdb", false},
      {"\\\\?\\C:\\Pohoda\\a.txt", false}, {"C:\\Pohoda\\nul\\x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(namesDevice(c.path), c.want) << c.path;
}

TEST(FinalPath, FollowsLinksAndShortNames) {
  test::TempDir dir;
  std::wstring real = dir / L"real folder";
  ASSERT_TRUE(::CreateDirectoryW(real.c_str(), nullptr));
  test::WriteFileBytes(real + L"\\file.txt", "x");
  std::string got;
  ASSERT_FALSE(finalPath(Narrow(real + L"\\file.txt"), got));
  EXPECT_TRUE(pathEqual(got, Narrow(real + L"\\file.txt"))) << got;
  EXPECT_EQ(got.rfind("\\\\?\\", 0), std::string::npos);

  // A short name resolves to the long one.
  wchar_t shortName[MAX_PATH];
  DWORD n = ::GetShortPathNameW((real + L"\\file.txt").c_str(), shortName, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    ASSERT_FALSE(finalPath(Narrow(shortName), got));
    EXPECT_TRUE(pathEqual(got, Narrow(real + L"\\file.txt"))) << got;
  }

  std::wstring links = test::LinkFixture();
  test::WriteFileBytes(links + L"\\outside\\file.txt", "x");
  ASSERT_FALSE(finalPath(Narrow(links + L"\\program\\escape\\file.txt"), got));
  EXPECT_TRUE(pathEqual(got, Narrow(links + L"\\outside\\file.txt"))) << got;
  EXPECT_FALSE(under(got, {Narrow(links + L"\\program")}));

  EXPECT_TRUE(finalPath(Narrow(dir / L"missing"), got));
}

}  // namespace
}  // namespace korvel::app
