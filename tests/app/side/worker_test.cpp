// The worker on the assistant's desktop: where it may start, and one
// connection at a time over a real pipe, with the sessions of a test world.
#include "app/side/worker.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/connectors/mrp/mrp_login.h"
#include "app/entry/desk.h"
#include "app/logins/login_store.h"
#include "app/side/pipe_client.h"
#include "app/side/session_functions.h"
#include "app/side/side_mark.h"
#include "app/side/worker_task.h"
#include "core/format.h"
#include "core/json.h"
#include "core/utf.h"
#include "protocol/mrp/outcome.h"
#include "support/files.h"
#include "support/process.h"
#include "support/view_standin.h"
#include "win32/base/environment.h"
#include "win32/dispatch/call_reply.h"

using namespace korvel;
using namespace korvel::app;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// Processes put into a session are there; every other one is in session 1.
// own: this process's session, which the worker asks about itself.
struct WorkerWorld {
  WorkerWorld() {
    sessionFunctions().sessionOf = [this](std::uint32_t pid, std::uint32_t& session) {
      std::lock_guard lock(mu);
      if (pid == ::GetCurrentProcessId() && !ownKnown) return false;
      auto it = of.find(pid);
      session = it == of.end() ? 1 : it->second;
      return true;
    };
  }
  ~WorkerWorld() { sessionFunctions() = windowsSessionFunctions(); }
  void put(std::uint32_t pid, std::uint32_t session) {
    std::lock_guard lock(mu);
    of[pid] = session;
  }
  std::mutex mu;
  std::map<std::uint32_t, std::uint32_t> of;
  bool ownKnown = true;
};

// A program that waits (two minutes at most) and is ended with the owner.
struct Waiting {
  Waiting() { proc = test::StartProgram(test::StandinPath(L"program_standin.exe"), {}); }
  ~Waiting() { end(); }
  void end() {
    ::TerminateProcess(proc.process.get(), 9);
    ::WaitForSingleObject(proc.process.get(), 60000);
  }
  test::StartedProcess proc;
};

void writeMark(const std::wstring& dir, std::uint32_t parent, std::uint32_t pid) {
  sideMark m;
  m.parent = parent;
  m.pid = pid;
  m.child = 7;
  m.logon = 1;
  m.at = 1;
  ASSERT_FALSE(storeMark(core::Narrow(dir), m));
}

}  // namespace

TEST(SideWorkerStart, RunsOnlyInAChildSessionOfALiveAppElsewhere) {
  WorkerWorld world;
  test::TempDir data;
  std::string dir = core::Narrow(data.path());
  Waiting app, ended;
  ended.end();
  enum Mark { none, appIn1, appIn3, endedApp, appMoved };
  struct Case {
    const char* name;
    bool ownKnown;
    std::uint32_t own, session;
    Mark mark;
    const char* want;  // "" for no error
  } cases[] = {
      {"session 0", true, 0, 0, appIn1, "not in the assistant's session 0 (this is 0)"},
      {"another session", true, 3, 4, appIn1, "not in the assistant's session 4 (this is 3)"},
      {"own session unknown", false, 3, 3, appIn1, "not in the assistant's session 3 (this is 0)"},
      {"no mark", true, 3, 3, none, "no Korvel app opened this session"},
      {"the app ended", true, 3, 3, endedApp, "no Korvel app opened this session"},
      {"the app's own session", true, 3, 3, appIn3, "no Korvel app opened this session"},
      {"the app is not in the mark's session", true, 3, 3, appMoved, "no Korvel app opened this session"},
      {"a live app in another session", true, 3, 3, appIn1, ""},
  };
  for (const Case& c : cases) {
    world.ownKnown = c.ownKnown;
    world.put(::GetCurrentProcessId(), c.own);
    world.put(app.proc.pid, c.mark == appIn3 ? 3 : c.mark == appMoved ? 2 : 1);
    ::DeleteFileW((data / L"side-session.json").c_str());
    if (c.mark == appIn1 || c.mark == appMoved) writeMark(data.path(), 1, app.proc.pid);
    if (c.mark == appIn3) writeMark(data.path(), 3, app.proc.pid);
    if (c.mark == endedApp) writeMark(data.path(), 1, ended.proc.pid);
    std::string sid;
    core::Error e = workerMayRun(dir, c.session, sid);
    EXPECT_EQ(e.Message(), c.want) << c.name;
    if (!e) {
      EXPECT_EQ(sid.rfind("S-1-", 0), 0u) << sid;
    }
  }
}

