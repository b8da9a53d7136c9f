#include "app/connectors/mrp/mrp_message.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "app/connectors/mrp/mrp_login.h"
#include "app/connectors/mrp/runner.h"
#include "app/logins/login_store.h"
#include "app/session/session_fixture.h"
#include "core/json.h"
#include "protocol/mrp/files.h"

namespace korvel::app {
namespace {

constexpr const char* kPassword = "Tajne-Heslo1";

class MRPMessage : public ::testing::Test {
 protected:
  void SetUp() override {
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", tmp.path().c_str());
    ::SetEnvironmentVariableW(L"KORVEL_MRPKS_SCENARIO", (tmp / L"scenario.txt").c_str());
    std::wstring logDir = tmp / L"MRP\\Firma\\MRPKS\\Profil";
    ::SHCreateDirectoryExW(nullptr, logDir.c_str(), nullptr);
    logPath = core::Narrow(logDir + L"\\CmdLineLog.txt");
    scenario("");
    exe = core::Narrow(test::StandinPath(L"mrpks.exe"));
    f.client.LoginDir = core::Narrow(tmp.path());
    // The approved program is the one in use; a request that names another path is refused.
    f.client.Guard->Approve(exe);
    login.User = "KORVEL";
    login.Password = kPassword;
    login.URL = "localhost/3050";
    login.DB = "C:\\Data";
    login.Firm = 3;
    // Saved before f.Start(), so the session finds a kept connection from its beginning.
    ASSERT_FALSE(SaveLogin(f.client.LoginDir, "mrp", login));
    f.Start();
    conn = f.service.WaitConnection();
    // The session's states are reported before the assertion ends SetUp, as otherwise a failed
    // connection would give no cause. The lock is needed because the session may still be adding
    // to them.
    if (!conn) {
      std::lock_guard lock(f.mu);
      for (auto& st : f.states) ADD_FAILURE() << "state " << st.first << " " << st.second;
    }
    ASSERT_TRUE(conn);
  }
  void TearDown() override { ::SetEnvironmentVariableW(L"KORVEL_MRPKS_SCENARIO", nullptr); }

  void scenario(const std::string& lines) { test::WriteFileBytes(tmp / L"scenario.txt", "log=" + logPath + "\n" + lines); }

  // Reads the kept login at each call, so the id and revision stay right after keep() has changed
  // it. The extra text follows the command's closing quote and therefore has to start with a
  // comma.
  std::string request(const std::string& command, const std::string& extra = "") {
    protocol::MRPConn c = mrpConn(kept());
    return R"({"conn":")" + c.ID() + R"(","rev":")" + c.Rev() + R"(","command":")" + command + "\"" + extra + "}";
  }

  // Sends one request and waits for its reply, so calls run one after another and can share the
  // number 5. An empty exeText makes no claim about the program; a path given there has to match
  // the one in use.
  protocol::Msg ask(const std::string& text, const std::string& exeText = "", std::int64_t seq = 5) {
    protocol::Msg m;
    m.Type = "mrp";
    m.Seq = seq;
    m.Text = text;
    m.Exe = exeText;
    EXPECT_TRUE(conn->SendText(core::json::Marshal(m)));
    // The kept logins' status messages come on their own after the hello.
    protocol::Msg answer;
    bool got = false;
    // Each message is read into a fresh record: fields left out of the
    // reply must not keep a status message's values.
    while ((got = conn->Next(answer = protocol::Msg{})) && answer.Type == "login") {
    }
    EXPECT_TRUE(got);
    EXPECT_EQ(answer.Type, "mrpreply");
    EXPECT_EQ(answer.Seq, seq);
    // A reply carries a text or an error, not both.
    EXPECT_TRUE(answer.Text.empty() || answer.Err.empty());
    return answer;
  }

  protocol::Login kept() { return LoadLogin(f.client.LoginDir, "mrp"); }
  // Changes the file without telling the session. The next request sees the change, because the
  // app reads the login when it handles a request.
  void keep(const protocol::Login& l) { ASSERT_FALSE(SaveLogin(f.client.LoginDir, "mrp", l)); }
  // The login file's bytes: DPAPI's output differs at every write, so equal
  // bytes mean the file was not written again.
  std::string written() { return test::ReadFileBytes(core::Widen(loginFile(f.client.LoginDir, "mrp"))); }

