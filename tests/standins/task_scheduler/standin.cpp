// The stand-in scheduler: the service, its root folder, task definitions
// with their principal, settings and program actions, and registered tasks,
// behind the scheduler's typed interfaces as win32/tasks declares them.
// Only the root folder "\" exists. Every value of a definition starts at
// the scheduler's documented default, so a value the caller does not set
// shows in the record as that default.
//
// With KORVEL_TASK_RECORD naming a file, it appends there one "key=value"
// line for each thing it was given: "connect=", "folder=" (each folder
// asked for), at registration "register.name", "register.flags",
// "register.user", "register.password", "register.logon", "register.sddl",
// "principal.user", "principal.logon", "principal.runlevel",
// "principal.group", "settings.<property>", "action.type", "action.path",
// "action.arguments", "action.folder" for each action; at a run "run.name",
// "run.flags", "run.session", "run.user", "run.parameters" and "run.pid"
// (or "run.error"); at a deletion "delete.name" and "delete.flags".
//
// "Run" starts the task's first program action with the command line
// `"path" arguments` in its working folder, as a second process, and does
// not wait for it. With a session world (KORVEL_SESSION_WORLD, see
// tests/standins/session_world) the program starts in the session the run
// names (TASK_RUN_USE_SESSION_ID, else the caller's): it is started
// suspended, entered in the world's process map with that session and then
// let go; a session the world does not list fails the run.
#include <windows.h>
#include <oleauto.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "standins/session_world/world.h"
#include "win32/tasks/task_interfaces.h"

namespace {

using namespace korvel::win32::tasks;

// {4B6F7276-656C-5461-736B-5374616E6449}
const CLSID kStandinClass = {0x4B6F7276, 0x656C, 0x5461, {0x73, 0x6B, 0x53, 0x74, 0x61, 0x6E, 0x64, 0x49}};

std::string utf8(const std::wstring& w) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring text(BSTR b) { return b ? std::wstring(b, ::SysStringLen(b)) : std::wstring(); }

std::wstring variantText(const VARIANT& v) {
  if (v.vt == VT_EMPTY || (v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND)) return L"";
  if (v.vt == VT_BSTR) return text(v.bstrVal);
  return L"(vt " + std::to_wstring(v.vt) + L")";
}

std::mutex g_recordMu;

void record(const std::string& key, const std::wstring& value) {
  wchar_t path[4096];
  DWORD n = ::GetEnvironmentVariableW(L"KORVEL_TASK_RECORD", path, 4096);
  if (n == 0 || n >= 4096) return;
  std::lock_guard lock(g_recordMu);
  HANDLE h = ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  std::string line = key + "=" + utf8(value) + "\n";
  DWORD wrote = 0;
  ::WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
  ::CloseHandle(h);
}
void record(const std::string& key, long long value) { record(key, std::to_wstring(value)); }

HRESULT putText(BSTR* out, const std::wstring& v) {
  if (!out) return E_POINTER;
  *out = ::SysAllocStringLen(v.data(), static_cast<UINT>(v.size()));
  return S_OK;
}
template <class T>
HRESULT putValue(T* out, T v) {
  if (!out) return E_POINTER;
  *out = v;
  return S_OK;
}

// IUnknown with a count, and IDispatch that answers nothing by name (as
// Wine's scheduler does not).
template <class I>
class Object : public I {
 public:
  Object(const IID& iid) : iid_(iid) {}
  virtual ~Object() = default;
  HRESULT __stdcall QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, iid_) || extra(iid)) {
      *out = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG __stdcall AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }
  ULONG __stdcall Release() override {
    LONG n = ::InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  HRESULT __stdcall GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT __stdcall GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT __stdcall GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT __stdcall Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

 protected:
  virtual bool extra(REFIID) { return false; }

 private:
  IID iid_;
  LONG refs_ = 1;
};

#define NOT_HERE(...) \
  override { return E_NOTIMPL; }

class Principal : public Object<IPrincipal> {
 public:
  Principal() : Object(kIPrincipal) {}
  std::wstring user, group;
  LONG logon = 0;  // TASK_LOGON_NONE
  LONG runLevel = kRunLevelLeastPrivilege;