TEST(SideWorkerStart, ASecondWorkerOfTheSessionCannotListen) {
  WorkerWorld world;
  test::TempDir data;
  Waiting app;
  world.put(::GetCurrentProcessId(), 5);
  writeMark(data.path(), 1, app.proc.pid);
  std::string sid;
  ASSERT_FALSE(userSID(sid));
  win32::PipeListener first;
  ASSERT_FALSE(first.Listen(sidePipe(5), userOnly(sid)));
  core::Error e = RunSideWorker(core::Narrow(data.path()), "v-1", 5);
  EXPECT_EQ(e.Message(), "listen: the pipe has a server already (another worker runs here)");
  // It ended before it set anything up.
  EXPECT_FALSE(test::FileExists(data / L"work"));
}

TEST(SideWorkerStart, ItsPipeAdmitsTheUserAndSystemAlone) {
  EXPECT_EQ(userOnly("S-1-5-21-1-2-3-1001"), L"D:P(A;;GA;;;S-1-5-21-1-2-3-1001)(A;;GA;;;SY)");
}

namespace {

constexpr std::uint32_t kSession = 47;

// A worker serving the pipe of session kSession from this process, each
// connection on a task of its own, for a test world in which the app of
// the mark is either this process (the test speaks as the app) or another.
struct WorkerOnPipe : ::testing::Test {
  WorkerWorld world;
  test::TempDir data;
  std::string dir = core::Narrow(data.path());
  std::shared_ptr<sideWorker> worker = std::make_shared<sideWorker>();
  win32::PipeListener listener;
  std::thread acceptor;
  std::mutex mu;
  std::vector<std::thread> serving;
  std::atomic<int> exits{0};
  Waiting other;

  void SetUp() override {
    worker->dir = dir;
    worker->id = "worker-build";
    worker->session = kSession;
    worker->client = std::make_shared<Client>();
    deskParts(*worker->client, useWorkFolder(dir), dir);
    worker->exit = [this] { exits.fetch_add(1); };
    std::string sid;
    ASSERT_FALSE(userSID(sid));
    ASSERT_FALSE(listener.Listen(sidePipe(kSession), userOnly(sid)));
    acceptor = std::thread([this] {
      for (;;) {
        win32::PipeConn conn;
        if (listener.Accept(conn)) return;
        std::lock_guard lock(mu);
        serving.emplace_back([this, conn = std::move(conn)]() mutable { serveSideConn(*worker, std::move(conn)); });
      }
    });
  }
  void TearDown() override {
    listener.Stop();
    if (acceptor.joinable()) acceptor.join();
    std::lock_guard lock(mu);
    for (auto& t : serving) t.join();
  }
  // The app of the mark: this process, or a process that is not this one.
  void appIsThis() { writeMark(data.path(), 1, ::GetCurrentProcessId()); }
  void appIsAnother() { writeMark(data.path(), 1, other.proc.pid); }

