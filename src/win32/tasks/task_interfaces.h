// Task Scheduler's typed COM interfaces, declared here from what this
// program calls (Wine's scheduler answers no calls by member name). Each
// interface is declared only up to the last method that is called; the
// methods before it keep their places in the table. The tests' stand-in
// scheduler implements the same declarations.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace korvel::win32::tasks {

// The Task Scheduler service's class and its program identifier.
inline constexpr CLSID kTaskSchedulerClass = {0x0F87369F, 0xA4E5, 0x4CFC, {0xBD, 0x3E, 0x73, 0xE6, 0x15, 0x45, 0x72, 0xDD}};
inline constexpr wchar_t kTaskSchedulerProgId[] = L"Schedule.Service";

inline constexpr IID kITaskService = {0x2FABA4C7, 0x4DA9, 0x4013, {0x96, 0x97, 0x20, 0xCC, 0x3F, 0xD4, 0x0F, 0x85}};
inline constexpr IID kITaskFolder = {0x8CFAC062, 0xA080, 0x4C15, {0x9A, 0x88, 0xAA, 0x7C, 0x2A, 0xF8, 0x0D, 0xFC}};
inline constexpr IID kITaskDefinition = {0xF5BC8FC5, 0x536D, 0x4F77, {0xB8, 0x52, 0xFB, 0xC1, 0x35, 0x6F, 0xDE, 0xB6}};
inline constexpr IID kIPrincipal = {0xD98D51E5, 0xC9B4, 0x496A, {0xA9, 0xC1, 0x18, 0x98, 0x02, 0x61, 0xCF, 0x0F}};
inline constexpr IID kITaskSettings = {0x8FD4711D, 0x2D02, 0x4C8C, {0x87, 0xE3, 0xEF, 0xF6, 0x99, 0xDE, 0x12, 0x7E}};
inline constexpr IID kIActionCollection = {0x02820E19, 0x7B98, 0x4ED2, {0xB2, 0xE8, 0xFD, 0xCC, 0xCE, 0xFF, 0x61, 0x9B}};
inline constexpr IID kIAction = {0xBAE54997, 0x48B1, 0x4CBE, {0x99, 0x65, 0xD6, 0xBE, 0x26, 0x3E, 0xBE, 0xA4}};
inline constexpr IID kIExecAction = {0x4C3D624D, 0xFD6B, 0x49A3, {0xB9, 0xB7, 0x09, 0xCB, 0x3C, 0xD3, 0xF0, 0x47}};
inline constexpr IID kIRegisteredTask = {0x9C86F320, 0xDEE3, 0x4DD1, {0xB9, 0x72, 0xA3, 0x03, 0xF2, 0x6B, 0x06, 0x1E}};

// The values this program sets.
inline constexpr LONG kLogonInteractiveToken = 3;  // the user's token of a signed-in session
inline constexpr LONG kRunLevelLeastPrivilege = 0;
inline constexpr LONG kInstancesParallel = 0;
inline constexpr LONG kActionExec = 0;
inline constexpr LONG kCreateOrUpdate = 6;
inline constexpr LONG kRunUseSessionId = 4;

struct ITaskFolder;
struct ITaskDefinition;
struct IRegisteredTask;

struct ITaskService : IDispatch {
  virtual HRESULT __stdcall GetFolder(BSTR path, ITaskFolder** folder) = 0;
  virtual HRESULT __stdcall GetRunningTasks(LONG flags, IDispatch** tasks) = 0;
  virtual HRESULT __stdcall NewTask(DWORD flags, ITaskDefinition** definition) = 0;
  virtual HRESULT __stdcall Connect(VARIANT server, VARIANT user, VARIANT domain, VARIANT password) = 0;
};

