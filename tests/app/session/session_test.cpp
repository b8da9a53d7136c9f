#include <gtest/gtest.h>

#include <windows.h>

#include "core/json.h"
#include "session_fixture.h"
#include "win32/dispatch/action_table.h"

namespace korvel::app {
namespace {

// Holds the executor with a job of its own until released (at the latest
// when it goes), so that calls wait behind it.
class HeldExecutor {
 public:
  explicit HeldExecutor(winclient::Executor& exec) {
    std::promise<void> held;
    thread_ = std::thread([&exec, &held, released = release_.get_future().share()] {
      win32::Call caps;
      caps.Name = "Caps";
      exec.Do(caps, [&](const std::string&, const win32::Action&, const win32::Args&) {
        held.set_value();
        released.wait();
        return core::Error{};
      });
    });
    held.get_future().wait();
  }
  ~HeldExecutor() { Release(); }
  void Release() {
    if (!thread_.joinable()) return;
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> release_;
  std::thread thread_;
};

TEST(Session, ConnectsProvesAndAnswersCallsOnItsConnection) {
  SessionFixture f;
  f.Start();
  auto conn = f.service.WaitConnection();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->userAgent, "trindle/abc1234");
  EXPECT_EQ(conn->path, "/ws");
  EXPECT_EQ(conn->helloProblem, "") << conn->helloText;
  EXPECT_TRUE(conn->proofVerified) << conn->proofProblem;
  ASSERT_TRUE(conn->hello.Device);
  EXPECT_EQ(conn->hello.Device->KeyKind, "software");
  EXPECT_EQ(conn->hello.Device->Key, f.signer->Public());
  EXPECT_EQ(conn->hello.Lang, "en");
  EXPECT_EQ(conn->helloText.find("\"installed\""), std::string::npos) << "no programs found";
  EXPECT_EQ(conn->helloText.find("\"program\""), std::string::npos);
  EXPECT_EQ(f.WaitState(1), (std::pair<bool, std::string>{true, ""}));

