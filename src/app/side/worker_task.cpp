/*
 * Runs this executable in other ways: elevated, or as the worker in a given session through a Task
 * Scheduler task. startWorker finds the program's own path and hands it to startWorkerProgram,
 * which reads the SID and the scheduler's class before it fills in the task, so a failure in
 * either registers nothing. Starting and deleting both take the name from workerTaskName, so they
 * reach the same task as long as the SID can be read.
 */
#include "app/side/worker_task.h"

#include <windows.h>

#include "core/format.h"
#include "core/utf.h"
#include "win32/base/environment.h"
#include "win32/process/elevate.h"
#include "win32/process/own_executable.h"
#include "win32/process/token_user.h"
#include "win32/tasks/task_scheduler.h"

namespace korvel::app {

namespace {

constexpr char kWorkerTaskPrefix[] = "Korvel side desktop ";

// The folder part of an executable's path.
std::wstring folderOf(const std::wstring& exe) {
  std::size_t slash = exe.find_last_of(L"\\/");
  // C:\Apps\korvel.exe gives C:\Apps; a bare file name gives an empty folder.
  return slash == std::wstring::npos ? std::wstring() : exe.substr(0, slash);
}

}  // namespace

core::Error elevate(const std::string& args) {
  std::wstring exe;
  if (core::Error err = win32::OwnExecutable(exe)) return err;
  return win32::RunElevated(exe, core::Widen(args));
}

core::Error userSID(std::string& out) {
  out = win32::processUserSID(::GetCurrentProcess());
  if (out.empty()) return core::Error::New("the user's SID cannot be read from this process's token");
  return {};
}

std::string workerTaskName(const std::string& sid, const std::string& userName) {
  if (!sid.empty()) return kWorkerTaskPrefix + sid;
  std::string name = userName;
  for (char& c : name)
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '_';
  return kWorkerTaskPrefix + name;
}

std::string workerTask() {
  std::string sid;
  // The error is dropped on purpose of the fallback: a failed read leaves sid empty, which makes
  // workerTaskName use the user name.
  userSID(sid);
  return workerTaskName(sid, win32::Getenv("USERNAME"));
}

core::Error startWorkerProgram(const std::wstring& exe, std::uint32_t session) {
  std::string sid;
  // No fallback to the user name here, because the SID also becomes the task's user below.
  if (core::Error err = userSID(sid)) return err;
  CLSID service;
  if (core::Error err = win32::tasks::ScheduleServiceClass(service)) return err;
  win32::tasks::ProgramTask task;
  task.name = core::Widen(workerTaskName(sid, ""));
  task.user = core::Widen(sid);
  task.path = exe;
  task.arguments = core::Widen(core::Format("--session-worker --session %d", session));
  task.folder = folderOf(exe);
  return win32::tasks::RunProgramTask(service, task, session);
}

core::Error startWorker(std::uint32_t session) {
  std::wstring exe;
  if (core::Error err = win32::OwnExecutable(exe)) return err;
  return startWorkerProgram(exe, session);
}

void deleteWorkerTask() {
  CLSID service;
  if (win32::tasks::ScheduleServiceClass(service)) return;
  win32::tasks::DeleteProgramTask(service, core::Widen(workerTask()));
}

}  // namespace korvel::app