  HRESULT __stdcall get_Id(BSTR*) NOT_HERE();
  HRESULT __stdcall put_Id(BSTR) NOT_HERE();
  HRESULT __stdcall get_DisplayName(BSTR*) NOT_HERE();
  HRESULT __stdcall put_DisplayName(BSTR) NOT_HERE();
  HRESULT __stdcall get_UserId(BSTR* v) override { return putText(v, user); }
  HRESULT __stdcall put_UserId(BSTR v) override {
    user = text(v);
    return S_OK;
  }
  HRESULT __stdcall get_LogonType(LONG* v) override { return putValue(v, logon); }
  HRESULT __stdcall put_LogonType(LONG v) override {
    logon = v;
    return S_OK;
  }
  HRESULT __stdcall get_GroupId(BSTR* v) override { return putText(v, group); }
  HRESULT __stdcall put_GroupId(BSTR v) override {
    group = text(v);
    return S_OK;
  }
  HRESULT __stdcall get_RunLevel(LONG* v) override { return putValue(v, runLevel); }
  HRESULT __stdcall put_RunLevel(LONG v) override {
    runLevel = v;
    return S_OK;
  }
};

// The settings this stand-in keeps, with their defaults; the rest answer
// "not implemented".
class Settings : public Object<ITaskSettings> {
 public:
  Settings() : Object(kITaskSettings) {}
  LONG instances = 2;  // TASK_INSTANCES_IGNORE_NEW
  VARIANT_BOOL stopOnBatteries = VARIANT_TRUE, disallowOnBatteries = VARIANT_TRUE, hidden = VARIANT_FALSE;
  std::wstring limit = L"PT72H";

  HRESULT __stdcall get_AllowDemandStart(VARIANT_BOOL*) NOT_HERE();
  HRESULT __stdcall put_AllowDemandStart(VARIANT_BOOL) NOT_HERE();
  HRESULT __stdcall get_RestartInterval(BSTR*) NOT_HERE();
  HRESULT __stdcall put_RestartInterval(BSTR) NOT_HERE();
  HRESULT __stdcall get_RestartCount(int*) NOT_HERE();
  HRESULT __stdcall put_RestartCount(int) NOT_HERE();
  HRESULT __stdcall get_MultipleInstances(LONG* v) override { return putValue(v, instances); }
  HRESULT __stdcall put_MultipleInstances(LONG v) override {
    instances = v;
    return S_OK;
  }
  HRESULT __stdcall get_StopIfGoingOnBatteries(VARIANT_BOOL* v) override { return putValue(v, stopOnBatteries); }
  HRESULT __stdcall put_StopIfGoingOnBatteries(VARIANT_BOOL v) override {
    stopOnBatteries = v;
    return S_OK;
  }
  HRESULT __stdcall get_DisallowStartIfOnBatteries(VARIANT_BOOL* v) override {
    return putValue(v, disallowOnBatteries);
  }
  HRESULT __stdcall put_DisallowStartIfOnBatteries(VARIANT_BOOL v) override {
    disallowOnBatteries = v;
    return S_OK;
  }
  HRESULT __stdcall get_AllowHardTerminate(VARIANT_BOOL*) NOT_HERE();
  HRESULT __stdcall put_AllowHardTerminate(VARIANT_BOOL) NOT_HERE();
  HRESULT __stdcall get_StartWhenAvailable(VARIANT_BOOL*) NOT_HERE();
  HRESULT __stdcall put_StartWhenAvailable(VARIANT_BOOL) NOT_HERE();
  HRESULT __stdcall get_XmlText(BSTR*) NOT_HERE();
  HRESULT __stdcall put_XmlText(BSTR) NOT_HERE();
  HRESULT __stdcall get_RunOnlyIfNetworkAvailable(VARIANT_BOOL*) NOT_HERE();
  HRESULT __stdcall put_RunOnlyIfNetworkAvailable(VARIANT_BOOL) NOT_HERE();
  HRESULT __stdcall get_ExecutionTimeLimit(BSTR* v) override { return putText(v, limit); }
  HRESULT __stdcall put_ExecutionTimeLimit(BSTR v) override {
    limit = text(v);
    return S_OK;
  }
  HRESULT __stdcall get_Enabled(VARIANT_BOOL*) NOT_HERE();
  HRESULT __stdcall put_Enabled(VARIANT_BOOL) NOT_HERE();
  HRESULT __stdcall get_DeleteExpiredTaskAfter(BSTR*) NOT_HERE();
  HRESULT __stdcall put_DeleteExpiredTaskAfter(BSTR) NOT_HERE();
  HRESULT __stdcall get_Priority(int*) NOT_HERE();
  HRESULT __stdcall put_Priority(int) NOT_HERE();
  HRESULT __stdcall get_Compatibility(LONG*) NOT_HERE();
  HRESULT __stdcall put_Compatibility(LONG) NOT_HERE();
  HRESULT __stdcall get_Hidden(VARIANT_BOOL* v) override { return putValue(v, hidden); }
  HRESULT __stdcall put_Hidden(VARIANT_BOOL v) override {
    hidden = v;
    return S_OK;
  }
};

