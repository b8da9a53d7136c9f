// korvel.exe as a program: the version run.
#include <gtest/gtest.h>

#include <windows.h>

#include "korvel/build_settings.h"
#include "support/files.h"
#include "support/process.h"

using namespace korvel;

TEST(Korvel, VersionPrintsOneLineAndMakesNoFolder) {
  test::TempDir appData;
  auto run = test::RunProgram(test::StandinPath(L"korvel.exe"), {L"--version"},
                                 {{L"LOCALAPPDATA", appData.path()}});
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_EQ(run.out, std::string(build::kVersion) + " " + build::kBuild + "\n");
  EXPECT_FALSE(test::FileExists(appData / L"Trindle"));
}

TEST(Korvel, BadOptionExitsTwoWithUsage) {
  test::TempDir appData;
  auto run = test::RunProgram(test::StandinPath(L"korvel.exe"), {L"--no-such-option"},
                                 {{L"LOCALAPPDATA", appData.path()}});
  EXPECT_EQ(run.exitCode, 2u);
  EXPECT_NE(run.err.find("flag provided but not defined: -no-such-option"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Usage of "), std::string::npos);
}

// The process is DPI aware from its start: the application manifest says so,
// before any window or operation exists.
TEST(Korvel, TheManifestDeclaresDpiAwareness) {
  HMODULE exe = ::LoadLibraryExW(test::StandinPath(L"korvel.exe").c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_TRUE(exe);
  HRSRC res = ::FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_TRUE(res) << "no application manifest";
  HGLOBAL data = ::LoadResource(exe, res);
  ASSERT_TRUE(data);
  std::string manifest(static_cast<const char*>(::LockResource(data)), ::SizeofResource(exe, res));
  ::FreeLibrary(exe);
  std::string setting = "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>";
  EXPECT_NE(manifest.find(setting), std::string::npos) << manifest;
}
