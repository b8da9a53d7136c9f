// Starting the chosen program's executable for the service; the new process
// joins the held set like a found one.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <tuple>

#include "core/error.h"
#include "win32/base/handle.h"
#include "win32/process/process_record.h"

namespace korvel::win32 {

// "StartProcess": starts exe; the zero record and the error when it fails.
std::tuple<Proc, core::Error> StartProcess(std::string exe);

// What startProcess gives besides the record: the first thread.
struct StartedThread {
  std::uint32_t id = 0;
  UniqueHandle handle;
};
// Starts exe (suspended when asked) with the folder of exe as its current
// folder and holds the new process. The record's Exe is exe unchanged.
core::Error startProcess(const std::string& exe, bool suspended, Proc& out, StartedThread& thread);

// Whether that very process (same id and creation time) still runs.
bool running(const Proc& p);

// Resumes a thread left suspended, only when it belongs to pid; 0 does nothing.
void resumeThread(std::uint32_t tid, std::uint32_t pid);

// The command line of exe alone, quoted so that CommandLineToArgvW reads it
// back unchanged.
std::wstring quoteArg(const std::wstring& arg);

}  // namespace korvel::win32
