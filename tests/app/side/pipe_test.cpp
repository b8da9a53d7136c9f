#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/side/pipe_client.h"
#include "app/side/pipe_msg.h"
#include "app/side/session_functions.h"
#include "core/json.h"
#include "core/utf.h"
#include "support/files.h"
#include "support/process.h"
#include "win32/dispatch/call_reply.h"
#include "win32/pipe/pipe.h"
#include "win32/process/process_image.h"

using namespace korvel;
using namespace korvel::app;
using namespace std::chrono_literals;

namespace {

// The sessions of a test world: the processes put into a session here are
// there, every other one (this test among them) in session 1.
struct SessionWorld {
  SessionWorld() {
    sessionFunctions().sessionOf = [this](std::uint32_t pid, std::uint32_t& session) {
      std::lock_guard lock(mu);
      auto it = of.find(pid);
      session = it == of.end() ? 1 : it->second;
      return true;
    };
  }
  ~SessionWorld() { sessionFunctions() = windowsSessionFunctions(); }
  void put(std::uint32_t pid, std::uint32_t session) {
    std::lock_guard lock(mu);
    of[pid] = session;
  }
  std::mutex mu;
  std::map<std::uint32_t, std::uint32_t> of;
};

// The scripted worker serving a session, started as exe (a copy of the
// stand-in under another name plays a program that is not the worker).
struct ScriptedWorker {
  ScriptedWorker(SessionWorld& world, std::uint32_t session, std::uint32_t app, const std::wstring& exe = L"")
      : session(session) {
    path = exe.empty() ? test::StandinPath(L"side_worker_script.exe") : exe;
    proc = test::StartProgram(path, {std::to_wstring(session), std::to_wstring(app)}, {},
                              "side_worker_script.exe did not start");
    world.put(proc.pid, session);
    // Listening once its pipe can be opened (a bound against a hang).
    for (int i = 0; i < 1200; ++i) {
      win32::PipeConn c;
      if (!win32::DialPipe(sidePipe(session), 100ms, c)) break;
      ::Sleep(50);
    }
  }
  ~ScriptedWorker() {
    ::TerminateProcess(proc.process.get(), 9);
    ::WaitForSingleObject(proc.process.get(), 60000);
  }
  std::string image() { return win32::ProcessImage(proc.pid); }
  std::uint32_t session;
  std::wstring path;
  test::StartedProcess proc;
};

}  // namespace

TEST(SidePipe, NameCarriesTheUserAndSession) {
  wchar_t before[256] = {};
  DWORD had = ::GetEnvironmentVariableW(L"USERNAME", before, 256);
  ::SetEnvironmentVariableW(L"USERNAME", L"Jana Nov\u00e1-k.1");
  EXPECT_EQ(sidePipe(7), L"\\\\.\\pipe\\korvel-side-Jana_Nov__k_1-7");
  ::SetEnvironmentVariableW(L"USERNAME", had ? before : nullptr);
}

TEST(SideMessages, LinesReadBackOneAtATime) {
  sideMsg call;
  call.Exe = "C:\\ONIX\\onix.exe";
  call.Call.text = R"({"n":"Windows","a":[1]})";
  sideMsg go;
  go.Go = true;
  std::string wire = sideLine(call) + "\n" + sideLine(go) + sideLine(sideMsg{});
  // The call is embedded as JSON, not as a text; empty fields are left out.
  EXPECT_EQ(sideLine(call), "{\"exe\":\"C:\\\\ONIX\\\\onix.exe\",\"call\":{\"n\":\"Windows\",\"a\":[1]}}\n");
  EXPECT_EQ(sideLine(go), "{\"go\":true}\n");
  for (std::size_t step : {std::size_t{1}, std::size_t{3}, wire.size()}) {
    std::size_t at = 0;
    sideReader reader([&](char* buf, std::size_t size, std::size_t& got) {
      if (at >= wire.size()) return core::Error::New("ended");
      got = std::min({step, size, wire.size() - at});
      std::memcpy(buf, wire.data() + at, got);
      at += got;
      return core::Error();
    });
    sideMsg a, b, c, d;
    ASSERT_FALSE(reader.Read(a));
    EXPECT_EQ(a.Exe, call.Exe);
    EXPECT_EQ(a.Call.text, call.Call.text);
    ASSERT_FALSE(reader.Read(b));
    EXPECT_TRUE(b.Go);
    ASSERT_FALSE(reader.Read(c));
    EXPECT_FALSE(c.Go);
    EXPECT_TRUE(reader.Read(d));
  }
}

TEST(SideMessages, AnEndlessLineIsRefused) {
  std::size_t fed = 0;
  sideReader reader(
      [&](char* buf, std::size_t size, std::size_t& got) {
        std::memset(buf, 'x', size);
        got = size;
        fed += size;
        return core::Error();
      },
      100000);
  sideMsg m;
  core::Error e = reader.Read(m);
  ASSERT_TRUE(e);
  EXPECT_NE(e.Message().find("longer than"), std::string::npos) << e.Message();
  EXPECT_LT(fed, 120000u);
}

