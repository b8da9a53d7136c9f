// A program run by Task Scheduler in a given Windows session, as the user
// of a signed-in session (the user's interactive token): the task is
// registered (or replaced) in the root folder and run at once. Every call
// runs on a thread of its own with a single-threaded COM apartment.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/error.h"

namespace korvel::win32::tasks {

// One program task: its name in the root folder, the user's string SID, and
// the program with its arguments and working folder.
struct ProgramTask {
  std::wstring name;
  std::wstring user;
  std::wstring path;
  std::wstring arguments;
  std::wstring folder;
};

// Runs f on a new thread with COM initialised single-threaded and waits for
// it; COM is uninitialised when its initialisation succeeded.
core::Error WithCOM(const std::function<core::Error()>& f);

// The class of the scheduler service installed under the program identifier
// "Schedule.Service".
core::Error ScheduleServiceClass(CLSID& out);

// Registers task (create or update) with service (a class from
// ScheduleServiceClass) and runs it in session. The task allows parallel
// instances, has no time limit, runs on batteries and is hidden.
core::Error RunProgramTask(const CLSID& service, const ProgramTask& task, std::uint32_t session);

// Deletes the task of that name from the root folder.
core::Error DeleteProgramTask(const CLSID& service, const std::wstring& name);

}  // namespace korvel::win32::tasks
