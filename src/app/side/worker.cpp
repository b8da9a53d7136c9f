// The worker's start: the checks that it runs where the app started it, its
// pipe, its own Guard, Executor and Client, and the accept loop.
#include "app/side/worker.h"

#include <windows.h>

#include <thread>

#include "app/connectors/mrp/runner.h"
#include "app/entry/desk.h"
#include "app/side/build_identity.h"
#include "app/side/session_functions.h"
#include "app/side/side_mark.h"
#include "app/side/worker_task.h"
#include "core/format.h"
#include "core/log.h"
#include "core/utf.h"
#include "winclient/side_desktop.h"

namespace korvel::app {

bool sideParent(const std::string& dir, std::uint32_t& parent) {
  sideMark m;
  if (!readMark(dir, m) || !alive(m.pid, m.parent)) return false;
  parent = m.parent;
  return true;
}

core::Error workerMayRun(const std::string& dir, std::uint32_t session, std::string& sid) {
  std::uint32_t own = 0;
  bool known = ownSession(own);
  if (!known || own != session || own == 0)
    return core::Errorf("not in the assistant's session %d (this is %d)", session, own);
  std::uint32_t parent = 0;
  if (!sideParent(dir, parent) || parent == own) return core::Error::New("no Korvel app opened this session");
  return userSID(sid);
}

std::wstring userOnly(const std::string& sid) { return L"D:P(A;;GA;;;" + core::Widen(sid) + L")(A;;GA;;;SY)"; }

bool fromApp(const std::string& dir, const win32::PipeConn& conn, std::uint32_t& pid) {
  pid = 0;
  if (conn.ClientProcess(pid)) {
    pid = 0;
    return false;
  }
  sideMark m;
  return readMark(dir, m) && m.pid == pid && alive(pid, m.parent);
}

namespace {

// The worker's own Client, made as the app's start-up makes its own, with
// the login hooks but the ONIX one: an "ONIXAPI" call on the assistant's
// desktop finds no connection.
std::shared_ptr<Client> workerClient(const std::string& dir, const std::string& work) {
  auto c = std::make_shared<Client>();
  deskParts(*c, work, dir);
  c->useCallHooks();
  c->useKROSAccount();
  c->useProgramAccount();
  c->useProgramServer();
  return c;
}

// Serves conn on a task of its own, unless too many are served already.
void serveOnTask(const std::shared_ptr<sideWorker>& w, win32::PipeConn conn) {
  if (w->serving.fetch_add(1) >= kMaxSideConns) {
    w->serving.fetch_sub(1);
    return;  // conn closes here
  }
  try {
    std::thread([w, conn = std::move(conn)]() mutable {
      try {
        serveSideConn(*w, std::move(conn));
      } catch (const std::exception& e) {
        core::Logf("side worker: %v", e.what());
      } catch (...) {
        core::Logf("side worker: %v", "an exception of unknown type");
      }
      w->serving.fetch_sub(1);
    }).detach();
  } catch (const std::exception& e) {
    w->serving.fetch_sub(1);
    core::Logf("side worker: no task for a connection: %v", e.what());
  }
}

}  // namespace

core::Error RunSideWorker(const std::string& dir, const std::string& version, std::uint32_t session) {
  std::string sid;
  if (core::Error e = workerMayRun(dir, session, sid)) return e;
  win32::PipeListener listener;
  if (core::Error e = listener.Listen(sidePipe(session), userOnly(sid)))
    return core::Errorf("listen: %w (another worker runs here)", e);

  winclient::SetSideDesktop();
  std::string work = useWorkFolder(dir);
  winclient::CatchRunningBrowsers();
  auto w = std::make_shared<sideWorker>();
  w->dir = dir;
  w->id = selfID(version);
  w->session = session;
  w->client = workerClient(dir, work);
  w->exit = [] { ::ExitProcess(0); };
  mrpRunDir = "mrp-run-side";
  w->client->MRPCleanupAtStart();

  core::Logf("side worker %s in session %d", w->id, session);
  for (;;) {
    win32::PipeConn conn;
    if (core::Error e = listener.Accept(conn)) return e;
    serveOnTask(w, std::move(conn));
  }
}

}  // namespace korvel::app
