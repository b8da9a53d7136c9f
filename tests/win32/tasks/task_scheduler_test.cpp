#include "win32/tasks/task_scheduler.h"

#include <gtest/gtest.h>

#include <string>

#include "core/utf.h"
#include "support/files.h"
#include "support/task_standin.h"
#include "win32/base/handle.h"
#include "win32/process/token_user.h"
#include "win32/tasks/task_interfaces.h"

namespace korvel::win32::tasks {
namespace {

using test::TempDir;

ProgramTask taskFor(const std::wstring& name, const std::wstring& path) {
  ProgramTask t;
  t.name = name;
  t.user = core::Widen(processUserSID(::GetCurrentProcess()));
  t.path = path;
  t.arguments = L"--session-worker --session 7";
  std::size_t slash = path.find_last_of(L'\\');
  t.folder = path.substr(0, slash);
  return t;
}

// The XML of a registered task as the scheduler keeps it, or "" when the
// task is not there.
std::string registeredXml(const CLSID& service, const std::wstring& name) {
  std::string out;
  core::Error err = WithCOM([&]() -> core::Error {
    ComPtr<ITaskService> scheduler;
    HRESULT hr = ::CoCreateInstance(service, nullptr, CLSCTX_INPROC_SERVER, kITaskService, scheduler.put_void());
    if (FAILED(hr)) return core::Error::New("CoCreateInstance");
    VARIANT none;
    ::VariantInit(&none);
    scheduler->Connect(none, none, none, none);
    Bstr slash(L"\\");
    ComPtr<ITaskFolder> root;
    if (FAILED(scheduler->GetFolder(slash.get(), root.put()))) return core::Error::New("GetFolder");
    Bstr task(name.c_str());
    ComPtr<IRegisteredTask> registered;
    if (FAILED(root->GetTask(task.get(), registered.put())) || !registered) return {};
    Bstr xml;
    if (FAILED(registered->get_Xml(xml.put()))) return core::Error::New("get_Xml");
    out = core::Narrow(std::wstring(xml.get(), xml.size()));
    return {};
  });
  EXPECT_FALSE(err) << err.Message();
  return out;
}

// The declarations against Windows' own scheduler (Wine's here): every
// value put through them reads back through them, so their methods sit in
// the system's places.
TEST(TaskSchedulerTest, TheDeclarationsMatchTheSystemScheduler) {
  core::Error err = WithCOM([]() -> core::Error {
    ComPtr<ITaskService> scheduler;
    HRESULT hr = ::CoCreateInstance(kTaskSchedulerClass, nullptr, CLSCTX_INPROC_SERVER, kITaskService,
                                    scheduler.put_void());
    EXPECT_EQ(hr, S_OK);
    if (FAILED(hr)) return {};
    VARIANT none;
    ::VariantInit(&none);
    EXPECT_EQ(scheduler->Connect(none, none, none, none), S_OK);
    ComPtr<ITaskDefinition> definition;
    EXPECT_EQ(scheduler->NewTask(0, definition.put()), S_OK);
    if (!definition) return {};

    ComPtr<ITaskSettings> settings;
    EXPECT_EQ(definition->get_Settings(settings.put()), S_OK);
    if (!settings) return {};
    Bstr limit(L"PT0S"), limitBack;
    LONG instances = -1;
    VARIANT_BOOL stop = -2, disallow = -2, hidden = -2;
    EXPECT_EQ(settings->put_ExecutionTimeLimit(limit.get()), S_OK);
    EXPECT_EQ(settings->put_MultipleInstances(kInstancesParallel), S_OK);
    EXPECT_EQ(settings->put_StopIfGoingOnBatteries(VARIANT_FALSE), S_OK);
    EXPECT_EQ(settings->put_DisallowStartIfOnBatteries(VARIANT_FALSE), S_OK);
    EXPECT_EQ(settings->put_Hidden(VARIANT_TRUE), S_OK);
    settings->get_ExecutionTimeLimit(limitBack.put());
    settings->get_MultipleInstances(&instances);
    settings->get_StopIfGoingOnBatteries(&stop);
    settings->get_DisallowStartIfOnBatteries(&disallow);
    settings->get_Hidden(&hidden);
    EXPECT_EQ(std::wstring(limitBack.get() ? limitBack.get() : L""), L"PT0S");
    EXPECT_EQ(instances, kInstancesParallel);
    EXPECT_EQ(stop, VARIANT_FALSE);
    EXPECT_EQ(disallow, VARIANT_FALSE);
    EXPECT_EQ(hidden, VARIANT_TRUE);

    // Wine's principal takes a user but keeps nothing to read back.
    ComPtr<IPrincipal> principal;
    EXPECT_EQ(definition->get_Principal(principal.put()), S_OK);
    if (!principal) return {};
    Bstr user(L"S-1-5-21-1-2-3-1001");
    EXPECT_EQ(principal->put_UserId(user.get()), S_OK);

    ComPtr<IActionCollection> actions;
    EXPECT_EQ(definition->get_Actions(actions.put()), S_OK);
    if (!actions) return {};
    ComPtr<IAction> action;
    EXPECT_EQ(actions->Create(kActionExec, action.put()), S_OK);
    ComPtr<IExecAction> exec;
    EXPECT_EQ(action.As(kIExecAction, exec), S_OK);
    if (!exec) return {};
    LONG type = -1;
    action->get_Type(&type);
    EXPECT_EQ(type, kActionExec);
    Bstr path(L"C:\\Program Files\\Korvel\\korvel.exe"), arguments(L"--session-worker --session 7"),
        folder(L"C:\\Program Files\\Korvel");
    EXPECT_EQ(exec->put_Path(path.get()), S_OK);
    EXPECT_EQ(exec->put_Arguments(arguments.get()), S_OK);
    EXPECT_EQ(exec->put_WorkingDirectory(folder.get()), S_OK);
    Bstr pathBack, argumentsBack, folderBack;
    exec->get_Path(pathBack.put());
    exec->get_Arguments(argumentsBack.put());
    exec->get_WorkingDirectory(folderBack.put());
    EXPECT_EQ(std::wstring(pathBack.get() ? pathBack.get() : L""), L"C:\\Program Files\\Korvel\\korvel.exe");
    EXPECT_EQ(std::wstring(argumentsBack.get() ? argumentsBack.get() : L""), L"--session-worker --session 7");
    EXPECT_EQ(std::wstring(folderBack.get() ? folderBack.get() : L""), L"C:\\Program Files\\Korvel");
    return {};
  });
  EXPECT_FALSE(err) << err.Message();
}

// Windows' own scheduler keeps the task under its name in the root folder,
// with the settings it writes out, and has it no more after the deletion.
// Wine never runs a task, so the run may fail after the registration.
TEST(TaskSchedulerTest, TheSystemSchedulerKeepsTheTaskUntilItIsDeleted) {
  std::wstring name = L"Korvel scheduler test " + std::to_wstring(::GetCurrentProcessId());
  ProgramTask t = taskFor(name, L"C:\\Program Files\\Korvel\\korvel.exe");
  core::Error err = RunProgramTask(kTaskSchedulerClass, t, 7);
  if (err) {
    EXPECT_EQ(err.Message().rfind("run: ", 0), 0u) << err.Message();
  }

  std::string xml = registeredXml(kTaskSchedulerClass, name);
  ASSERT_FALSE(xml.empty());
  for (const char* want : {"<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>",
                           "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>",
                           "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>", "<Hidden>true</Hidden>"})
    EXPECT_NE(xml.find(want), std::string::npos) << want << "\nin\n" << xml;

  EXPECT_FALSE(DeleteProgramTask(kTaskSchedulerClass, name));
  EXPECT_EQ(registeredXml(kTaskSchedulerClass, name), "");
  EXPECT_TRUE(DeleteProgramTask(kTaskSchedulerClass, name)) << "a second deletion finds no task";
}

// Through the stand-in registered as "Schedule.Service": the run starts the
// program, in a folder whose name has a space, with exactly the arguments
// given, in its working folder.
TEST(TaskSchedulerTest, RunStartsTheProgramWithItsArgumentsInItsFolder) {
  test::RegisterTaskStandin();
  CLSID service;
  ASSERT_FALSE(ScheduleServiceClass(service));
  ASSERT_FALSE(IsEqualCLSID(service, kTaskSchedulerClass)) << "the stand-in is not registered";

  TempDir dir;
  std::wstring folder = dir / L"with space";
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  std::wstring exe = folder + L"\\task_started.exe";
  ASSERT_TRUE(::CopyFileW(test::StandinPath(L"task_started.exe").c_str(), exe.c_str(), FALSE));
  test::TaskRecord record(dir);

  core::Error err = RunProgramTask(service, taskFor(L"Korvel run test", exe), 7);
  ASSERT_FALSE(err) << err.Message();

  EXPECT_EQ(record.Last("folder"), "\\");
  EXPECT_EQ(record.Last("run.session"), "7");
  std::string pid = record.Last("run.pid");
  ASSERT_NE(pid, "<none>") << record.Last("run.error");
  auto started = record.Started(static_cast<unsigned>(std::stoul(pid)));
  std::vector<std::pair<std::string, std::string>> want = {
      {"arg", core::Narrow(exe)}, {"arg", "--session-worker"}, {"arg", "--session"}, {"arg", "7"},
      {"folder", core::Narrow(folder)}};
  EXPECT_EQ(started, want);
}

// A failure of the service is an error with the call that failed.
TEST(TaskSchedulerTest, AClassThatIsNoSchedulerIsAnError) {
  const CLSID nothing = {0x4B6F7276, 0x656C, 0x0000, {0, 0, 0, 0, 0, 0, 0, 1}};
  core::Error err = RunProgramTask(nothing, ProgramTask{}, 1);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("CoCreateInstance: ", 0), 0u) << err.Message();
}

}  // namespace
}  // namespace korvel::win32::tasks
