// The real korvel.exe as the worker on the assistant's desktop, started in
// the child session of a session world that the worker, this test (the app
// of the mark, or a stranger to the worker) and the other programs all see.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/side/pipe_client.h"
#include "app/side/pipe_msg.h"
#include "app/side/session_functions.h"
#include "app/side/side_mark.h"
#include "core/format.h"
#include "core/json.h"
#include "core/utf.h"
#include "support/dialogs.h"
#include "support/files.h"
#include "support/process.h"
#include "support/session_world.h"
#include "win32/base/environment.h"
#include "win32/dispatch/call_reply.h"
#include "win32/pipe/pipe.h"
#include "win32/process/process_image.h"

using namespace korvel;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kChild = 12;
const char kPohoda[] = "C:\\Program Files\\STORMWARE\\POHODA\\Pohoda.exe";

// A signed-in world with this sign-in's child session kChild, this test in
// session 1, and the data folder of a fresh LOCALAPPDATA.
struct ChildWorld {
  test::TempDir dir, appData;
  test::WorldFile world{dir};
  std::wstring data = appData / L"Trindle";
  std::wstring exe = test::StandinPath(L"korvel.exe");

  ChildWorld() {
    world.Update([](test::World& w) {
      w.sessions.push_back(test::ChildOf(w, 1, kChild, test::FiletimeNow()));
      w.child = kChild;
    });
    ::CreateDirectoryW(data.c_str(), nullptr);
  }
  std::int64_t logonOf(std::uint32_t id) {
    test::World w = world.Read();
    test::WorldSession* s = w.find(id);
    return s ? s->logon : 0;
  }
  // The mark the app of pid in session parent writes for the child session.
  void mark(std::uint32_t parent, std::uint32_t pid) {
    app::sideMark m;
    m.parent = parent;
    m.pid = pid;
    m.child = kChild;
    m.logon = logonOf(parent);
    m.at = app::filetimeUnix(test::FiletimeNow());
    m.childLogon = logonOf(kChild);
    ASSERT_FALSE(app::storeMark(core::Narrow(data), m));
  }
  std::vector<std::pair<std::wstring, std::wstring>> env() { return {{L"LOCALAPPDATA", appData.path()}}; }
  test::StartedProcess startWorker(std::uint32_t session, std::uint32_t inSession) {
    return world.Start(exe, {L"--session-worker", L"--session", std::to_wstring(session)}, inSession, env());
  }
  std::string log(const wchar_t* name) { return test::ReadFileBytes(data + L"\\" + name); }
  bool logHas(const wchar_t* name, const std::string& part) {
    return test::WaitFor([&] { return log(name).find(part) != std::string::npos; });
  }
};

// The exit code, or 259 (still active) for a process that did not end in
// time, which is then ended.
DWORD exitOf(test::StartedProcess& p, DWORD ms = 60000) {
  ::WaitForSingleObject(p.process.get(), ms);
  DWORD code = 0;
  ::GetExitCodeProcess(p.process.get(), &code);
  if (code == STILL_ACTIVE) {
    ::TerminateProcess(p.process.get(), 9);
    ::WaitForSingleObject(p.process.get(), 30000);
  }
  return code;
}

// A worker process ended with the test however the test ends.
struct Worker {
  test::StartedProcess p;
  std::string image;
  explicit Worker(test::StartedProcess started) : p(std::move(started)) {
    test::WaitFor([&] {
      win32::PipeConn c;
      return !win32::DialPipe(app::sidePipe(kChild), 100ms, c);
    });
    image = win32::ProcessImage(p.pid);
  }
  ~Worker() {
    if (::WaitForSingleObject(p.process.get(), 0) == WAIT_TIMEOUT) ::TerminateProcess(p.process.get(), 9);
    ::WaitForSingleObject(p.process.get(), 30000);
  }
};

win32::Reply relay(const Worker& w, const std::string& call, bool go, int& asked) {
  win32::PipeConn conn;
  win32::Reply r;
  if (core::Error e = app::dialWorker(kChild, conn, w.image)) {
    r.Status = "dial";
    r.Msg = e.Message();
    return r;
  }
  asked = 0;
  std::string text = app::relayCall(conn, call, kPohoda, [&] {
    ++asked;
    return go;
  });
  EXPECT_FALSE(core::json::Unmarshal(text, r)) << text;
  return r;
}

// One message to the worker and its answer, as the app's client sends it.
core::Error ask(const Worker& w, const app::sideMsg& m, app::sideMsg& answer) {
  win32::PipeConn conn;
  if (core::Error e = app::dialWorker(kChild, conn, w.image)) return e;
  conn.SetDeadlineIn(60s);
  if (core::Error e = app::sendSide(conn, m)) return e;
  app::sideReader reader([&](char* b, std::size_t n, std::size_t& got) { return conn.Read(b, n, got); });
  return reader.Read(answer);
}

}  // namespace

