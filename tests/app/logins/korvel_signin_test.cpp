// The real korvel.exe fills a program's own sign-in window and the KROS
// account's sign-in page with logins kept through the page bridge and the
// stand-in credential prompt, asked by the stand-in service's calls.
#include <gtest/gtest.h>

#include "app/entry/started_program.h"
#include "core/json.h"
#include "core/utf.h"
#include "support/browser_window.h"
#include "support/credui_script.h"
#include "support/korvel_service.h"
#include "support/view_standin.h"
#include "support/signin_window.h"

using namespace korvel;
using namespace std::chrono_literals;

namespace {

std::string callJSON(const std::string& name, const core::json::Value& args) {
  return core::json::Value{{"n", name}, {"a", args}}.dump();
}

// korvel.exe with program chosen, connected to the service, and a login
// kept for product through the page and the stand-in prompt.
struct Agent {
  Agent(const std::wstring& program, const std::string& product, const std::string& answer,
        std::vector<std::pair<std::wstring, std::wstring>> env = {}) {
    env.push_back({L"LOCALAPPDATA", appData.path()});
    env.push_back({L"KORVEL_WEBVIEW_RECORD", record / L"view.txt"});
    app = std::make_unique<test::Started>(
        test::StandinPath(L"korvel.exe"),
        std::vector<std::wstring>{L"--server", core::Widen(service.URL()), L"--exe", program, L"--autostart=false"},
        env);
    conn = service.WaitConnection(30s);
    if (!conn) return;
    HWND hwnd = app->Window();
    if (!hwnd) return;
    std::string key = test::WaitPageKey(record / L"view.txt");
    if (key.empty()) return;
    prompt.Add({answer});
    test::SendViewCommand(test::ViewWindow(hwnd), core::Widen("message\nlogin:" + key + ":" + product + ":en"));
    protocol::Msg m;
    while (conn->NextLogin(product, m))
      if (!m.Text.empty()) {
        kept = true;
        break;
      }
  }
  ~Agent() {
    if (HWND hwnd = app ? app->Window() : nullptr) ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
    if (app) app->Wait();
  }
  std::string Call(const std::string& name, const core::json::Value& args) {
    std::string reply;
    ++seq;
    if (!conn->SendCall(seq, callJSON(name, args)) || !conn->WaitReply(seq, reply, 120s)) return "no reply";
    return reply;
  }

  test::TempDir appData, record;
  test::CredUIScript prompt;
  test::KorvelService service;
  std::unique_ptr<test::Started> app;
  std::shared_ptr<test::ServiceConn> conn;
  bool kept = false;
  std::int64_t seq = 0;
};

}  // namespace

TEST(KorvelSignIn, FillsTheChosenProgramsOwnSignInWindow) {
  const std::string password = "korvel-e2e-Heslo-ř";
  test::TempDir programs, others;
  test::SigninWindow pohoda(programs, L"Pohoda.exe", L"stormware");
  test::SigninWindow omega(others, L"Omega.exe", L"omega");
  Agent agent(programs / L"Pohoda.exe", "pohoda", "Účtovníčka\t" + password);
  ASSERT_TRUE(agent.kept) << test::LogOf(agent.appData);
  auto handle = [](const test::SigninWindow& w) { return static_cast<std::uint64_t>(w.Window()); };

  EXPECT_NE(agent.Call("ProgramLogin", {handle(pohoda), "pohoda"}).find("\"r\":[\"ok\"]"), std::string::npos);
  EXPECT_TRUE(pohoda.WaitForLine("submit user=Účtovníčka password=" + password)) << pohoda.Record();
  // The program refused it: the same login is not typed again by itself.
  EXPECT_NE(agent.Call("KeptLoginRefused", {"pohoda"}).find("\"r\":[true]"), std::string::npos);
  EXPECT_NE(agent.Call("ProgramLogin", {handle(pohoda), "pohoda"}).find("\"r\":[\"rejected\"]"), std::string::npos);
  EXPECT_NE(agent.Call("KeptLoginRefused", {"pohoda"}).find("\"r\":[false]"), std::string::npos);

  // Another program's window, or its key, is refused before anything runs.
  std::string reply = agent.Call("ProgramLogin", {handle(omega), "pohoda"});
  EXPECT_NE(reply.find("\"s\":\"refused\""), std::string::npos) << reply;
  EXPECT_NE(reply.find("policy: "), std::string::npos) << reply;
  reply = agent.Call("ProgramLogin", {handle(pohoda), "omega"});
  EXPECT_NE(reply.find(core::json::Marshal("policy: the kept login is only for the chosen program")), std::string::npos)
      << reply;
  EXPECT_FALSE(omega.Has("user Účtovníčka")) << omega.Record();

  for (const auto& text : agent.conn->received()) EXPECT_EQ(text.find(password), std::string::npos) << text;
  EXPECT_EQ(test::LogOf(agent.appData).find(password), std::string::npos);
}