  win32::PipeConn dial() {
    win32::PipeConn conn;
    EXPECT_FALSE(win32::DialPipe(sidePipe(kSession), 5s, conn));
    conn.SetDeadlineIn(60s);
    return conn;
  }
  // Sends one line and reads what comes back until the worker closes.
  std::string exchange(const std::string& line) {
    win32::PipeConn conn = dial();
    EXPECT_FALSE(conn.Write(line));
    std::string got;
    char buf[4096];
    std::size_t n = 0;
    while (!conn.Read(buf, sizeof buf, n)) got.append(buf, n);
    return got;
  }
  sideMsg answerTo(const sideMsg& m) {
    sideMsg a;
    std::string text = exchange(sideLine(m));
    EXPECT_FALSE(core::json::Unmarshal(text.substr(0, text.find('\n')), a)) << text;
    return a;
  }
  // A call relayed as the app relays it: its reply and the questions asked.
  win32::Reply relay(const std::string& call, const std::string& exe, bool go, int& asked) {
    win32::PipeConn conn = dial();
    asked = 0;
    std::string text = relayCall(conn, call, exe, [&] {
      ++asked;
      return go;
    });
    win32::Reply r;
    EXPECT_FALSE(core::json::Unmarshal(text, r)) << text;
    return r;
  }
};

const char kPohoda[] = "C:\\Program Files\\STORMWARE\\POHODA\\Pohoda.exe";

}  // namespace

TEST_F(WorkerOnPipe, AnyClientGetsHelloAndOnlyTheAppMore) {
  appIsAnother();
  test::LogCapture log;
  sideMsg hi;
  hi.Hello = true;
  sideMsg a = answerTo(hi);
  EXPECT_EQ(a.ID, "worker-build");
  EXPECT_EQ(a.Session, kSession);

  // Every other first message from a process that is not the app's is
  // closed without a word, and nothing of it runs.
  sideMsg quit;
  quit.Quit = true;
  sideMsg call;
  call.Exe = kPohoda;
  call.Call.text = R"({"n":"Getenv","a":["USERNAME"]})";
  sideMsg run;
  run.Run = sideRun{"C:\\POHODA\\Pohoda.exe", "\"C:\\POHODA\\Pohoda.exe\"", "C:\\POHODA"};
  sideMsg mrp;
  mrp.MRP = sideMRP{"C:\\MRP\\mrpks.exe", {}};
  for (const sideMsg& m : {quit, call, run, mrp}) EXPECT_EQ(exchange(sideLine(m)), "") << sideLine(m);
  EXPECT_EQ(exits.load(), 0);
  EXPECT_TRUE(log.Has("side worker: a call from process " + std::to_string(::GetCurrentProcessId()) +
                      ", not the app's: refused"));
  EXPECT_TRUE(worker->program.empty());

  // A stranger's first message is a hello or nothing: a longer one is cut off.
  EXPECT_EQ(exchange("{\"hello\":true,\"id\":\"" + std::string(20000, 'x') + "\"}\n"), "");
}

TEST_F(WorkerOnPipe, TheAppsCallRunsWithGoAndNoGuardedStepWithout) {
  appIsThis();
  std::string file = dir + "\\work\\from-the-app.txt";
  std::string write = core::Format(R"({"n":"WriteFile","a":[%s,"aGk="]})", core::json::Marshal(file));
  int asked = 0;
  win32::Reply refused = relay(write, kPohoda, false, asked);
  EXPECT_EQ(refused.Status, "blocked");
  EXPECT_EQ(refused.Code, "desktop_unavailable");
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(test::FileExists(core::Widen(file)));

  win32::Reply done = relay(write, kPohoda, true, asked);
  EXPECT_EQ(done.Status, "") << done.Msg;
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(test::ReadFileBytes(core::Widen(file)), "hi");
  EXPECT_EQ(worker->program, kPohoda);

  // The guard of the worker decides once the app said go.
  win32::Reply env = relay(R"({"n":"Getenv","a":["PATH"]})", kPohoda, true, asked);
  EXPECT_EQ(env.Status, "refused");
  EXPECT_EQ(env.Msg, "policy: environment variable PATH");
  win32::Reply user = relay(R"({"n":"Getenv","a":["USERNAME"]})", kPohoda, true, asked);
  ASSERT_EQ(user.Results.size(), 1u) << user.Msg;
  EXPECT_EQ(user.Results[0].text, core::json::Marshal(win32::Getenv("USERNAME")));
}