class ExecAction : public Object<IExecAction> {
 public:
  ExecAction() : Object(kIExecAction) {}
  std::wstring path, arguments, folder;

  HRESULT __stdcall get_Id(BSTR*) NOT_HERE();
  HRESULT __stdcall put_Id(BSTR) NOT_HERE();
  HRESULT __stdcall get_Type(LONG* v) override { return putValue(v, kActionExec); }
  HRESULT __stdcall get_Path(BSTR* v) override { return putText(v, path); }
  HRESULT __stdcall put_Path(BSTR v) override {
    path = text(v);
    return S_OK;
  }
  HRESULT __stdcall get_Arguments(BSTR* v) override { return putText(v, arguments); }
  HRESULT __stdcall put_Arguments(BSTR v) override {
    arguments = text(v);
    return S_OK;
  }
  HRESULT __stdcall get_WorkingDirectory(BSTR* v) override { return putText(v, folder); }
  HRESULT __stdcall put_WorkingDirectory(BSTR v) override {
    folder = text(v);
    return S_OK;
  }

 protected:
  bool extra(REFIID iid) override { return IsEqualIID(iid, kIAction); }
};

class Actions : public Object<IActionCollection> {
 public:
  Actions() : Object(kIActionCollection) {}
  ~Actions() override {
    for (ExecAction* a : items) a->Release();
  }
  std::vector<ExecAction*> items;

  HRESULT __stdcall get_Count(LONG* v) override { return putValue(v, static_cast<LONG>(items.size())); }
  HRESULT __stdcall get_Item(LONG, IAction**) NOT_HERE();
  HRESULT __stdcall get__NewEnum(IUnknown**) NOT_HERE();
  HRESULT __stdcall get_XmlText(BSTR*) NOT_HERE();
  HRESULT __stdcall put_XmlText(BSTR) NOT_HERE();
  HRESULT __stdcall Create(LONG type, IAction** out) override {
    if (!out) return E_POINTER;
    // Only program actions are played here.
    if (type != kActionExec) return E_INVALIDARG;
    auto* a = new ExecAction();
    items.push_back(a);
    a->AddRef();
    *out = a;
    return S_OK;
  }
};

class Definition : public Object<ITaskDefinition> {
 public:
  Definition() : Object(kITaskDefinition) {}
  ~Definition() override {
    principal->Release();
    settings->Release();
    actions->Release();
  }
  Principal* principal = new Principal();
  Settings* settings = new Settings();
  Actions* actions = new Actions();

  HRESULT __stdcall get_RegistrationInfo(IDispatch**) NOT_HERE();
  HRESULT __stdcall put_RegistrationInfo(IDispatch*) NOT_HERE();
  HRESULT __stdcall get_Triggers(IDispatch**) NOT_HERE();
  HRESULT __stdcall put_Triggers(IDispatch*) NOT_HERE();
  HRESULT __stdcall get_Settings(ITaskSettings** out) override { return give(settings, out); }
  HRESULT __stdcall put_Settings(ITaskSettings*) NOT_HERE();
  HRESULT __stdcall get_Data(BSTR*) NOT_HERE();
  HRESULT __stdcall put_Data(BSTR) NOT_HERE();
  HRESULT __stdcall get_Principal(IPrincipal** out) override { return give(principal, out); }
  HRESULT __stdcall put_Principal(IPrincipal*) NOT_HERE();
  HRESULT __stdcall get_Actions(IActionCollection** out) override { return give(actions, out); }

 private:
  template <class T, class I>
  static HRESULT give(T* object, I** out) {
    if (!out) return E_POINTER;
    object->AddRef();
    *out = object;
    return S_OK;
  }
};

// What a registration kept of its definition.
struct Registered {
  std::wstring path, arguments, folder;
};

std::mutex g_tasksMu;
std::map<std::wstring, Registered> g_tasks;

class Running : public Object<IDispatch> {
 public:
  Running() : Object(IID_IDispatch) {}
};

constexpr LONG kRunUseSessionId = 4;  // TASK_RUN_USE_SESSION_ID
constexpr DWORD kNoSuchSession = 7022;  // ERROR_CTX_WINSTATION_NOT_FOUND