TEST(KorvelSignIn, CompletesTheKROSAccountPage) {
  const std::string email = "uctovnicka@firma.sk", password = "korvel-e2e-KROS-ž";
  test::TempDir programs, programFiles;
  std::wstring onix = programs / L"Onix.exe";
  ASSERT_TRUE(::CopyFileW(test::StandinPath(L"program_standin.exe").c_str(), onix.c_str(), FALSE));
  test::BrowserWindow browser(programFiles.path(), L"msedge.exe", "plain", test::KROSPage(), test::KROSCallback(),
                              email, password);
  Agent agent(onix, "kros", email + "\t" + password,
              {{L"ProgramFiles", programFiles.path()}, {L"ProgramFiles(x86)", programFiles.path()},
               {L"ProgramW6432", programFiles.path()}});
  ASSERT_TRUE(agent.kept) << test::LogOf(agent.appData);

  EXPECT_NE(agent.Call("KROSAccountKept", core::json::Value::array()).find("\"r\":[\"ok\"]"), std::string::npos);
  std::string reply = agent.Call("KROSSignIn", core::json::Value::array());
  EXPECT_NE(reply.find("\"r\":[\"ok\"]"), std::string::npos) << reply << "\n" << browser.Record();
  EXPECT_TRUE(browser.Has("put email " + email)) << browser.Record();
  EXPECT_TRUE(browser.Has("press submit")) << browser.Record();

  for (const auto& text : agent.conn->received()) EXPECT_EQ(text.find(password), std::string::npos) << text;
  EXPECT_EQ(test::LogOf(agent.appData).find(password), std::string::npos);
}

TEST(KorvelSignIn, AKROSPageThatRefusesMarksTheAccount) {
  const std::string email = "uctovnicka@firma.sk";
  test::TempDir programs, programFiles;
  std::wstring onix = programs / L"Onix.exe";
  ASSERT_TRUE(::CopyFileW(test::StandinPath(L"program_standin.exe").c_str(), onix.c_str(), FALSE));
  test::BrowserWindow browser(programFiles.path(), L"chrome.exe", "plain", test::KROSPage(), test::KROSCallback(),
                              email, "the page's own password");
  Agent agent(onix, "kros", email + "\tkorvel-e2e-stare-heslo",
              {{L"ProgramFiles", programFiles.path()}, {L"ProgramFiles(x86)", programFiles.path()},
               {L"ProgramW6432", programFiles.path()}});
  ASSERT_TRUE(agent.kept) << test::LogOf(agent.appData);

  std::string reply = agent.Call("KROSSignIn", core::json::Value::array());
  EXPECT_NE(reply.find("\"r\":[\"invalid\"]"), std::string::npos) << reply << "\n" << browser.Record();
  protocol::Msg m;
  ASSERT_TRUE(agent.conn->NextLogin("kros", m));
  EXPECT_EQ(m.Text, std::string("\0rejected:", 10) + email);
  // Not sent again by itself.
  EXPECT_NE(agent.Call("KROSAccountKept", core::json::Value::array()).find("\"r\":[\"rejected\"]"), std::string::npos);
  EXPECT_NE(agent.Call("KROSSignIn", core::json::Value::array()).find("\"r\":[\"rejected\"]"), std::string::npos);
  int presses = 0;
  for (const auto& l : browser.Lines()) presses += l == "press submit";
  EXPECT_EQ(presses, 1) << browser.Record();
}