TEST_F(WorkerOnPipe, ACallWithoutAProgramIsRefusedByTheGuard) {
  appIsThis();
  int asked = 0;
  win32::Reply r = relay(R"({"n":"Getenv","a":["USERNAME"]})", "", true, asked);
  EXPECT_EQ(r.Status, "refused");
  EXPECT_EQ(r.Msg, "policy: no program is chosen in the app");
}

TEST_F(WorkerOnPipe, QuitIsAnsweredAndEndsTheWorker) {
  appIsThis();
  test::LogCapture log;
  sideMsg quit;
  quit.Quit = true;
  sideMsg a = answerTo(quit);
  EXPECT_EQ(a.ID, "worker-build");
  EXPECT_EQ(a.Session, 0u);
  EXPECT_EQ(exits.load(), 1);
  EXPECT_TRUE(log.Has("side worker: ends (another build)"));
}

TEST_F(WorkerOnPipe, XMLRunsOnlyPOHODAAndPAMICA) {
  appIsThis();
  test::TempDir programs;
  std::wstring record = programs / L"record.txt";
  ::SetEnvironmentVariableW(L"KORVEL_XML_RECORD", record.c_str());
  struct Case {
    const wchar_t* file;  // copied from the XML stand-in
    bool absolute;
    bool runs;
  } cases[] = {
      {L"Pohoda.exe", true, true},   {L"PAMICA.EXE", true, true},  {L"StwPam.exe", true, true},
      {L"notepad.exe", true, false}, {L"Pohoda.exe", false, false}, {L"pohoda.exe.bat", true, false},
  };
  for (const Case& c : cases) {
    std::wstring exe = programs / c.file;
    ASSERT_TRUE(::CopyFileW(test::StandinPath(L"xml_program.exe").c_str(), exe.c_str(), FALSE));
    ::DeleteFileW(record.c_str());
    std::string path = c.absolute ? core::Narrow(exe) : core::Narrow(c.file);
    sideMsg run;
    // The stand-in ends with exit code 2 on a line without its five arguments.
    run.Run = sideRun{path, "\"" + core::Narrow(exe) + "\" /XML", core::Narrow(programs.path())};
    sideMsg a = answerTo(run);
    if (c.runs) {
      EXPECT_EQ(a.Code, 2) << path;
      EXPECT_FALSE(a.Late);
      EXPECT_NE(a.Err, "") << path;
      EXPECT_TRUE(test::FileExists(record)) << path;
    } else {
      EXPECT_EQ(a.Err, "XML works only with POHODA and PAMICA") << path;
      EXPECT_EQ(a.Code, 0);
      EXPECT_FALSE(test::FileExists(record)) << path;
    }
    ::DeleteFileW(exe.c_str());
  }
  // Windows would start the program before the NUL.
  std::wstring notepad = programs / L"notepad.exe";
  ASSERT_TRUE(::CopyFileW(test::StandinPath(L"xml_program.exe").c_str(), notepad.c_str(), FALSE));
  sideMsg hidden;
  hidden.Run = sideRun{core::Narrow(notepad) + "\0\\Pohoda.exe"s, "\"" + core::Narrow(notepad) + "\" /XML",
                       core::Narrow(programs.path())};
  EXPECT_EQ(answerTo(hidden).Err, "XML works only with POHODA and PAMICA");
  EXPECT_FALSE(test::FileExists(record));
  ::SetEnvironmentVariableW(L"KORVEL_XML_RECORD", nullptr);
}

