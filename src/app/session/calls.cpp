// Calls: a "call" message runs one desktop operation, on this process's
// executor or on the assistant's own desktop, and is answered with a "reply"
// on the connection it came from.
#include <mutex>
#include <set>
#include <shared_mutex>

#include "app/session/client.h"
#include "app/guard/program_db.h"
#include "core/json.h"
#include "core/log.h"
#include "core/stage_clock.h"

namespace korvel::app {

namespace {

// The operations that read only files and databases: a call marked free
// (one that needs no window) may use these alone.
const std::set<std::string, std::less<>> kWindowlessActions = {
    "SessionProcesses", "ReleaseProcesses", "ProcessImage", "MySession", "DesktopSession", "VersionLanguage",
    "UninstallEntries", "RegistryInt",      "DecimalMark",  "SystemLocale", "Caps",         "DBOpen",
    "DBClose",          "DBQuery",          "DBTables",     "ReadFile",     "WriteFile",    "Remove",
    "MkdirAll",         "Glob",             "Getenv",       "WorkFolder",   "Stat",         "ReadDir",
    "FileTail",         "FolderFiles",      "FolderDirs",   "CopyDocument", "SameFile",     "ReadDocument"};

}  // namespace

bool windowlessAction(const std::string& name) { return kWindowlessActions.count(name) > 0; }

bool Client::callValid(const Conn& conn, std::int64_t arrived) {
  if (ended(conn)) return false;
  return now() - arrived < Timings.callValidity.count();
}

win32::Guard Client::callGuard(const protocol::Msg& msg, std::function<bool()> valid) {
  bool free = msg.Free;
  return [this, free, valid = std::move(valid)](const std::string& name, const win32::Action& row,
                                                const win32::Args& args) -> core::Error {
    if (!valid()) return core::Error::New("the connection this call came from ended: nothing done");
    std::string target;
    {
      std::lock_guard lock(pmu);
      target = Target;
    }
    if (free) {
      if (!windowlessAction(name))
        return core::Errorf("%s: not an operation without a window (the command reads only files and databases)",
                            name);
    } else if (Side && Side->Holds(target)) {
      return win32::ErrDesktopChanged;
    }
    if (!Guard) return core::Error::New("no program is chosen in the app");
    return Guard->Check(name, row, args);
  };
}

void Client::noteOpened(const std::string& call, const std::string& reply) {
  if (!Guard) return;
  for (const OpenedHandle& h : openedHandles(call, reply)) Guard->Opened(h.handle, h.jet);
}

void Client::call(const Conn& conn, const protocol::Msg& msg, std::int64_t arrived) {
  auto valid = [this, conn, arrived] { return callValid(conn, arrived); };
  std::string reply;
  {
    // The gate is let go however the call ends, a throw included.
    std::shared_lock shared(work);
    core::MarkStage(core::kAdmitted);
    lastCall.store(now());
    if (msg.Side) {
      std::string target;
      {
        std::lock_guard lock(pmu);
        target = Target;
      }
      reply = Side ? Side->Do(msg.Call.text, msg.SideGen, target, valid) : noSideReply();
    } else if (Exec) {
      reply = Exec->DoJSON(msg.Call.text, callGuard(msg, valid));
      // The guard's own reading of the reply: the Jet flag comes from the
      // provider its rule parsed, and a batch's handles are all found (the
      // batch has registered them already as each call ran; again is harmless).
      noteOpened(msg.Call.text, reply);
    } else {
      win32::Reply r;
      r.Status = "error";
      r.Msg = "this copy of the app runs no desktop operations";
      reply = core::json::Marshal(r);
    }
    lastCall.store(now());
  }
  protocol::Msg answer;
  answer.Type = "reply";
  answer.Seq = msg.Seq;
  answer.Reply.text = reply;
  sendOn(conn, answer);
  if (core::StageTimes* t = core::CurrentStageTimes()) core::WriteStageTimes(*t);
}

}  // namespace korvel::app