struct ITaskFolder : IDispatch {
  virtual HRESULT __stdcall get_Name(BSTR* name) = 0;
  virtual HRESULT __stdcall get_Path(BSTR* path) = 0;
  virtual HRESULT __stdcall GetFolder(BSTR path, ITaskFolder** folder) = 0;
  virtual HRESULT __stdcall GetFolders(LONG flags, IDispatch** folders) = 0;
  virtual HRESULT __stdcall CreateFolder(BSTR name, VARIANT sddl, ITaskFolder** folder) = 0;
  virtual HRESULT __stdcall DeleteFolder(BSTR name, LONG flags) = 0;
  virtual HRESULT __stdcall GetTask(BSTR path, IRegisteredTask** task) = 0;
  virtual HRESULT __stdcall GetTasks(LONG flags, IDispatch** tasks) = 0;
  virtual HRESULT __stdcall DeleteTask(BSTR name, LONG flags) = 0;
  virtual HRESULT __stdcall RegisterTask(BSTR path, BSTR xml, LONG flags, VARIANT user, VARIANT password,
                                         LONG logonType, VARIANT sddl, IRegisteredTask** task) = 0;
  virtual HRESULT __stdcall RegisterTaskDefinition(BSTR path, ITaskDefinition* definition, LONG flags,
                                                   VARIANT user, VARIANT password, LONG logonType,
                                                   VARIANT sddl, IRegisteredTask** task) = 0;
};

struct ITaskSettings;
struct IPrincipal;
struct IActionCollection;

struct ITaskDefinition : IDispatch {
  virtual HRESULT __stdcall get_RegistrationInfo(IDispatch** info) = 0;
  virtual HRESULT __stdcall put_RegistrationInfo(IDispatch* info) = 0;
  virtual HRESULT __stdcall get_Triggers(IDispatch** triggers) = 0;
  virtual HRESULT __stdcall put_Triggers(IDispatch* triggers) = 0;
  virtual HRESULT __stdcall get_Settings(ITaskSettings** settings) = 0;
  virtual HRESULT __stdcall put_Settings(ITaskSettings* settings) = 0;
  virtual HRESULT __stdcall get_Data(BSTR* data) = 0;
  virtual HRESULT __stdcall put_Data(BSTR data) = 0;
  virtual HRESULT __stdcall get_Principal(IPrincipal** principal) = 0;
  virtual HRESULT __stdcall put_Principal(IPrincipal* principal) = 0;
  virtual HRESULT __stdcall get_Actions(IActionCollection** actions) = 0;
};

struct IPrincipal : IDispatch {
  virtual HRESULT __stdcall get_Id(BSTR* id) = 0;
  virtual HRESULT __stdcall put_Id(BSTR id) = 0;
  virtual HRESULT __stdcall get_DisplayName(BSTR* name) = 0;
  virtual HRESULT __stdcall put_DisplayName(BSTR name) = 0;
  virtual HRESULT __stdcall get_UserId(BSTR* user) = 0;
  virtual HRESULT __stdcall put_UserId(BSTR user) = 0;
  virtual HRESULT __stdcall get_LogonType(LONG* type) = 0;
  virtual HRESULT __stdcall put_LogonType(LONG type) = 0;
  virtual HRESULT __stdcall get_GroupId(BSTR* group) = 0;
  virtual HRESULT __stdcall put_GroupId(BSTR group) = 0;
  virtual HRESULT __stdcall get_RunLevel(LONG* level) = 0;
  virtual HRESULT __stdcall put_RunLevel(LONG level) = 0;
};

