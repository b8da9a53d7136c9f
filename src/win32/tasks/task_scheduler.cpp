#include "win32/tasks/task_scheduler.h"

#include <thread>

#include "core/format.h"
#include "win32/base/error.h"
#include "win32/base/handle.h"
#include "win32/tasks/task_interfaces.h"

namespace korvel::win32::tasks {

namespace {

// An empty optional argument of the scheduler's methods.
VARIANT none() {
  VARIANT v;
  ::VariantInit(&v);
  return v;
}

// Connects to service and opens its root folder.
core::Error openRoot(const CLSID& service, ComPtr<ITaskService>& scheduler, ComPtr<ITaskFolder>& root) {
  HRESULT hr = ::CoCreateInstance(service, nullptr, CLSCTX_INPROC_SERVER, kITaskService, scheduler.put_void());
  if (FAILED(hr)) return HResultError("CoCreateInstance", hr);
  if (!scheduler) return core::Error::New("CoCreateInstance: no object");
  hr = scheduler->Connect(none(), none(), none(), none());
  if (FAILED(hr)) return HResultError("Connect", hr);
  Bstr slash(L"\\");
  hr = scheduler->GetFolder(slash.get(), root.put());
  if (FAILED(hr)) return HResultError("GetFolder", hr);
  if (!root) return core::Error::New("GetFolder: no object");
  return {};
}

core::Error put(const char* name, HRESULT hr) {
  if (SUCCEEDED(hr)) return {};
  return HResultError(name, hr);
}

core::Error settle(ITaskDefinition* definition) {
  ComPtr<ITaskSettings> settings;
  HRESULT hr = definition->get_Settings(settings.put());
  if (FAILED(hr)) return HResultError("Settings", hr);
  if (!settings) return core::Error::New("Settings: no object");
  Bstr noLimit(L"PT0S");
  if (core::Error err = put("ExecutionTimeLimit", settings->put_ExecutionTimeLimit(noLimit.get()))) return err;
  if (core::Error err = put("DisallowStartIfOnBatteries", settings->put_DisallowStartIfOnBatteries(VARIANT_FALSE)))
    return err;
  if (core::Error err = put("StopIfGoingOnBatteries", settings->put_StopIfGoingOnBatteries(VARIANT_FALSE))) return err;
  if (core::Error err = put("MultipleInstances", settings->put_MultipleInstances(kInstancesParallel))) return err;
  return put("Hidden", settings->put_Hidden(VARIANT_TRUE));
}

core::Error runTask(const CLSID& service, const ProgramTask& task, std::uint32_t session) {
  ComPtr<ITaskService> scheduler;
  ComPtr<ITaskFolder> root;
  if (core::Error err = openRoot(service, scheduler, root)) return err;

  ComPtr<ITaskDefinition> definition;
  HRESULT hr = scheduler->NewTask(0, definition.put());
  if (FAILED(hr)) return HResultError("NewTask", hr);
  if (!definition) return core::Error::New("NewTask: no object");

  ComPtr<IPrincipal> principal;
  hr = definition->get_Principal(principal.put());
  if (FAILED(hr)) return HResultError("Principal", hr);
  if (!principal) return core::Error::New("Principal: no object");
  // Wine's scheduler does not take the logon type here; the registration
  // names it again.
  principal->put_LogonType(kLogonInteractiveToken);
  Bstr user(task.user.c_str());
  hr = principal->put_UserId(user.get());
  if (FAILED(hr)) return HResultError("UserId", hr);

  if (core::Error err = settle(definition.get())) return err;

  ComPtr<IActionCollection> actions;
  hr = definition->get_Actions(actions.put());
  if (FAILED(hr)) return HResultError("Actions", hr);
  if (!actions) return core::Error::New("Actions: no object");
  ComPtr<IAction> action;
  hr = actions->Create(kActionExec, action.put());
  if (FAILED(hr)) return HResultError("Actions.Create", hr);
  if (!action) return core::Error::New("Actions.Create: no object");
  ComPtr<IExecAction> exec;
  hr = action.As(kIExecAction, exec);
  if (FAILED(hr) || !exec) return HResultError("Actions.Create", FAILED(hr) ? hr : E_NOINTERFACE);
  Bstr path(task.path.c_str()), arguments(task.arguments.c_str()), folder(task.folder.c_str());
  exec->put_Path(path.get());
  exec->put_Arguments(arguments.get());
  exec->put_WorkingDirectory(folder.get());

  Bstr name(task.name.c_str());
  ComPtr<IRegisteredTask> registered;
  hr = root->RegisterTaskDefinition(name.get(), definition.get(), kCreateOrUpdate, none(), none(),
                                    kLogonInteractiveToken, none(), registered.put());
  if (FAILED(hr)) return core::Errorf("register: %w", HResultError("RegisterTaskDefinition", hr));
  if (!registered) return core::Error::New("register: no object");

  ComPtr<IDispatch> running;
  Bstr noUser(L"");
  hr = registered->RunEx(none(), kRunUseSessionId, static_cast<LONG>(session), noUser.get(), running.put());
  if (FAILED(hr)) return core::Errorf("run: %w", HResultError("RunEx", hr));
  if (!running) return core::Error::New("run: no object");
  return {};
}

}  // namespace

core::Error WithCOM(const std::function<core::Error()>& f) {
  core::Error out;
  std::thread thread([&] {
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) {
      out = HResultError("CoInitializeEx", hr);
      return;
    }
    out = f();
    ::CoUninitialize();
  });
  thread.join();
  return out;
}

core::Error ScheduleServiceClass(CLSID& out) {
  HRESULT hr = ::CLSIDFromProgID(kTaskSchedulerProgId, &out);
  if (FAILED(hr)) return HResultError("CLSIDFromProgID", hr);
  return {};
}

core::Error RunProgramTask(const CLSID& service, const ProgramTask& task, std::uint32_t session) {
  return WithCOM([&] { return runTask(service, task, session); });
}

core::Error DeleteProgramTask(const CLSID& service, const std::wstring& name) {
  return WithCOM([&]() -> core::Error {
    ComPtr<ITaskService> scheduler;
    ComPtr<ITaskFolder> root;
    if (core::Error err = openRoot(service, scheduler, root)) return err;
    Bstr task(name.c_str());
    HRESULT hr = root->DeleteTask(task.get(), 0);
    if (FAILED(hr)) return HResultError("DeleteTask", hr);
    return {};
  });
}

}  // namespace korvel::win32::tasks
