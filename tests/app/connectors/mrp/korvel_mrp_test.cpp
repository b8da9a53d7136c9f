// The real korvel.exe with the stand-in service, the stand-in credential
// prompt and the stand-in mrpks.exe: the MRP-K/S connection kept through the
// page, the service's "mrp" messages answered with their "mrpreply", and no
// password in any answer, log or file left behind.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <functional>

#include "app/entry/started_program.h"
#include "core/json.h"
#include "core/utf.h"
#include "protocol/mrp/conn.h"
#include "protocol/mrp/request.h"
#include "support/credui_script.h"
#include "support/korvel_service.h"
#include "support/view_standin.h"

using namespace korvel;
using namespace std::chrono_literals;

// The stages share one service connection and depend on their order: a command refused while
// nothing is kept, the sign-in, commands under the kept connection, an outdated revision, the
// forgetting, then the close. The searches for the password come after the program has ended, so
// they cover everything it sent or wrote.
TEST(KorvelMRP, TheServicesCommandsGetTheirRepliesWithoutThePassword) {
  // The last letter is outside ASCII, so the password also passes through the conversions between
  // UTF-8 and UTF-16.
  const std::string secret = "Mrp-Heslo-9ž";
  test::TempDir appData, record, programs;
  std::wstring mrpks = programs / L"mrpks.exe";
  ASSERT_TRUE(::CopyFileW(test::StandinPath(L"mrpks.exe").c_str(), mrpks.c_str(), FALSE));
  std::wstring logDir = appData / L"MRP\\Firma\\MRPKS\\Profil";
  ::SHCreateDirectoryExW(nullptr, logDir.c_str(), nullptr);
  auto scenario = [&](const std::string& lines) {
    test::WriteFileBytes(record / L"scenario.txt", "log=" + core::Narrow(logDir) + "\\CmdLineLog.txt\n" + lines);
  };
  scenario("");

  test::CredUIScript prompt;
  test::KorvelService service;
  test::Started app(test::StandinPath(L"korvel.exe"),
                    {L"--server", core::Widen(service.URL()), L"--exe", mrpks, L"--autostart=false"},
                    {{L"LOCALAPPDATA", appData.path()},
                     {L"KORVEL_WEBVIEW_RECORD", record / L"view.txt"},
                     {L"KORVEL_MRPKS_SCENARIO", record / L"scenario.txt"}});
  auto conn = service.WaitConnection(30s);
  ASSERT_NE(conn, nullptr) << test::LogOf(appData);
  protocol::Msg m;
  ASSERT_TRUE(conn->NextLogin("mrp", m, 60s));
  EXPECT_EQ(m.Text, "") << "no connection kept at first";

  // A command before any connection is kept.
  protocol::Msg ask;
  ask.Type = "mrp";
  ask.Seq = 1;
  // Neither id matches a connection, yet the answer below is that none is kept: that check comes
  // before any comparison of ids.
  ask.Text = R"({"conn":"0000000000000000","rev":"0000000000000000","command":"EXPCISRAD"})";
  ASSERT_TRUE(conn->Send(ask));
  // Matches both the type and the number, so neither a login message nor the reply to another
  // command is taken for the one awaited.
  auto replyTo = [&](std::int64_t seq, protocol::Msg& out) {
    return conn->NextWhere([seq](const protocol::Msg& x) { return x.Type == "mrpreply" && x.Seq == seq; }, out, 60s);
  };
  ASSERT_TRUE(replyTo(1, m)) << test::LogOf(appData);
  EXPECT_EQ(m.Err, "no MRP-K/S connection is kept: the user enters it in the Korvel app's window");

  // The page's sign-in: the stand-in prompt answers, the test export runs.
  HWND hwnd = app.Window();
  ASSERT_NE(hwnd, nullptr);
  // Both page messages below, the sign-in and the forgetting, carry this key in their text, so it
  // has to be read before the first is sent.
  std::string key = test::WaitPageKey(record / L"view.txt");
  ASSERT_NE(key, "");
  HWND view = test::ViewWindow(hwnd);
  ASSERT_NE(view, nullptr);
  // Queued before the page's message goes out, because handling that message opens the prompt. A
  // tab parts the name from the password, and the name typed in small letters is reported as
  // KORVEL.
  prompt.Add({"korvel\t" + secret});
  test::SendViewCommand(
      view, core::Widen("message\nmrp:" + key + R"(:en:{"server":"localhost/3050","database":"C:\\MRP\\Data","firm":2})"));
  ASSERT_TRUE(conn->NextLogin("mrp", m, 60s)) << test::LogOf(appData);
  protocol::MRPConn kept;
  // Unmarshal returns an error, so a false value means that the text was read.
  ASSERT_FALSE(core::json::Unmarshal(m.Text, kept)) << m.Text;
  EXPECT_EQ(kept.User, "KORVEL");
  EXPECT_EQ(kept.Database, "C:\\MRP\\Data");

  // The request is the tail of a JSON object, completed in the loop with the connection's id and
  // revision. An empty wantErr means success, and the file count is compared only then: export.xml
  // and extra.csv make 2.
  struct Command {
    std::string scenario, request, wantErr;
    std::size_t files;
  } commands[] = {
      // The password echoed in MRP-K/S's log: the line is not returned.
      {"mode=echo-log\nfiles=extra.csv", R"("command":"EXPFAKVY","filter":{"UUID":"u-1"})", "", 2},
      {"mode=echo-result", R"("command":"EXPCISRAD")",
       "MRP-K/S's result file is not used: MRP-K/S's answer holds the MRP password outside its connection details: "
       "it is not returned",
       0},
      {"mode=refuse-login", R"("command":"EXPCISRAD")",
       "MRP-K/S refused the sign-in of the kept MRP user (name or password); nothing was done: the user enters the "
       "MRP sign-in again in the Korvel app's window",
       0},
  };
  std::int64_t seq = 10;
  for (const Command& c : commands) {
    SCOPED_TRACE(c.request);
    scenario(c.scenario + "\n");
    ask.Seq = ++seq;
    ask.Exe = core::Narrow(mrpks);
    // The id and revision are computed from the connection as the login message gave it, the way a
    // service has to do it, so this also shows that both sides arrive at the same values.
    ask.Text = R"({"conn":")" + kept.ID() + R"(","rev":")" + kept.Rev() + R"(",)" + c.request + "}";
    ASSERT_TRUE(conn->Send(ask));
    ASSERT_TRUE(replyTo(seq, m)) << test::LogOf(appData);
    EXPECT_EQ(m.Err, c.wantErr);
    // A refused command has no reply text to read.
    if (!c.wantErr.empty()) continue;
    protocol::MRPReply reply;
    ASSERT_FALSE(core::json::Unmarshal(m.Text, reply)) << m.Text;
    EXPECT_EQ(reply.Files.size(), c.files);
    EXPECT_NE(reply.Log.find("----- END (EXPFAKVY) -----"), std::string::npos) << reply.Log;
    EXPECT_NE(std::string(reply.Result.begin(), reply.Result.end()).find("<Result>1</Result>"), std::string::npos);
  }
  // A profile changed in the app since the service looked: nothing runs.
  ask.Seq = ++seq;
  // The id is right and the revision alone differs, so the refusal can come from nothing else.
  ask.Text = R"({"conn":")" + kept.ID() + R"(","rev":"0123456789abcdef","command":"EXPCISRAD"})";
  ASSERT_TRUE(conn->Send(ask));
  ASSERT_TRUE(replyTo(seq, m));
  EXPECT_EQ(m.Err.rfind("connection_changed: ", 0), 0u) << m.Err;

  // Forgotten through the page.
  test::SendViewCommand(view, core::Widen("message\nlogout:" + key + ":mrp:en"));
  ASSERT_TRUE(conn->NextLogin("mrp", m, 60s));
  EXPECT_EQ(m.Text, "");

  ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  // The log and the files are read after the exit, when nothing more can be added to them.
  EXPECT_EQ(app.Wait(), 0u);
  for (const auto& text : conn->received()) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  std::string log = test::LogOf(appData);
  // An absent error prints as <nil>. Finding this line also shows that the log being searched does
  // cover the runs.
  EXPECT_NE(log.find("mrp: EXPFAKVY: <nil>"), std::string::npos) << log;
  std::size_t files = 0;
  test::EachFile(appData / L"Trindle", [&](const std::wstring& path) {
    ++files;
    EXPECT_EQ(test::ReadFileBytes(path).find(secret), std::string::npos) << core::Narrow(path);
  });
  // Without a count, a wrong or empty folder would let the search for the password pass unnoticed.
  EXPECT_GT(files, 0u);
  EXPECT_FALSE(test::FileExists(appData / L"Trindle\\mrp-run")) << "no run folder, no command.xml";
}
