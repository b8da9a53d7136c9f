// Stands in for the worker on the assistant's desktop, serving the pipe of
// a session with a fixed script, one task per connection:
//   side_worker_script.exe SESSION APP_PID
// - hello: answers {id "scripted-worker", session SESSION};
// - any other first message from a process other than APP_PID (when not 0):
//   the connection is closed without an answer;
// - quit: answers {id} and ends;
// - call: asks {ask} once, sends a message that is neither a question nor a
//   reply, then replies {"r":[go, exe, call]} with what it was told.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <thread>

#include "app/side/pipe_msg.h"
#include "core/json.h"
#include "core/utf.h"
#include "win32/pipe/pipe.h"
#include "win32/process/token_user.h"

using namespace korvel;
using namespace std::chrono_literals;

namespace {

void serve(win32::PipeConn conn, std::uint32_t session, std::uint32_t app) {
  app::sideReader reader([&conn](char* b, std::size_t n, std::size_t& got) { return conn.Read(b, n, got); });
  conn.SetDeadlineIn(10s);
  app::sideMsg first;
  if (reader.Read(first)) return;
  auto send = [&conn](const app::sideMsg& m) { return conn.Write(app::sideLine(m)); };
  if (first.Hello) {
    app::sideMsg a;
    a.ID = "scripted-worker";
    a.Session = session;
    (void)send(a);
    return;
  }
  std::uint32_t client = 0;
  if (app != 0 && (conn.ClientProcess(client) || client != app)) return;
  if (first.Quit) {
    app::sideMsg a;
    a.ID = "scripted-worker";
    (void)send(a);
    ::ExitProcess(0);
  }
  if (first.Call.text.empty()) return;
  conn.SetDeadlineIn(30s);
  app::sideMsg ask;
  ask.Ask = true;
  if (send(ask)) return;
  app::sideMsg go;
  if (reader.Read(go)) return;
  app::sideMsg other;
  other.Code = 7;
  if (send(other)) return;
  app::sideMsg reply;
  reply.Reply.text = std::string("{\"r\":[") + (go.Go ? "true" : "false") + "," +
                     core::json::Marshal(first.Exe) + "," + first.Call.text + "]}";
  (void)send(reply);
  // Waits for the app to close its end, so that the reply is read whole.
  char c;
  std::size_t got = 0;
  (void)conn.Read(&c, 1, got);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv || argc < 3) return 2;
  auto session = static_cast<std::uint32_t>(std::wcstoul(argv[1], nullptr, 10));
  auto app = static_cast<std::uint32_t>(std::wcstoul(argv[2], nullptr, 10));
  win32::PipeListener listener;
  std::wstring sid = core::Widen(win32::processUserSID(::GetCurrentProcess()));
  if (listener.Listen(app::sidePipe(session), L"D:P(A;;GA;;;" + sid + L")(A;;GA;;;SY)")) return 3;
  for (;;) {
    win32::PipeConn conn;
    if (listener.Accept(conn)) return 4;
    std::thread(serve, std::move(conn), session, app).detach();
  }
}