TEST(KorvelWorkerInWorld, ServesTheAppOfItsMarkAndHelloToAnyone) {
  ChildWorld cw;
  cw.mark(1, ::GetCurrentProcessId());
  Worker worker(cw.startWorker(kChild, kChild));
  ASSERT_FALSE(worker.image.empty());
  ASSERT_TRUE(cw.logHas(L"mcp-side.log", core::Format("in session %d\n", kChild))) << cw.log(L"mcp-side.log");

  auto [id, session, err] = app::hello(kChild, worker.image);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(session, kChild);
  EXPECT_NE(id, "");
  EXPECT_NE(cw.log(L"mcp-side.log").find(core::Format("side worker %s in session %d", id, kChild)), std::string::npos);

  // A relayed call: answered with go; no guarded step without.
  int asked = 0;
  win32::Reply user = relay(worker, R"({"n":"Getenv","a":["USERNAME"]})", true, asked);
  ASSERT_EQ(user.Results.size(), 1u) << user.Status << " " << user.Msg;
  EXPECT_EQ(user.Results[0].text, core::json::Marshal(win32::Getenv("USERNAME")));
  EXPECT_EQ(asked, 1);
  std::string file = core::Narrow(cw.data) + "\\work\\from-the-app.txt";
  std::string write = core::Format(R"({"n":"WriteFile","a":[%s,"aGk="]})", core::json::Marshal(file));
  win32::Reply blocked = relay(worker, write, false, asked);
  EXPECT_EQ(blocked.Status, "blocked");
  EXPECT_EQ(blocked.Code, "desktop_unavailable");
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(test::FileExists(core::Widen(file)));

  // XML and MRP-K/S runs for other programs are refused.
  app::sideMsg run, answer;
  run.Run = app::sideRun{"C:\\Windows\\notepad.exe", "notepad.exe", "C:\\Windows"};
  ASSERT_FALSE(ask(worker, run, answer));
  EXPECT_EQ(answer.Err, "XML works only with POHODA and PAMICA");
  app::sideMsg mrp;
  mrp.MRP = app::sideMRP{kPohoda, {}};
  ASSERT_FALSE(ask(worker, mrp, answer));
  EXPECT_EQ(answer.Err, "MRP-K/S is not the program in use: nothing was done");

  // Once the mark names another app, this process is a stranger: its hello
  // is answered, its call closed unanswered.
  auto other = cw.world.Start(test::StandinPath(L"program_standin.exe"), {}, 1);
  cw.mark(1, other.pid);
  auto [id2, session2, err2] = app::hello(kChild, worker.image);
  EXPECT_FALSE(err2) << err2.Message();
  EXPECT_EQ(id2, id);
  win32::Reply refused = relay(worker, R"({"n":"Getenv","a":["USERNAME"]})", true, asked);
  EXPECT_EQ(refused.Status, "outcome_unknown") << refused.Msg;
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(cw.logHas(L"mcp-side.log", core::Format("side worker: a call from process %d, not the app's: refused",
                                                      ::GetCurrentProcessId())));
  ::TerminateProcess(other.process.get(), 9);
  ::WaitForSingleObject(other.process.get(), 30000);

  // The app's quit: answered, and the worker ends with exit code 0.
  cw.mark(1, ::GetCurrentProcessId());
  app::quitWorker(kChild, worker.image);
  EXPECT_EQ(exitOf(worker.p), 0u);
  EXPECT_TRUE(cw.logHas(L"mcp-side.log", "side worker: ends (another build)"));
}

TEST(KorvelWorkerInWorld, RefusesToStartWhereTheAppDidNotOpenIt) {
  ChildWorld cw;
  auto ended = cw.world.Start(test::StandinPath(L"program_standin.exe"), {}, 1);
  ::TerminateProcess(ended.process.get(), 9);
  ::WaitForSingleObject(ended.process.get(), 30000);
  struct Case {
    const char* name;
    std::uint32_t session, in;  // --session, and where it runs
    bool appEnded;
    std::string want;
  } cases[] = {
      {"session 0", 0, 0, false, "not in the assistant's session 0 (this is 0)"},
      {"the app's own session", 1, 1, false, "no Korvel app opened this session"},
      {"the app ended", kChild, kChild, true, "no Korvel app opened this session"},
  };
  // Session 0 holds the processes the world places nowhere; this test stays
  // in session 1.
  cw.world.Place(::GetCurrentProcessId(), 1);
  cw.world.Update([](test::World& w) { w.defaultSession = 0; });
  for (const Case& c : cases) {
    cw.mark(1, c.appEnded ? ended.pid : ::GetCurrentProcessId());
    ::DeleteFileW((cw.data + L"\\mcp-side.log").c_str());
    auto p = cw.startWorker(c.session, c.in);
    EXPECT_EQ(exitOf(p), 0u) << c.name;
    EXPECT_NE(cw.log(L"mcp-side.log").find("side worker: " + c.want + "\n"), std::string::npos)
        << c.name << ": " << cw.log(L"mcp-side.log");
  }
}

TEST(KorvelWorkerInWorld, ASecondWorkerOfTheSessionEnds) {
  ChildWorld cw;
  cw.mark(1, ::GetCurrentProcessId());
  Worker first(cw.startWorker(kChild, kChild));
  ASSERT_TRUE(cw.logHas(L"mcp-side.log", core::Format("in session %d\n", kChild)));
  auto second = cw.startWorker(kChild, kChild);
  EXPECT_EQ(exitOf(second), 0u);
  EXPECT_TRUE(cw.logHas(L"mcp-side.log", "side worker: listen: the pipe has a server already (another worker runs here)\n"))
      << cw.log(L"mcp-side.log");
  // The first one still serves.
  auto [id, session, err] = app::hello(kChild, first.image);
  EXPECT_FALSE(err) << err.Message();
}

TEST(KorvelWorkerInWorld, ACopyStartedInTheChildSessionEnds) {
  ChildWorld cw;
  cw.mark(1, ::GetCurrentProcessId());
  auto copy = cw.world.Start(cw.exe, {L"--autostart=false", L"--server", L"ws://127.0.0.1:9/ws"}, kChild, cw.env());
  EXPECT_EQ(exitOf(copy), 0u);
  EXPECT_NE(cw.log(L"mcp.log").find("in a child session (the assistant's own desktop or another program's): this copy ends\n"),
            std::string::npos)
      << cw.log(L"mcp.log");
}
