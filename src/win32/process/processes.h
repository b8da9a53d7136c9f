// The processes of the chosen program in one Windows session, with the
// chain of processes that started them, and the held set: an open handle to
// every process reported to the service, so that Windows cannot give a
// reported id to another process until "ReleaseProcesses".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "win32/base/handle.h"
#include "win32/process/process_record.h"

namespace korvel::win32 {

// "SessionProcesses": the named processes of the session and their
// ancestors in it join the held set; answers every held record.
std::optional<std::vector<Proc>> SessionProcesses(std::vector<std::string> names, std::uint32_t session);
// "ReleaseProcesses": closes every held handle; ends no process.
void ReleaseProcesses();
// "PinProcesses": the guard does the work when it checks the call.
void PinProcesses(std::vector<std::uint32_t> pids);

// The program names one call may give: each is compared with every process
// of the session, so a longer list is refused with a Failure.
inline constexpr std::size_t kMaxProgramNames = 1000;
void checkProgramNames(const char* operation, const std::vector<std::string>& names);

// The label of the messages: the names without later repeats (ignoring
// case), joined with ", "; "program" for none.
std::string programsName(const std::vector<std::string>& names);

// The held set. Only the executor thread touches it, one call at a time.
struct heldProc {
  UniqueHandle h;
  Proc p;
};
std::map<std::uint32_t, heldProc>& heldProcs();
// Holds h with p, closing the handle held before for that id.
void holdProcess(UniqueHandle h, const Proc& p);

// The rule of the ancestor walk: from every process of the session whose
// name is one of names, up through parents that are in the session and not
// yet marked. sessionNames maps the session's ids to their names, parents
// maps ids to parent ids.
std::vector<std::uint32_t> markSessionTree(const std::map<std::uint32_t, std::string>& sessionNames,
                                           const std::map<std::uint32_t, std::uint32_t>& parents,
                                           const std::vector<std::string>& names);

}  // namespace korvel::win32
