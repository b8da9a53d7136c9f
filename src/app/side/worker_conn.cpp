// One connection to the worker: a hello to anyone the pipe's access list
// lets in; a quit, a run or a call only from the app of the mark.
#include <chrono>

#include "app/guard/guard.h"
#include "app/side/worker.h"
#include "core/log.h"
#include "core/wipe.h"
#include "win32/base/fold_compare.h"
#include "win32/dispatch/call_reply.h"
#include "win32/files/unc_path.h"

namespace korvel::app {

using namespace std::chrono_literals;

namespace {

constexpr auto kFirstRead = 10s;
constexpr auto kRunLimit = 6min;
constexpr auto kAnswerWrite = 30s;
constexpr auto kGuardExchange = 30s;

bool hasCall(const sideMsg& m) { return !m.Call.text.empty() && m.Call.text != "null"; }

core::Error send(win32::PipeConn& conn, const sideMsg& m) { return conn.Write(sideLine(m)); }

// A relayed call: a change of program first, under the program lock, then
// the call on the worker's executor.
std::string runCall(sideWorker& w, win32::PipeConn& conn, sideReader& reader, const sideMsg& m) {
  Client& c = *w.client;
  {
    std::lock_guard lock(w.programMu);
    if (!m.Exe.empty() && !win32::EqualFold(m.Exe, w.program)) {
      c.approve(win32::UNCPath(m.Exe));
      w.program = m.Exe;
    }
  }
  std::string reply = c.Exec->DoJSON(m.Call.text, workerGuard(w, conn, reader));
  c.noteOpened(m.Call.text, reply);
  return reply;
}

}  // namespace

win32::Guard workerGuard(sideWorker& w, win32::PipeConn& conn, sideReader& reader) {
  return [&w, &conn, &reader](const std::string& name, const win32::Action& row,
                              const win32::Args& args) -> core::Error {
    conn.SetDeadlineIn(kGuardExchange);
    sideMsg ask;
    ask.Ask = true;
    if (send(conn, ask)) return core::Error::New("the Korvel app did not answer: nothing done");
    sideMsg answer;
    if (reader.Read(answer)) return core::Error::New("the connection this call came from ended: nothing done");
    if (!answer.Go) return win32::ErrDesktopChanged;
    Guard* guard = w.client->Guard.get();
    if (!guard) return core::Error::New("no program is chosen in the app");
    return guard->Check(name, row, args);
  };
}

void serveSideConn(sideWorker& w, win32::PipeConn conn) {
  conn.SetDeadlineIn(kFirstRead);
  std::uint32_t client = 0;
  bool app = fromApp(w.dir, conn, client);
  // A client that is not the app may say hello, and nothing longer.
  sideReader reader([&conn](char* buf, std::size_t size, std::size_t& got) { return conn.Read(buf, size, got); },
                    app ? kMaxSideMsg : kMaxStrangerMsg);
  sideMsg first;
  if (reader.Read(first)) return;

  if (first.Hello) {
    sideMsg answer;
    answer.ID = w.id;
    answer.Session = w.session;
    (void)send(conn, answer);
    return;
  }
  if (!app) {
    if (client != 0) core::Logf("side worker: a call from process %d, not the app's: refused", client);
    return;
  }
  if (first.Quit) {
    sideMsg answer;
    answer.ID = w.id;
    (void)send(conn, answer);
    core::Log("side worker: ends (another build)");
    if (w.exit) w.exit();
    return;
  }
  if (first.Run) {
    conn.SetDeadlineIn(kRunLimit);
    sideMsg answer = runXMLProgram(*w.client, first.Run->Exe, first.Run->Line, first.Run->Dir);
    core::Wipe(first.Run->Line);  // it holds the program's password
    (void)send(conn, answer);
    return;
  }
  if (first.MRP) {
    conn.SetDeadlineIn(kRunLimit);
    sideMsg answer = runMRPHere(*w.client, first.MRP->Exe, first.MRP->Req);
    (void)send(conn, answer);
    return;
  }
  if (hasCall(first)) {
    std::string reply = runCall(w, conn, reader, first);
    conn.SetDeadlineIn(kAnswerWrite);
    sideMsg answer;
    answer.Reply.text = reply;
    (void)send(conn, answer);
  }
}

}  // namespace korvel::app