TEST_F(WorkerOnPipe, MRPRunsOnlyMRPKSWithTheConnectionTheServerChecked) {
  appIsThis();
  protocol::MRPRequest req;
  req.Command = protocol::mrpExports().begin()->first;
  req.Conn = "0123456789abcdef";
  req.Rev = "1";
  struct Case {
    std::string exe;
    std::string want;
  } cases[] = {
      {"C:\\MRP\\pohoda.exe", "MRP-K/S is not the program in use: nothing was done"},
      {"mrpks.exe", "MRP-K/S is not the program in use: nothing was done"},
      {"C:\\MRP\\mrpks.exe.lnk", "MRP-K/S is not the program in use: nothing was done"},
      // Windows would start C:\MRP\other.exe.
      {"C:\\MRP\\other.exe\0\\mrpks.exe"s, "MRP-K/S is not the program in use: nothing was done"},
      // No connection is kept in the data folder.
      {"C:\\MRP\\MRPKS.exe", std::string(protocol::kMRPConnectionChanged)},
  };
  for (const Case& c : cases) {
    sideMsg m;
    m.MRP = sideMRP{c.exe, req};
    sideMsg a = answerTo(m);
    EXPECT_EQ(a.Err, c.want) << c.exe;
    EXPECT_FALSE(a.Answer.has_value()) << c.exe;
  }
}

TEST_F(WorkerOnPipe, MRPRunsWithTheKeptConnectionItsRequestNames) {
  appIsThis();
  test::TempDir local;
  wchar_t before[4096] = {};
  DWORD had = ::GetEnvironmentVariableW(L"LOCALAPPDATA", before, 4096);
  ::SetEnvironmentVariableW(L"LOCALAPPDATA", local.path().c_str());
  ::SetEnvironmentVariableW(L"KORVEL_MRPKS_SCENARIO", (local / L"scenario.txt").c_str());
  std::wstring logDir = local / L"MRP\\Firma\\MRPKS\\Profil";
  ::SHCreateDirectoryExW(nullptr, logDir.c_str(), nullptr);
  std::string logLine = "log=" + core::Narrow(logDir + L"\\CmdLineLog.txt") + "\n";
  test::WriteFileBytes(local / L"scenario.txt", logLine);
  protocol::Login login;
  login.User = "KORVEL";
  login.Password = "Tajne-Heslo1";
  login.URL = "localhost/3050";
  login.DB = "C:\\Data";
  login.Firm = 3;
  login.ProfFV = "FV";
  ASSERT_FALSE(SaveLogin(dir, "mrp", login));
  protocol::MRPConn kept = mrpConn(login);
  std::string mrpks = core::Narrow(test::StandinPath(L"mrpks.exe"));
  test::LogCapture log;

  auto run = [&](const std::string& command, const std::string& rev, const std::string& data = "") {
    sideMsg m;
    m.MRP = sideMRP{mrpks, {}};
    m.MRP->Req.Conn = kept.ID();
    m.MRP->Req.Rev = rev;
    m.MRP->Req.Command = command;
    m.MRP->Req.Data.assign(data.begin(), data.end());
    return answerTo(m);
  };
  sideMsg exported = run("EXPCISRAD", kept.Rev());
  EXPECT_EQ(exported.Err, "");
  ASSERT_TRUE(exported.Answer.has_value());
  ASSERT_EQ(exported.Answer->Files.size(), 1u);
  EXPECT_EQ(exported.Answer->Files[0].Name, "export.xml");
  EXPECT_TRUE(log.Has("mrp: EXPCISRAD: <nil>"));

  // An import whose outcome is not known says so, with what came back.
  test::WriteFileBytes(local / L"scenario.txt", logLine + "mode=no-result\n");
  sideMsg imported = run("IMPFAKVY1", kept.Rev(), "<MRPKSData><IssuedInvoices><Invoice/></IssuedInvoices></MRPKSData>");
  EXPECT_EQ(imported.Err.rfind("outcome_unknown: ", 0), 0u) << imported.Err;
  EXPECT_TRUE(imported.Answer.has_value());

  // A connection changed since the server checked it runs nothing.
  sideMsg changed = run("EXPCISRAD", "0000000000000000");
  EXPECT_EQ(changed.Err, std::string(protocol::kMRPConnectionChanged));
  EXPECT_FALSE(changed.Answer.has_value());

  ::SetEnvironmentVariableW(L"KORVEL_MRPKS_SCENARIO", nullptr);
  ::SetEnvironmentVariableW(L"LOCALAPPDATA", had ? before : nullptr);
}