HRESULT failRun(DWORD err) {
  record("run.error", static_cast<long long>(err));
  return HRESULT_FROM_WIN32(err);
}

class RegisteredTask : public Object<IRegisteredTask> {
 public:
  RegisteredTask(std::wstring name) : Object(kIRegisteredTask), name_(std::move(name)) {}

  HRESULT __stdcall get_Name(BSTR* v) override { return putText(v, name_); }
  HRESULT __stdcall get_Path(BSTR* v) override { return putText(v, L"\\" + name_); }
  HRESULT __stdcall get_State(LONG*) NOT_HERE();
  HRESULT __stdcall get_Enabled(VARIANT_BOOL*) NOT_HERE();
  HRESULT __stdcall put_Enabled(VARIANT_BOOL) NOT_HERE();
  HRESULT __stdcall Run(VARIANT, IDispatch**) NOT_HERE();
  HRESULT __stdcall RunEx(VARIANT parameters, LONG flags, LONG session, BSTR user, IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    record("run.name", name_);
    record("run.flags", flags);
    record("run.session", session);
    record("run.user", text(user));
    record("run.parameters", variantText(parameters));
    Registered task;
    {
      std::lock_guard lock(g_tasksMu);
      auto it = g_tasks.find(name_);
      if (it == g_tasks.end()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      task = it->second;
    }
    std::wstring world = korvel::sessionworld::WorldPath();
    DWORD target = static_cast<DWORD>(session);
    if (!world.empty()) {
      korvel::sessionworld::World w;
      if (korvel::sessionworld::LoadWorld(world, w)) return failRun(ERROR_FILE_CORRUPT);
      if (!(flags & kRunUseSessionId)) target = w.sessionOf(::GetCurrentProcessId());
      if (!w.find(target)) return failRun(kNoSuchSession);
    }
    std::wstring line = L"\"" + task.path + L"\"";
    if (!task.arguments.empty()) line += L" " + task.arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(task.path.c_str(), line.data(), nullptr, nullptr, FALSE, world.empty() ? 0 : CREATE_SUSPENDED,
                          nullptr, task.folder.empty() ? nullptr : task.folder.c_str(), &si, &pi))
      return failRun(::GetLastError());
    if (!world.empty()) {
      korvel::core::Error e = korvel::sessionworld::UpdateWorld(world, [&](korvel::sessionworld::World& w) {
        w.place(pi.dwProcessId, target);
        return true;
      });
      if (e) {
        ::TerminateProcess(pi.hProcess, 1);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
        return failRun(ERROR_FILE_CORRUPT);
      }
      ::ResumeThread(pi.hThread);
    }
    record("run.pid", static_cast<long long>(pi.dwProcessId));
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    *out = new Running();
    return S_OK;
  }
  HRESULT __stdcall GetInstances(LONG, IDispatch**) NOT_HERE();
  HRESULT __stdcall get_LastRunTime(DATE*) NOT_HERE();
  HRESULT __stdcall get_LastTaskResult(LONG*) NOT_HERE();
  HRESULT __stdcall get_NumberOfMissedRuns(LONG*) NOT_HERE();
  HRESULT __stdcall get_NextRunTime(DATE*) NOT_HERE();
  HRESULT __stdcall get_Definition(ITaskDefinition**) NOT_HERE();
  HRESULT __stdcall get_Xml(BSTR*) NOT_HERE();

 private:
  std::wstring name_;
};

void recordDefinition(Definition* d) {
  record("principal.user", d->principal->user);
  record("principal.logon", d->principal->logon);
  record("principal.runlevel", d->principal->runLevel);
  record("principal.group", d->principal->group);
  Settings* s = d->settings;
  record("settings.ExecutionTimeLimit", s->limit);
  record("settings.DisallowStartIfOnBatteries", s->disallowOnBatteries ? 1 : 0);
  record("settings.StopIfGoingOnBatteries", s->stopOnBatteries ? 1 : 0);
  record("settings.MultipleInstances", s->instances);
  record("settings.Hidden", s->hidden ? 1 : 0);
  for (ExecAction* a : d->actions->items) {
    record("action.type", kActionExec);
    record("action.path", a->path);
    record("action.arguments", a->arguments);
    record("action.folder", a->folder);
  }
}

class Folder : public Object<ITaskFolder> {
 public:
  Folder() : Object(kITaskFolder) {}

