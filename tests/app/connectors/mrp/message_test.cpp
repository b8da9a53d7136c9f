#include "app/connectors/mrp/mrp_message.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "app/connectors/mrp/mrp_login.h"
#include "app/connectors/mrp/runner.h"
#include "app/session/session_fixture.h"
#include "core/json.h"
#include "protocol/mrp/files.h"

namespace korvel::app {
namespace {

constexpr const char* kPassword = "Tajne-Heslo1";

// The kept logins in memory, by folder.
struct MemoryStore {
  std::mutex mu;
  std::map<std::string, MRPLogin> logins;
  int saves = 0;
  MemoryStore() {
    SetMRPLoginStore({[this](const std::string& dir) {
                        std::lock_guard lock(mu);
                        return logins[dir];
                      },
                      [this](const std::string& dir, const MRPLogin& l) {
                        std::lock_guard lock(mu);
                        logins[dir] = l;
                        saves++;
                        return core::Error{};
                      }});
  }
  ~MemoryStore() { SetMRPLoginStore({}); }
};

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
    f.client.Guard->Approve(exe);
    login.User = "KORVEL";
    login.Password = kPassword;
    login.URL = "localhost/3050";
    login.DB = "C:\\Data";
    login.Firm = 3;
    store.logins[f.client.LoginDir] = login;
    f.Start();
    conn = f.service.WaitConnection();
    if (!conn) {
      std::lock_guard lock(f.mu);
      for (auto& st : f.states) ADD_FAILURE() << "state " << st.first << " " << st.second;
    }
    ASSERT_TRUE(conn);
  }
  void TearDown() override { ::SetEnvironmentVariableW(L"KORVEL_MRPKS_SCENARIO", nullptr); }

  void scenario(const std::string& lines) { test::WriteFileBytes(tmp / L"scenario.txt", "log=" + logPath + "\n" + lines); }

  std::string request(const std::string& command, const std::string& extra = "") {
    protocol::MRPConn c = mrpConn(store.logins[f.client.LoginDir]);
    return R"({"conn":")" + c.ID() + R"(","rev":")" + c.Rev() + R"(","command":")" + command + "\"" + extra + "}";
  }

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
    while ((got = conn->Next(answer)) && answer.Type == "login") {
    }
    EXPECT_TRUE(got);
    EXPECT_EQ(answer.Type, "mrpreply");
    EXPECT_EQ(answer.Seq, seq);
    EXPECT_TRUE(answer.Text.empty() || answer.Err.empty());
    return answer;
  }

  test::TempDir tmp;
  MemoryStore store;
  MRPLogin login;
  SessionFixture f;
  std::string exe, logPath;
  std::shared_ptr<test::ServiceConn> conn;
};

TEST_F(MRPMessage, RefusalsBeforeAnythingRuns) {
  EXPECT_EQ(ask("").Err, "not a request");
  EXPECT_EQ(ask("[1]").Err, "not a request");
  EXPECT_EQ(ask(R"({"command":"expfakvy"})").Err, "the MRP command \"expfakvy\" is not one Korvel runs");
  EXPECT_EQ(ask(request("EXPCISRAD"), "C:\\Other\\mrpks.exe").Err, "the program in use changed before the command started");
  protocol::MRPConn c = mrpConn(login);
  EXPECT_EQ(ask(R"({"conn":")" + c.ID() + R"(","rev":"0000000000000000","command":"EXPCISRAD"})").Err,
            "connection_changed: the MRP-K/S connection or its profiles were changed in the Korvel app's window since "
            "the server checked them; nothing was done");
  EXPECT_EQ(ask(request("IMPFAKVY1", R"(,"data":"PE1SUEtTRGF0YT48SXNzdWVkSW52b2ljZXM+PEludm9pY2UvPjwvSXNzdWVkSW52b2ljZXM+PC9NUlBLU0RhdGE+")")).Err,
            "no command line profile is named for IMPFAKVY1 in the Korvel app's window; nothing was done");
  {
    std::lock_guard lock(store.mu);
    store.logins[f.client.LoginDir].Password = "kratke7";
  }
  EXPECT_EQ(ask(request("EXPCISRAD")).Err,
            "no MRP-K/S connection is kept: the user enters it in the Korvel app's window");
  f.client.Guard->Approve("C:\\Pohoda\\Pohoda.exe");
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
  ASSERT_EQ(ask(request("EXPFAKVY")).Err, "");
  {
    std::lock_guard lock(store.mu);
    EXPECT_EQ(store.logins[f.client.LoginDir].MRPDenied, std::vector<std::string>{key});
  }
  int saves = store.saves;
  ASSERT_EQ(ask(request("EXPFAKVY")).Err, "");
  EXPECT_EQ(store.saves, saves);
  scenario("result=1\n");
  ASSERT_EQ(ask(request("EXPFAKVY")).Err, "");
  {
    std::lock_guard lock(store.mu);
    EXPECT_TRUE(store.logins[f.client.LoginDir].MRPDenied.empty());
  }

  // An import whose outcome is unclear says so; a refused sign-in does not.
  login.ProfFV = "FV";
  {
    std::lock_guard lock(store.mu);
    store.logins[f.client.LoginDir].ProfFV = "FV";
  }
  std::string data = R"(,"data":"PE1SUEtTRGF0YT48SXNzdWVkSW52b2ljZXM+PEludm9pY2UvPjwvSXNzdWVkSW52b2ljZXM+PC9NUlBLU0RhdGE+")";
  scenario("mode=no-result\n");
  EXPECT_EQ(ask(request("IMPFAKVY1", data)).Err, "outcome_unknown: MRP-K/S wrote no result (<nil>)");
  scenario("mode=refuse-login\n");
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

TEST(MRPCleanupAtStart, RemovesWhatAnEarlierRunLeft) {
  test::TempDir tmp;
  ::SetEnvironmentVariableW(L"LOCALAPPDATA", tmp.path().c_str());
  std::string base;
  ASSERT_FALSE(mrpBase(base));
  ::SHCreateDirectoryExW(nullptr, core::Widen(base + "\\0123456789abcdef").c_str(), nullptr);
  test::WriteFileBytes(core::Widen(base + "\\0123456789abcdef\\command.xml"), "<UserPwd>x</UserPwd>");
  Client c;
  c.MRPCleanupAtStart();
  EXPECT_FALSE(test::FileExists(core::Widen(base)));
  c.MRPCleanupAtStart();  // nothing there: nothing to do
}

}  // namespace
}  // namespace korvel::app
