// The two things the assistant's own desktop needs Windows' help for outside
// the app's process: turning child sessions on (as administrator) and
// starting the worker copy of this program inside the child session, which
// a Task Scheduler task of the user does with the user's interactive token.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace korvel::app {

// Runs this executable with args as administrator and waits for it (at
// most two minutes).
core::Error elevate(const std::string& args);

// The string SID of the user of this process's token.
core::Error userSID(std::string& out);

// The worker task's name for a user: "Korvel side desktop " and the SID;
// without a SID, the user name with each of \ / : * ? " < > | as "_".
std::string workerTaskName(const std::string& sid, const std::string& userName);
// The worker task's name for this user (USERNAME when the SID cannot be read).
std::string workerTask();

// Registers (or replaces) the worker task and runs this executable as the
// worker in session.
core::Error startWorker(std::uint32_t session);
// The same for the executable exe (what startWorker runs).
core::Error startWorkerProgram(const std::wstring& exe, std::uint32_t session);

// Deletes the worker task; a failure is ignored.
void deleteWorkerTask();

}  // namespace korvel::app