  // Several calls at once, with and without free.
  struct {
    std::int64_t seq;
    const char* call;
    bool free;
    const char* want;  // a part of the reply
  } calls[] = {
      {1, R"({"n":"ForegroundWindow"})", true,
       "ForegroundWindow: not an operation without a window (the command reads only files and databases)"},
      {2, R"({"n":"Caps"})", true, "policy: no program is chosen in the app"},
      {3, R"({"n":"Caps"})", false, "policy: no program is chosen in the app"},
      {4, R"({"n":7})", false, R"({"s":"error","m":"bad call: )"},
      {5, R"({"n":"NoSuchThing"})", false, R"(unknown action \"NoSuchThing\")"},
  };
  for (const auto& c : calls) ASSERT_TRUE(conn->SendCall(c.seq, c.call, c.free));
  for (const auto& c : calls) {
    std::string reply;
    ASSERT_TRUE(conn->WaitReply(c.seq, reply)) << "no reply to " << c.seq;
    EXPECT_NE(reply.find(c.want), std::string::npos) << "call " << c.seq << ": " << reply;
  }
}

TEST(Session, TheKeyIsKeptAcrossRuns) {
  std::vector<std::uint8_t> first;
  test::TempDir keep;
  std::string path = core::Narrow(keep / L"device.key");
  for (int run = 0; run < 2; ++run) {
    SessionFixture f;
    f.signer.reset();
    ASSERT_FALSE(softwareSigner(path, f.signer));
    f.client.Signer = f.signer;
    f.Start();
    auto conn = f.service.WaitConnection();
    ASSERT_TRUE(conn);
    EXPECT_TRUE(conn->proofVerified) << conn->proofProblem;
    ASSERT_TRUE(conn->hello.Device);
    if (run == 0) first = conn->hello.Device->Key;
    else EXPECT_EQ(conn->hello.Device->Key, first) << "a second start made a new device identity";
  }
}

TEST(Session, AHandshakeWithoutAChallengeIsRetriedAfterTheBackoff) {
  struct {
    const char* name;
    test::Handshake mode;
    const char* why;
  } cases[] = {
      {"another type", test::Handshake::WrongType, "the server did not send a challenge"},
      {"empty nonce", test::Handshake::EmptyNonce, "the server did not send a challenge"},
      {"bad JSON", test::Handshake::BadJSON, ""},
      {"no answer", test::Handshake::Stall, "timed out"},
  };
  for (const auto& c : cases) {
    SessionFixture f(c.mode);
    f.client.Timings.handshake = 300ms;
    f.Start();
    auto bad = f.service.WaitConnection();
    ASSERT_TRUE(bad) << c.name;
    auto [connected, why] = f.WaitState(1);
    EXPECT_FALSE(connected) << c.name;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    EXPECT_TRUE(bad->WaitEnded()) << c.name;
    EXPECT_TRUE(bad->received().empty()) << c.name << ": the agent said more after the hello";
    EXPECT_EQ(f.WaitBackoff(1), 1s) << c.name;

    f.service.SetHandshake(test::Handshake::Prove);
    f.Release();
    auto good = f.service.WaitConnection();
    ASSERT_TRUE(good) << c.name;
    EXPECT_TRUE(good->proofVerified) << c.name;
    EXPECT_EQ(f.WaitState(2).first, true) << c.name;
  }
}

TEST(Session, BackoffDoublesAndStartsOverAfterALongConnection) {
  SessionFixture f(test::Handshake::WrongType);
  LogWatch log;
  f.Start();
  struct {
    test::Handshake mode;
    std::int64_t lastSeconds;  // how long the connection seems to last
    std::chrono::seconds wait;
  } steps[] = {
      {test::Handshake::WrongType, 0, 1s}, {test::Handshake::WrongType, 0, 2s}, {test::Handshake::Prove, 59, 4s},
      {test::Handshake::Prove, 61, 1s},    {test::Handshake::WrongType, 0, 2s},
  };
  std::size_t n = 0;
  for (const auto& s : steps) {
    auto conn = f.service.WaitConnection();
    ASSERT_TRUE(conn) << "connection " << n + 1;
    if (s.mode == test::Handshake::Prove) {
      ASSERT_TRUE(conn->proofVerified);
      ASSERT_TRUE(Eventually([&] { return f.Current() != nullptr; }));
      f.offset += s.lastSeconds * 1'000'000'000LL;
      conn->Abort();
    }
    EXPECT_EQ(f.WaitBackoff(++n), s.wait) << "after connection " << n;
    std::size_t next = n < std::size(steps) ? n : n - 1;
    f.service.SetHandshake(steps[next].mode);
    f.Release();
  }
  EXPECT_TRUE(log.WaitFor("disconnected: "));
}

TEST(Session, AReplyFinishedAfterAReconnectIsAnsweredNowhere) {
  SessionFixture f;
  LogWatch log;
  f.Start();
  auto first = f.service.WaitConnection();
  ASSERT_TRUE(first && first->proofVerified);
  f.WaitUp(1);

  // Hold the executor so the call waits behind another job.
  HeldExecutor holder(*f.client.Exec);
  ASSERT_TRUE(first->SendCall(5, R"({"n":"Caps"})", true));
  // The call was admitted (it stamps the last call); then its connection
  // ends and the agent connects again.
  ASSERT_TRUE(Eventually([&] { return f.client.lastCall.load() != 0; }));
  first->Abort();
  EXPECT_EQ(f.WaitBackoff(1), 1s);
  f.Release();
  auto second = f.service.WaitConnection();
  ASSERT_TRUE(second && second->proofVerified);
  f.WaitUp(2);

  holder.Release();
  EXPECT_TRUE(log.WaitFor("answer to call 5 dropped: the connection it came from ended"));
  ASSERT_TRUE(second->SendCall(6, R"({"n":"Caps"})", true));
  std::string reply;
  ASSERT_TRUE(second->WaitReply(6, reply));
  for (const std::string& m : second->received())
    EXPECT_EQ(m.find("\"seq\":5"), std::string::npos) << "the old call was answered on the new connection: " << m;
}

TEST(Session, ACallIsValidFor110SecondsWhileItsConnectionLasts) {
  SessionFixture f;
  f.Start();
  auto conn = f.service.WaitConnection();
  ASSERT_TRUE(conn && conn->proofVerified);
  Conn current = f.WaitUp(1);
  ASSERT_TRUE(current);
  std::int64_t now = f.client.now();
  struct {
    std::int64_t ageMillis;
    bool valid;
  } cases[] = {{0, true}, {109'000, true}, {109'999, true}, {110'000, false}, {200'000, false}};
  for (const auto& c : cases)
    EXPECT_EQ(f.client.callValid(current, now - c.ageMillis * 1'000'000), c.valid) << c.ageMillis << " ms";

  // The guard callback refuses every step of a call that is no longer valid.
  protocol::Msg msg;
  msg.Free = true;
  win32::Guard stale = f.client.callGuard(msg, [] { return false; });
  win32::Action row;
  EXPECT_EQ(stale("ReadFile", row, {}).Message(), "the connection this call came from ended: nothing done");
  win32::Guard fresh = f.client.callGuard(msg, [] { return true; });
  EXPECT_EQ(fresh("ReadFile", row, {}).Message(), "no program is chosen in the app") << "free ReadFile reaches the Guard";

  conn->Abort();
  f.WaitBackoff(1);
  EXPECT_FALSE(f.client.callValid(current, now));
  EXPECT_EQ(f.client.ended(current).Message(), "the connection this command came from ended: nothing done");
}

TEST(Session, ClosingIntoAnUpdateClosesOnTheNextRequestAndDoesNotReconnect) {
  SessionFixture f;
  f.Start();
  auto conn = f.service.WaitConnection();
  ASSERT_TRUE(conn && conn->proofVerified);
  Conn current = f.WaitUp(1);
  ASSERT_TRUE(current);

  bool quit = false;
  f.client.work.Lock();
  EXPECT_FALSE(f.client.work.restart([] { return core::Error{}; }, [&] { quit = true; }));
  f.client.work.Unlock();
  EXPECT_TRUE(quit);
  EXPECT_EQ(f.client.ended(current).Message(), "the Korvel app restarts into its update: nothing done");

  ASSERT_TRUE(conn->SendCall(9, R"({"n":"Caps"})", true));
  EXPECT_TRUE(conn->WaitEnded()) << "the request did not close the connection";
  EXPECT_EQ(f.runEnded.get_future().wait_for(20s), std::future_status::ready) << "Run went on";
  EXPECT_EQ(f.service.Connections(), 1);
  for (const std::string& m : conn->received()) EXPECT_EQ(m.find("\"reply\""), std::string::npos) << m;
}

TEST(Session, MessagesAfterTheHandshake) {
  SessionFixture f;
  f.client.Timings.readLimit = 1 << 20;
  int connected = 0;
  f.client.OnConnected = [&] { ++connected; };
  f.Start();
  auto conn = f.service.WaitConnection();
  ASSERT_TRUE(conn && conn->proofVerified);

  // Two "ui" messages: the first of the connection tells the updater.
  ASSERT_TRUE(conn->SendText(R"({"type":"ui","text":"http://127.0.0.1/a"})"));
  ASSERT_TRUE(conn->SendText(R"({"type":"ui","text":"http://127.0.0.1/b"})"));
  ASSERT_TRUE(conn->SendText(R"({"type":"whatever","lang":"cs","extra":{"x":1}})"));
  ASSERT_TRUE(conn->SendOversized(1 << 20));  // exactly the limit
  ASSERT_TRUE(f.WaitMsgs(4));
  {
    std::lock_guard lock(f.mu);
    EXPECT_EQ(f.msgs[0].Text, "http://127.0.0.1/a");
    EXPECT_EQ(f.msgs[1].Text, "http://127.0.0.1/b");
    EXPECT_EQ(f.msgs[2].Type, "whatever");
    EXPECT_EQ(f.msgs[3].Text.size(), (1u << 20) - 25);
  }
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(f.client.chosenLanguage(), "cs");
  EXPECT_EQ(f.client.t("sk", "cs", "en"), "cs");

  // Data requests are answered on their connection.
  ASSERT_TRUE(conn->SendText(R"({"type":"xml","seq":11,"text":"PHg+","exe":"C:\\P\\Pohoda.exe"})"));
  protocol::Msg answer;
  ASSERT_TRUE(conn->Next(answer));
  EXPECT_EQ(answer.Type, "xmlreply");
  EXPECT_EQ(answer.Seq, 11);
  EXPECT_NE(answer.Err, "");

  struct {
    const char* name;
    std::function<bool(test::ServiceConn&)> send;
    const char* why;
  } enders[] = {
      {"over the limit", [](test::ServiceConn& c) { return c.SendOversized((1 << 20) + 1); },
       "a message larger than 1048576 bytes"},
      {"bad JSON", [](test::ServiceConn& c) { return c.SendText("{\"type\":"); }, ""},
      {"a call that is not JSON", [](test::ServiceConn& c) { return c.SendText(R"({"type":"call","call":})"); }, ""},
      {"closed by the service", [](test::ServiceConn& c) { c.Close(1001); return true; }, "status 1001"},
      {"dropped", [](test::ServiceConn& c) { c.Abort(); return true; }, ""},
  };
  std::size_t n = 1;
  for (const auto& e : enders) {
    ASSERT_TRUE(e.send(*conn)) << e.name;
    EXPECT_TRUE(conn->WaitEnded()) << e.name;
    auto [up, why] = f.WaitState(2 * n);
    EXPECT_FALSE(up) << e.name;
    EXPECT_NE(why.find(e.why), std::string::npos) << e.name << ": " << why;
    EXPECT_EQ(f.WaitBackoff(n), n == 1 ? 1s : std::chrono::seconds(1 << (n - 1))) << e.name;
    f.Release();
    conn = f.service.WaitConnection();
    ASSERT_TRUE(conn && conn->proofVerified) << e.name;
    ++n;
  }
}

TEST(Session, SendNeedsAConnection) {
  SessionFixture f;
  protocol::Msg target;
  target.Type = "target";
  target.Exe = "C:\\P\\Pohoda.exe";
  EXPECT_FALSE(f.client.Send(target));
  f.Start();
  auto conn = f.service.WaitConnection();
  ASSERT_TRUE(conn && conn->proofVerified);
  f.WaitUp(1);
  EXPECT_TRUE(f.client.Send(target));
  protocol::Msg got;
  ASSERT_TRUE(conn->Next(got));
  EXPECT_EQ(got.Type, "target");
  EXPECT_EQ(got.Exe, "C:\\P\\Pohoda.exe");
}

}  // namespace
}  // namespace korvel::app

namespace korvel::app {
namespace {

TEST(Session, HelloCarriesTheFoundAndChosenPrograms) {
  SessionFixture f;
  f.client.SetPrograms({"C:\\STORMWARE\\POHODA\\Pohoda.exe", "C:\\KROS\\Omega\\Omega.exe"},
                       "C:\\KROS\\Omega\\Omega.exe");
  f.Start();
  auto conn = f.service.WaitConnection();
  ASSERT_TRUE(conn && conn->proofVerified);
  EXPECT_EQ(conn->helloProblem, "") << conn->helloText;
  ASSERT_TRUE(conn->hello.Device);
  EXPECT_EQ(conn->hello.Device->Installed,
            (std::vector<std::string>{"C:\\STORMWARE\\POHODA\\Pohoda.exe", "C:\\KROS\\Omega\\Omega.exe"}));
  EXPECT_EQ(conn->hello.Device->Program, "C:\\KROS\\Omega\\Omega.exe");
  EXPECT_EQ(conn->hello.Device->LocalIP, "127.0.0.1");
  EXPECT_EQ(conn->helloText.find("\"side\""), std::string::npos) << "no assistant's desktop";
}

TEST(Session, TheServiceChoosesAProgram) {
  SessionFixture f;
  test::TempDir keep;
  f.client.Saved = core::Narrow(keep / L"program.txt");
  f.client.SetPrograms({"C:\\STORMWARE\\POHODA\\Pohoda.exe", "C:\\KROS\\Omega\\Omega.exe"},
                       "C:\\STORMWARE\\POHODA\\Pohoda.exe");
  int picked = 0;
  f.client.Pick = [&] {
    ++picked;
    return std::string();
  };
  f.Start();
  auto conn = f.service.WaitConnection();
  ASSERT_TRUE(conn && conn->proofVerified);
  f.WaitUp(1);

  // Not found here, then cancelled by the user: nothing is sent; then a
  // found one in other letter case.
  ASSERT_TRUE(conn->SendText(R"({"type":"choose","exe":"C:\\Other\\Olymp.exe"})"));
  ASSERT_TRUE(conn->SendText(R"({"type":"choose"})"));
  ASSERT_TRUE(Eventually([&] { return picked == 1; }));
  ASSERT_TRUE(conn->SendText(R"({"type":"choose","exe":"c:\\kros\\omega\\OMEGA.EXE"})"));
  protocol::Msg target;
  ASSERT_TRUE(conn->Next(target));
  EXPECT_EQ(target.Type, "target");
  EXPECT_EQ(target.Exe, "c:\\kros\\omega\\OMEGA.EXE");
  EXPECT_EQ(f.client.Guard->Program(), "c:\\kros\\omega\\OMEGA.EXE");
  EXPECT_EQ(test::ReadFileBytes(keep / L"program.txt"), "c:\\kros\\omega\\OMEGA.EXE");
  EXPECT_EQ(conn->received().size(), 1u) << "only the one target";
}

}  // namespace
}  // namespace korvel::app

namespace korvel::app {
namespace {

TEST(Session, WithAProgramChosenCallsRunOnTheExecutorAndAnswerTheirResults) {
  SessionFixture f;
  ::CreateDirectoryW((f.dir / L"POHODA").c_str(), nullptr);
  test::WriteFileBytes(f.dir / L"POHODA\\Pohoda.exe", "MZ");
  std::string exe = core::Narrow(f.dir / L"POHODA\\Pohoda.exe");
  f.client.SetPrograms({exe}, exe);
  f.Start();
  auto conn = f.service.WaitConnection();
  ASSERT_TRUE(conn && conn->proofVerified);
  ASSERT_TRUE(conn->SendCall(1, R"({"n":"Caps"})"));
  ASSERT_TRUE(conn->SendCall(2, R"({"n":"Caps"})", true));
  const std::string caps =
      R"(["batch","chain","calm","pin","exportview","lbtexts","sessionprograms","onixapi","documents",)"
      R"("krosaccount","raise","monitordpi","programwords","readdocument","folderdirs","ownstart","loginconn",)"
      R"("foregroundprogram"])";
  for (std::int64_t seq : {1, 2}) {
    std::string reply;
    ASSERT_TRUE(conn->WaitReply(seq, reply));
    EXPECT_EQ(reply, "{\"r\":[" + caps + "]}") << "call " << seq;
  }
}

}  // namespace
}  // namespace korvel::app

namespace korvel::app {
namespace {

TEST(Session, ABurstOfSlowCallsIsAnsweredAndTheAgentGoesOnServing) {
  SessionFixture f;
  f.Start();
  auto conn = f.service.WaitConnection();
  ASSERT_TRUE(conn && conn->proofVerified);
  f.WaitUp(1);

  // The executor is busy, so every call that starts waits for it.
  HeldExecutor holder(*f.client.Exec);

  constexpr int kBurst = 3000;
  for (int seq = 1; seq <= kBurst; ++seq) ASSERT_TRUE(conn->SendCall(seq, R"({"n":"Caps"})", true)) << seq;
  // The calls beyond the handlers in flight are answered at once.
  const std::string refused =
      R"({"s":"error","m":"too many commands at once: this one was not started (at most 128 run together): nothing done"})";
  int refusedCount = 0;
  for (int seq = Client::kMaxHandlers + 1; seq <= kBurst; ++seq) {
    std::string reply;
    ASSERT_TRUE(conn->WaitReply(seq, reply)) << "no reply to " << seq;
    EXPECT_EQ(reply, refused) << seq;
    refusedCount += reply == refused;
  }
  EXPECT_EQ(refusedCount, kBurst - Client::kMaxHandlers);

  // The ones that started run once the executor is free.
  holder.Release();
  for (int seq = 1; seq <= Client::kMaxHandlers; ++seq) {
    std::string reply;
    ASSERT_TRUE(conn->WaitReply(seq, reply)) << "no reply to " << seq;
    EXPECT_NE(reply.find("policy: no program is chosen in the app"), std::string::npos) << seq << ": " << reply;
  }
  // The same connection serves the next call.
  ASSERT_TRUE(conn->SendCall(kBurst + 1, R"({"n":"Caps"})", true));
  std::string reply;
  ASSERT_TRUE(conn->WaitReply(kBurst + 1, reply));
  EXPECT_NE(reply.find("policy: no program is chosen in the app"), std::string::npos) << reply;
  EXPECT_EQ(f.service.Connections(), 1);
  EXPECT_FALSE(conn->ended());
}

}  // namespace
}  // namespace korvel::app