  HRESULT __stdcall get_Name(BSTR* v) override { return putText(v, L"\\"); }
  HRESULT __stdcall get_Path(BSTR* v) override { return putText(v, L"\\"); }
  HRESULT __stdcall GetFolder(BSTR, ITaskFolder**) NOT_HERE();
  HRESULT __stdcall GetFolders(LONG, IDispatch**) NOT_HERE();
  HRESULT __stdcall CreateFolder(BSTR, VARIANT, ITaskFolder**) NOT_HERE();
  HRESULT __stdcall DeleteFolder(BSTR, LONG) NOT_HERE();
  HRESULT __stdcall GetTask(BSTR path, IRegisteredTask** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::lock_guard lock(g_tasksMu);
    if (!g_tasks.count(text(path))) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    *out = new RegisteredTask(text(path));
    return S_OK;
  }
  HRESULT __stdcall GetTasks(LONG, IDispatch**) NOT_HERE();
  HRESULT __stdcall DeleteTask(BSTR name, LONG flags) override {
    record("delete.name", text(name));
    record("delete.flags", flags);
    std::lock_guard lock(g_tasksMu);
    return g_tasks.erase(text(name)) ? S_OK : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  HRESULT __stdcall RegisterTask(BSTR, BSTR, LONG, VARIANT, VARIANT, LONG, VARIANT, IRegisteredTask**) NOT_HERE();
  HRESULT __stdcall RegisterTaskDefinition(BSTR path, ITaskDefinition* definition, LONG flags, VARIANT user,
                                           VARIANT password, LONG logonType, VARIANT sddl,
                                           IRegisteredTask** out) override {
    if (!out || !definition) return E_POINTER;
    *out = nullptr;
    std::wstring name = text(path);
    record("register.name", name);
    record("register.flags", flags);
    record("register.user", variantText(user));
    record("register.password", variantText(password));
    record("register.logon", logonType);
    record("register.sddl", variantText(sddl));
    // Only definitions this stand-in made can be registered with it.
    auto* d = static_cast<Definition*>(definition);
    recordDefinition(d);
    if (name.empty() || name.find(L'\\') != std::wstring::npos) return E_INVALIDARG;
    Registered task;
    if (!d->actions->items.empty()) {
      task.path = d->actions->items[0]->path;
      task.arguments = d->actions->items[0]->arguments;
      task.folder = d->actions->items[0]->folder;
    }
    {
      std::lock_guard lock(g_tasksMu);
      bool exists = g_tasks.count(name) != 0;
      // TASK_CREATE (2) and TASK_UPDATE (4) as the scheduler reads them.
      if (exists && !(flags & 4)) return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
      if (!exists && !(flags & 2)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      g_tasks[name] = task;
    }
    *out = new RegisteredTask(name);
    return S_OK;
  }
};

class Service : public Object<ITaskService> {
 public:
  Service() : Object(kITaskService) {}

  HRESULT __stdcall GetFolder(BSTR path, ITaskFolder** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    record("folder", text(path));
    if (!connected_) return HRESULT_FROM_WIN32(ERROR_ONLY_IF_CONNECTED);
    if (text(path) != L"\\") return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    *out = new Folder();
    return S_OK;
  }
  HRESULT __stdcall GetRunningTasks(LONG, IDispatch**) NOT_HERE();
  HRESULT __stdcall NewTask(DWORD flags, ITaskDefinition** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!connected_) return HRESULT_FROM_WIN32(ERROR_ONLY_IF_CONNECTED);
    if (flags != 0) return E_INVALIDARG;
    *out = new Definition();
    return S_OK;
  }
  HRESULT __stdcall Connect(VARIANT server, VARIANT user, VARIANT domain, VARIANT password) override {
    record("connect", variantText(server) + variantText(user) + variantText(domain) + variantText(password));
    connected_ = true;
    return S_OK;
  }

 private:
  bool connected_ = false;
};

class Factory : public IClassFactory {
 public:
  HRESULT __stdcall QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG __stdcall AddRef() override { return 2; }
  ULONG __stdcall Release() override { return 1; }
  HRESULT __stdcall CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* service = new Service();
    HRESULT hr = service->QueryInterface(iid, out);
    service->Release();
    return hr;
  }
  HRESULT __stdcall LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

extern "C" __declspec(dllexport) HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!IsEqualCLSID(clsid, kStandinClass)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

extern "C" __declspec(dllexport) HRESULT __stdcall DllCanUnloadNow() { return S_FALSE; }
