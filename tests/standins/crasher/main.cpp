// Opens a log as the app does, then faults, so a test can read the crash
// report. "fault" dereferences a null pointer; "throw" lets a C++ exception
// escape.
#include <windows.h>

#include <stdexcept>
#include <string>

#include "app/entry/crash_report.h"
#include "app/entry/log_file.h"
#include "core/log.h"
#include "core/utf.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  korvel::app::InstallCrashReport();
  korvel::app::OpenLog(korvel::core::Widen(argv[1]));
  korvel::core::Log("crasher: about to fail");
  std::string how = argv[2];
  if (how == "throw") throw std::runtime_error("escaped on purpose");
  volatile int* p = nullptr;
  *p = 1;
  return 0;
}
