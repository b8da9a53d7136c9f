// The report of an unrecovered fault: a hardware exception or an escaped C++
// exception is written to the log file with the addresses of the stack as
// module and offset, then the process ends.
#pragma once

#include <memory>


namespace korvel::app {

// Installs the handlers (once per process). Until a log file is set the
// report goes to standard error.
void InstallCrashReport();
class LogFile;
void SetCrashReportFile(std::shared_ptr<LogFile> file);

}  // namespace korvel::app
