#include "app/side/pipe_client.h"

#include <windows.h>

#include <chrono>

#include "app/side/session_functions.h"
#include "core/format.h"
#include "core/json.h"
#include "win32/dispatch/call_reply.h"
#include "win32/base/fold_compare.h"
#include "win32/process/process_image.h"

namespace korvel::app {

using namespace std::chrono_literals;

core::Error dialWorker(std::uint32_t session, win32::PipeConn& out, const std::string& worker) {
  win32::PipeConn conn;
  if (core::Error e = win32::DialPipe(sidePipe(session), 2s, conn)) return e;
  std::uint32_t server = 0;
  if (core::Error e = conn.ServerProcess(server)) return core::Errorf("the pipe's process: %v", e);
  std::uint32_t theirs = 0, own = 0;
  bool inSession = sessionOf(server, theirs) && theirs == session;
  bool ownKnown = sessionOf(::GetCurrentProcessId(), own);
  if (!inSession || !ownKnown || own == session)
    return core::Errorf("the pipe's process %d is not in the assistant's session %d", server, session);
  std::string expected = worker.empty() ? win32::ProcessImage(::GetCurrentProcessId()) : worker;
  std::string image = win32::ProcessImage(server);
  if (expected.empty() || !win32::EqualFold(image, expected))
    return core::Errorf("the pipe's process %d is not the assistant's worker (%s)", server,
                        image.empty() ? std::string("its image cannot be read") : image);
  out = std::move(conn);
  return {};
}

core::Error sendSide(win32::PipeConn& conn, const sideMsg& m) { return conn.Write(sideLine(m)); }

namespace {

sideReader readerOf(win32::PipeConn& conn) {
  return sideReader([&conn](char* buf, std::size_t size, std::size_t& got) { return conn.Read(buf, size, got); });
}

std::string replyText(const std::string& status, const std::string& message) {
  win32::Reply r;
  r.Status = status;
  r.Msg = message;
  return core::json::Marshal(r);
}

}  // namespace

core::Error readSide(win32::PipeConn& conn, sideMsg& out) {
  sideReader reader = readerOf(conn);
  return reader.Read(out);
}

std::tuple<std::string, std::uint32_t, core::Error> hello(std::uint32_t session, const std::string& worker) {
  win32::PipeConn conn;
  if (core::Error e = dialWorker(session, conn, worker)) return {"", 0, e};
  conn.SetDeadlineIn(5s);
  sideMsg ask;
  ask.Hello = true;
  if (core::Error e = sendSide(conn, ask)) return {"", 0, e};
  sideMsg answer;
  sideReader reader = readerOf(conn);
  if (core::Error e = reader.Read(answer)) return {"", 0, e};
  return {answer.ID, answer.Session, core::Error()};
}

void quitWorker(std::uint32_t session, const std::string& worker) {
  win32::PipeConn conn;
  if (dialWorker(session, conn, worker)) return;
  conn.SetDeadlineIn(5s);
  sideMsg quit;
  quit.Quit = true;
  if (sendSide(conn, quit)) return;
  sideMsg answer;
  sideReader reader = readerOf(conn);
  (void)reader.Read(answer);
}

std::string relayCall(win32::PipeConn& conn, const std::string& call, const std::string& exe,
                      const std::function<bool()>& go) {
  conn.SetDeadlineIn(10s);
  sideMsg request;
  request.Exe = exe;
  request.Call.text = call;
  if (core::Error e = sendSide(conn, request))
    return replyText("error", "not sent to the assistant's own desktop: " + e.Message());
  sideReader reader = readerOf(conn);
  for (;;) {
    conn.SetDeadlineIn(180s);
    sideMsg m;
    if (core::Error e = reader.Read(m))
      return replyText("outcome_unknown", "no answer from the assistant's own desktop: " + e.Message());
    if (m.Ask) {
      conn.SetDeadlineIn(10s);
      sideMsg answer;
      answer.Go = go();
      if (core::Error e = sendSide(conn, answer))
        return replyText("outcome_unknown", "no answer from the assistant's own desktop: " + e.Message());
      continue;
    }
    if (!m.Reply.text.empty() && m.Reply.text != "null") return m.Reply.text;
  }
}

}  // namespace korvel::app
