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