struct PipeWithWorker : ::testing::Test {
  SessionWorld world;
};

TEST_F(PipeWithWorker, HelloAndCallsReachTheWorker) {
  ScriptedWorker worker(world, 2, ::GetCurrentProcessId());
  std::string image = worker.image();
  auto [id, session, err] = hello(2, image);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(id, "scripted-worker");
  EXPECT_EQ(session, 2u);

  // The worker's question before a guarded step gets go(); its message that
  // is neither a question nor a reply is passed over.
  for (bool go : {true, false}) {
    win32::PipeConn conn;
    ASSERT_FALSE(dialWorker(2, conn, image));
    std::string reply = relayCall(conn, R"({"n":"Windows","a":[]})", "C:\\ONIX\\onix.exe", [go] { return go; });
    EXPECT_EQ(reply, std::string("{\"r\":[") + (go ? "true" : "false") +
                         ",\"C:\\\\ONIX\\\\onix.exe\",{\"n\":\"Windows\",\"a\":[]}]}");
  }
}

TEST_F(PipeWithWorker, ConnectionsOpenAtOnceAreAllServed) {
  ScriptedWorker worker(world, 2, ::GetCurrentProcessId());
  std::string image = worker.image();
  std::vector<win32::PipeConn> conns(4);
  for (auto& c : conns) ASSERT_FALSE(dialWorker(2, c, image));
  for (auto it = conns.rbegin(); it != conns.rend(); ++it) {
    std::string reply = relayCall(*it, R"({"n":"MySession"})", "", [] { return true; });
    EXPECT_EQ(reply, R"({"r":[true,"",{"n":"MySession"}]})");
  }
}

TEST_F(PipeWithWorker, APipeOfAnotherServerGetsNothing) {
  test::TempDir dir;
  std::wstring rogue = dir / L"rogue.exe";
  ASSERT_TRUE(::CopyFileW(test::StandinPath(L"side_worker_script.exe").c_str(), rogue.c_str(), FALSE));
  std::string workerPath = win32::ProcessImage(::GetCurrentProcessId());
  {
    // Another program serving the pipe in the assistant's session.
    ScriptedWorker other(world, 3, ::GetCurrentProcessId(), rogue);
    std::string expected = core::Narrow(test::StandinPath(L"side_worker_script.exe"));
    win32::PipeConn conn;
    core::Error e = dialWorker(3, conn, expected);
    ASSERT_TRUE(e);
    EXPECT_NE(e.Message().find("is not the assistant's worker"), std::string::npos) << e.Message();
    EXPECT_FALSE(conn);
  }
  {
    // The worker's own program, but in a session other than the one asked for.
    ScriptedWorker elsewhere(world, 4, ::GetCurrentProcessId());
    world.put(elsewhere.proc.pid, 5);
    auto [id, session, e] = hello(4, elsewhere.image());
    ASSERT_TRUE(e);
    EXPECT_NE(e.Message().find("is not in the assistant's session 4"), std::string::npos) << e.Message();
  }
  {
    // A server in the app's own session.
    win32::PipeListener own;
    ASSERT_FALSE(own.Listen(sidePipe(1), L"D:(A;;GA;;;WD)"));
    std::thread accept([&] {
      win32::PipeConn c;
      (void)own.Accept(c);
    });
    win32::PipeConn conn;
    core::Error e = dialWorker(1, conn, workerPath);
    own.Stop();
    accept.join();
    ASSERT_TRUE(e);
    EXPECT_NE(e.Message().find("is not in the assistant's session 1"), std::string::npos) << e.Message();
  }
}

TEST_F(PipeWithWorker, ASecondServerOfTheNameCannotListen) {
  ScriptedWorker worker(world, 6, ::GetCurrentProcessId());
  win32::PipeListener second;
  core::Error e = second.Listen(sidePipe(6), L"D:(A;;GA;;;WD)");
  ASSERT_TRUE(e);
  EXPECT_NE(e.Message().find("has a server already"), std::string::npos) << e.Message();
  // The worker still answers.
  auto [id, session, err] = hello(6, worker.image());
  EXPECT_FALSE(err) << err.Message();
}

TEST_F(PipeWithWorker, ACallFromAnotherProcessIsClosedUnanswered) {
  // A worker that takes calls only from another process: this one is a rogue
  // client to it. Hello is answered to anyone the pipe lets in.
  ScriptedWorker worker(world, 8, ::GetCurrentProcessId() + 4);
  auto [id, session, err] = hello(8, worker.image());
  ASSERT_FALSE(err) << err.Message();
  win32::PipeConn conn;
  ASSERT_FALSE(dialWorker(8, conn, worker.image()));
  bool asked = false;
  std::string reply = relayCall(conn, R"({"n":"Windows"})", "", [&] { return asked = true; });
  EXPECT_FALSE(asked);
  win32::Reply r;
  ASSERT_FALSE(core::json::Unmarshal(reply, r)) << reply;
  EXPECT_EQ(r.Status, "outcome_unknown");
  EXPECT_EQ(r.Msg.rfind("no answer from the assistant's own desktop: ", 0), 0u) << r.Msg;
}