  // Declared first and so destroyed last: the session, whose login folder this is, ends before it.
  test::TempDir tmp;
  protocol::Login login;
  SessionFixture f;
  std::string exe, logPath;
  std::shared_ptr<test::ServiceConn> conn;
};

TEST_F(MRPMessage, RefusalsBeforeAnythingRuns) {
  EXPECT_EQ(ask("").Err, "not a request");
  EXPECT_EQ(ask("[1]").Err, "not a request");
  // Command names are matched with their letter case. The request names no connection either, so
  // the command is checked first.
  EXPECT_EQ(ask(R"({"command":"expfakvy"})").Err, "the MRP command \"expfakvy\" is not one Korvel runs");
  EXPECT_EQ(ask(request("EXPCISRAD"), "C:\\Other\\mrpks.exe").Err, "the program in use changed before the command started");
  protocol::MRPConn c = mrpConn(login);
  EXPECT_EQ(ask(R"({"conn":")" + c.ID() + R"(","rev":"0000000000000000","command":"EXPCISRAD"})").Err,
            "connection_changed: the MRP-K/S connection or its profiles were changed in the Korvel app's window since "
            "the server checked them; nothing was done");
  // The login saved in SetUp has no profile for this import, and an import does not run without
  // one.
  EXPECT_EQ(ask(request("IMPFAKVY1", R"(,"data":"PE1SUEtTRGF0YT48SXNzdWVkSW52b2ljZXM+PEludm9pY2UvPjwvSXNzdWVkSW52b2ljZXM+PC9NUlBLU0RhdGE+")")).Err,
            "no command line profile is named for IMPFAKVY1 in the Korvel app's window; nothing was done");
  protocol::Login short7 = login;
  // One character below the least length of 8. The login is in the file, but it counts as no
  // connection.
  short7.Password = "kratke7";
  keep(short7);
  EXPECT_EQ(ask(request("EXPCISRAD")).Err,
            "no MRP-K/S connection is kept: the user enters it in the Korvel app's window");
  f.client.Guard->Approve("C:\\Pohoda\\Pohoda.exe");
  // The short password is still kept at this point, so this answer shows that the program is
  // checked before the connection.
  EXPECT_EQ(ask(request("EXPCISRAD")).Err, "MRP-K/S is not the program in use");
}

TEST_F(MRPMessage, ARunAnswersItsReplyAndKeepsTheRefusalList) {
  protocol::Msg a = ask(request("EXPCISRAD"), exe);
  ASSERT_EQ(a.Err, "");
  protocol::MRPReply reply;
  ASSERT_FALSE(core::json::Unmarshal(a.Text, reply));
  ASSERT_EQ(reply.Files.size(), 1u);
  EXPECT_EQ(reply.Files[0].Name, "export.xml");
  EXPECT_NE(reply.Log.find("----- END (EXPCISRAD)"), std::string::npos);

  // Result 3 notes the refusal once; an export that returns its list clears it.
  std::string key = mrpConn(login).ID() + "/EXPFAKVY";
  scenario("result=3\n");
  // Result 3 is not an error of the message: the reply goes out as usual and the app notes the
  // refusal on the side.
  ASSERT_EQ(ask(request("EXPFAKVY")).Err, "");
  EXPECT_EQ(kept().MRPDenied, std::vector<std::string>{key});
  std::string before = written();
  ASSERT_EQ(ask(request("EXPFAKVY")).Err, "");
  EXPECT_EQ(written(), before) << "a second refusal writes nothing";
  scenario("result=1\n");
  ASSERT_EQ(ask(request("EXPFAKVY")).Err, "");
  EXPECT_TRUE(kept().MRPDenied.empty());

  // An import whose outcome is unclear says so; a refused sign-in does not.
  login.ProfFV = "FV";
  // The profile belongs to what the revision covers. request() reads the login again below, so its
  // revision fits the new state.
  keep(login);
  std::string data = R"(,"data":"PE1SUEtTRGF0YT48SXNzdWVkSW52b2ljZXM+PEludm9pY2UvPjwvSXNzdWVkSW52b2ljZXM+PC9NUlBLU0RhdGE+")";
  scenario("mode=no-result\n");
  // The run's own error is the part after the prefix. The prefix is added for an import because
  // the program may have taken the data in before it ended.
  EXPECT_EQ(ask(request("IMPFAKVY1", data)).Err, "outcome_unknown: MRP-K/S wrote no result (<nil>)");
  scenario("mode=refuse-login\n");
  // Here the log shows that the sign-in failed, so it is certain that nothing was imported and the
  // prefix would mislead.
  EXPECT_EQ(ask(request("IMPFAKVY1", data)).Err,
            "MRP-K/S refused the sign-in of the kept MRP user (name or password); nothing was done: the user enters "
            "the MRP sign-in again in the Korvel app's window");
  scenario("mode=echo-log\n");
  EXPECT_EQ(ask(request("IMPFAKVY1", data)).Err, "");

  for (const std::string& m : conn->received()) EXPECT_EQ(m.find(kPassword), std::string::npos) << m;
  std::string base;
  ASSERT_FALSE(mrpBase(base));
  EXPECT_FALSE(test::FileExists(core::Widen(base)));
}

// An assistant's desktop that holds every program and answers its MRP-K/S
// runs as scripted.
class MRPSide : public Side {
 public:
  bool Holds(const std::string&) override { return true; }
  core::Error RunMRP(const std::string& exe, const protocol::MRPRequest& req, protocol::MRPReply& reply) override {
    std::lock_guard lock(mu);
    runs.emplace_back(exe, req.Command);
    reply.Log = "on the desktop";
    // The log is filled in whether or not the run fails; an empty text in error means success.
    return error.empty() ? core::Error() : core::Error::New(error);
  }
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> runs;
  // Set by the test between requests, when no run is under way, and therefore without the lock.
  std::string error;
};

TEST_F(MRPMessage, ADesktopThatHoldsMRPKSRunsTheCommandThere) {
  auto side = std::make_shared<MRPSide>();
  f.client.Side = side;
  protocol::Msg a = ask(request("EXPCISRAD"), exe);
  ASSERT_EQ(a.Err, "");
  protocol::MRPReply reply;
  ASSERT_FALSE(core::json::Unmarshal(a.Text, reply));
  // This text can come from the scripted desktop alone, so the local program did not answer.
  EXPECT_EQ(reply.Log, "on the desktop");
  {
    std::lock_guard lock(side->mu);
    EXPECT_EQ(side->runs, (std::vector<std::pair<std::string, std::string>>{{exe, "EXPCISRAD"}}));
  }

  // Its seat is named in a refusal for want of seats; other errors pass as they are.
  side->error = "no_seat: all 3 seats are taken";
  EXPECT_EQ(ask(request("EXPCISRAD")).Err,
            "no_seat: all 3 seats are taken. The assistant's own MRP-K/S window on its own desktop takes one seat "
            "while it runs: turning the assistant's own desktop off in the Korvel app closes it");
  side->error = "outcome_unknown: no answer from the assistant's own desktop: the pipe broke";
  EXPECT_EQ(ask(request("EXPCISRAD")).Err, side->error);
  std::lock_guard lock(side->mu);
  // Three requests made three runs: a failed run is not tried again.
  EXPECT_EQ(side->runs.size(), 3u);
}

TEST(MRPCleanupAtStart, RemovesWhatAnEarlierRunLeft) {
  test::TempDir tmp;
  ::SetEnvironmentVariableW(L"LOCALAPPDATA", tmp.path().c_str());
  std::string base;
  // The base folder is derived from LOCALAPPDATA, so the variable has to be set before this call.
  ASSERT_FALSE(mrpBase(base));
  ::SHCreateDirectoryExW(nullptr, core::Widen(base + "\\0123456789abcdef").c_str(), nullptr);
  // A command file holds the user's password, which is why a folder left by a run that was cut
  // short has to go at the next start.
  test::WriteFileBytes(core::Widen(base + "\\0123456789abcdef\\command.xml"), "<UserPwd>x</UserPwd>");
  Client c;
  c.MRPCleanupAtStart();
  EXPECT_FALSE(test::FileExists(core::Widen(base)));
  c.MRPCleanupAtStart();  // nothing there: nothing to do
}

}  // namespace
}  // namespace korvel::app