struct ITaskSettings : IDispatch {
  virtual HRESULT __stdcall get_AllowDemandStart(VARIANT_BOOL* v) = 0;
  virtual HRESULT __stdcall put_AllowDemandStart(VARIANT_BOOL v) = 0;
  virtual HRESULT __stdcall get_RestartInterval(BSTR* v) = 0;
  virtual HRESULT __stdcall put_RestartInterval(BSTR v) = 0;
  virtual HRESULT __stdcall get_RestartCount(int* v) = 0;
  virtual HRESULT __stdcall put_RestartCount(int v) = 0;
  virtual HRESULT __stdcall get_MultipleInstances(LONG* v) = 0;
  virtual HRESULT __stdcall put_MultipleInstances(LONG v) = 0;
  virtual HRESULT __stdcall get_StopIfGoingOnBatteries(VARIANT_BOOL* v) = 0;
  virtual HRESULT __stdcall put_StopIfGoingOnBatteries(VARIANT_BOOL v) = 0;
  virtual HRESULT __stdcall get_DisallowStartIfOnBatteries(VARIANT_BOOL* v) = 0;
  virtual HRESULT __stdcall put_DisallowStartIfOnBatteries(VARIANT_BOOL v) = 0;
  virtual HRESULT __stdcall get_AllowHardTerminate(VARIANT_BOOL* v) = 0;
  virtual HRESULT __stdcall put_AllowHardTerminate(VARIANT_BOOL v) = 0;
  virtual HRESULT __stdcall get_StartWhenAvailable(VARIANT_BOOL* v) = 0;
  virtual HRESULT __stdcall put_StartWhenAvailable(VARIANT_BOOL v) = 0;
  virtual HRESULT __stdcall get_XmlText(BSTR* v) = 0;
  virtual HRESULT __stdcall put_XmlText(BSTR v) = 0;
  virtual HRESULT __stdcall get_RunOnlyIfNetworkAvailable(VARIANT_BOOL* v) = 0;
  virtual HRESULT __stdcall put_RunOnlyIfNetworkAvailable(VARIANT_BOOL v) = 0;
  virtual HRESULT __stdcall get_ExecutionTimeLimit(BSTR* v) = 0;
  virtual HRESULT __stdcall put_ExecutionTimeLimit(BSTR v) = 0;
  virtual HRESULT __stdcall get_Enabled(VARIANT_BOOL* v) = 0;
  virtual HRESULT __stdcall put_Enabled(VARIANT_BOOL v) = 0;
  virtual HRESULT __stdcall get_DeleteExpiredTaskAfter(BSTR* v) = 0;
  virtual HRESULT __stdcall put_DeleteExpiredTaskAfter(BSTR v) = 0;
  virtual HRESULT __stdcall get_Priority(int* v) = 0;
  virtual HRESULT __stdcall put_Priority(int v) = 0;
  virtual HRESULT __stdcall get_Compatibility(LONG* v) = 0;
  virtual HRESULT __stdcall put_Compatibility(LONG v) = 0;
  virtual HRESULT __stdcall get_Hidden(VARIANT_BOOL* v) = 0;
  virtual HRESULT __stdcall put_Hidden(VARIANT_BOOL v) = 0;
};

struct IAction : IDispatch {
  virtual HRESULT __stdcall get_Id(BSTR* id) = 0;
  virtual HRESULT __stdcall put_Id(BSTR id) = 0;
  virtual HRESULT __stdcall get_Type(LONG* type) = 0;
};

struct IExecAction : IAction {
  virtual HRESULT __stdcall get_Path(BSTR* path) = 0;
  virtual HRESULT __stdcall put_Path(BSTR path) = 0;
  virtual HRESULT __stdcall get_Arguments(BSTR* arguments) = 0;
  virtual HRESULT __stdcall put_Arguments(BSTR arguments) = 0;
  virtual HRESULT __stdcall get_WorkingDirectory(BSTR* folder) = 0;
  virtual HRESULT __stdcall put_WorkingDirectory(BSTR folder) = 0;
};

struct IActionCollection : IDispatch {
  virtual HRESULT __stdcall get_Count(LONG* count) = 0;
  virtual HRESULT __stdcall get_Item(LONG index, IAction** action) = 0;
  virtual HRESULT __stdcall get__NewEnum(IUnknown** items) = 0;
  virtual HRESULT __stdcall get_XmlText(BSTR* xml) = 0;
  virtual HRESULT __stdcall put_XmlText(BSTR xml) = 0;
  virtual HRESULT __stdcall Create(LONG type, IAction** action) = 0;
};

struct IRegisteredTask : IDispatch {
  virtual HRESULT __stdcall get_Name(BSTR* name) = 0;
  virtual HRESULT __stdcall get_Path(BSTR* path) = 0;
  virtual HRESULT __stdcall get_State(LONG* state) = 0;
  virtual HRESULT __stdcall get_Enabled(VARIANT_BOOL* enabled) = 0;
  virtual HRESULT __stdcall put_Enabled(VARIANT_BOOL enabled) = 0;
  virtual HRESULT __stdcall Run(VARIANT parameters, IDispatch** running) = 0;
  virtual HRESULT __stdcall RunEx(VARIANT parameters, LONG flags, LONG session, BSTR user, IDispatch** running) = 0;
  virtual HRESULT __stdcall GetInstances(LONG flags, IDispatch** running) = 0;
  virtual HRESULT __stdcall get_LastRunTime(DATE* time) = 0;
  virtual HRESULT __stdcall get_LastTaskResult(LONG* result) = 0;
  virtual HRESULT __stdcall get_NumberOfMissedRuns(LONG* count) = 0;
  virtual HRESULT __stdcall get_NextRunTime(DATE* time) = 0;
  virtual HRESULT __stdcall get_Definition(ITaskDefinition** definition) = 0;
  virtual HRESULT __stdcall get_Xml(BSTR* xml) = 0;
};

}  // namespace korvel::win32::tasks
