// The main of every test program: GoogleTest, with the crash report on so a
// fault in a test shows where it happened.
#include <gtest/gtest.h>

#include "app/entry/crash_report.h"
#include "win32/base/codepage.h"

int main(int argc, char** argv) {
  korvel::app::InstallCrashReport();
  korvel::win32::InstallCodePages();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
