// The real korvel.exe with the assistant's own desktop, in a session world of
// the tests: the user turns the desktop on from the page, the stand-in
// Remote Desktop control's connect makes the child session, the stand-in
// scheduler starts the worker there, and the worker answers the service's
// calls, XML jobs and MRP-K/S commands; turning the desktop off signs the
// child session out.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <regex>

#include "app/entry/started_program.h"
#include "app/logins/login_store.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/utf.h"
#include "protocol/mrp/conn.h"
#include "protocol/mrp/request.h"
#include "support/credui_script.h"
#include "support/korvel_service.h"
#include "support/rdp_control.h"
#include "support/session_world.h"
#include "support/view_standin.h"

using namespace korvel;
using namespace std::chrono_literals;

namespace {

using Env = std::vector<std::pair<std::wstring, std::wstring>>;

Env operator+(Env a, const Env& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string SideLog(const test::TempDir& appData) {
  std::wstring path = appData / L"Trindle\\mcp-side.log";
  return test::FileExists(path) ? test::ReadFileBytes(path) : "";
}

// Waits for the "side" report of state; its generation.
bool WaitSide(test::ServiceConn& conn, const std::string& state, protocol::Msg& out,
              std::chrono::milliseconds timeout = 120s) {
  return conn.NextWhere([&](const protocol::Msg& m) { return m.Type == "side" && m.Text == state; }, out, timeout);
}


// A korvel.exe of the chosen program exe in a session world where child
// sessions are on, with the stand-in service and the stand-in view.
struct WorldApp {
  test::TempDir appData, programs, record, worldDir;
  test::WorldFile world{worldDir, test::SignedInWorld(), false};
  test::KorvelService service;
  std::unique_ptr<test::Started> app;
  std::shared_ptr<test::ServiceConn> conn;
  HWND hwnd = nullptr, view = nullptr;
  std::string key;

  WorldApp() {
    test::RegisterRdpControl();
    // The app, and the worker it starts through the scheduler, live in the world.
    world.Admit(L"korvel.exe");
  }
  std::wstring data() const { return appData / L"Trindle"; }
  // Starts the app with the extra variables; false when it did not connect.
  bool Start(const std::wstring& exe, const Env& env) {
    app = std::make_unique<test::Started>(
        test::StandinPath(L"korvel.exe"),
        std::vector<std::wstring>{L"--server", core::Widen(service.URL()), L"--exe", exe, L"--autostart=false"},
        Env{{L"LOCALAPPDATA", appData.path()}, {L"KORVEL_WEBVIEW_RECORD", record / L"view.txt"}} + env +
            world.Env());
    conn = service.WaitConnection(30s);
    return conn && conn->WaitHandshake();
  }
  // Finds the window, its view and the page's key; false when one is missing.
  bool OpenPage() {
    hwnd = app->Window();
    key = test::WaitPageKey(record / L"view.txt");
    view = hwnd ? test::ViewWindow(hwnd) : nullptr;
    return hwnd && view && !key.empty();
  }
  // The page's command: "side:on" is sent as "side:<key>:on".
  void Page(const std::string& command) {
    test::SendViewCommand(view, core::Widen("message\n" + command.substr(0, command.find(':')) + ":" + key +
                                            command.substr(command.find(':'))));
  }
  std::string Logs() const { return test::LogOf(appData) + SideLog(appData); }
};

}  // namespace

TEST(KorvelSide, TurnedOnFromThePageTheWorkerAnswersCallsAndXMLAndOffSignsItOut) {
  WorldApp w;
  std::wstring pohoda = w.programs / L"Pohoda.exe";
  ASSERT_TRUE(::CopyFileW(test::StandinPath(L"xml_program.exe").c_str(), pohoda.c_str(), FALSE));
  std::string exe = core::Narrow(pohoda);
  std::wstring data = w.data();
  ::CreateDirectoryW(data.c_str(), nullptr);
  protocol::Login login;
  login.User = "účtovník";
  login.Password = "heslo";
  ASSERT_FALSE(app::SaveLogin(core::Narrow(data), app::installLoginKey("pohoda", exe, {exe}), login));

  ASSERT_TRUE(w.Start(pohoda, {{L"KORVEL_XML_RECORD", w.record / L"seen.txt"}})) << w.Logs();
  auto& conn = w.conn;
  ASSERT_TRUE(conn->hello.Device);
  EXPECT_EQ(conn->hello.Device->Side, "off") << conn->helloText;
  ASSERT_TRUE(w.OpenPage()) << w.Logs();

  // On: "starting" at once, "ready" once the worker answers in the child session.
  w.Page("side:on");
  protocol::Msg m;
  ASSERT_TRUE(WaitSide(*conn, "starting", m, 30s)) << test::LogOf(w.appData);
  ASSERT_TRUE(WaitSide(*conn, "ready", m)) << w.Logs();
  std::int32_t gen = m.SideGen;
  EXPECT_GT(gen, 0);
  EXPECT_EQ(test::ReadFileBytes(data + L"\\side.txt"), "on");
  test::World world = w.world.Read();
  ASSERT_NE(world.child, 0u);
  std::uint32_t child = world.child;
  std::uint32_t worker = 0;
  for (const auto& [pid, session] : world.processes)
    if (session == child) worker = pid;
  ASSERT_NE(worker, 0u) << "the scheduler started the worker in the child session";
  EXPECT_NE(SideLog(w.appData).find("side worker "), std::string::npos) << SideLog(w.appData);

  // A call for the assistant's desktop runs in the worker; one with an old
  // generation is refused there.
  ASSERT_TRUE(conn->SendText(core::Format(
      R"({"type":"call","seq":41,"call":{"n":"MySession","a":[]},"side":true,"sideGen":%d})", gen)));
  std::string reply;
  ASSERT_TRUE(conn->WaitReply(41, reply, 60s)) << test::LogOf(w.appData);
  EXPECT_TRUE(std::regex_match(reply, std::regex(R"(\{"r":\[[0-9]+\]\})"))) << reply;
  ASSERT_TRUE(conn->SendText(core::Format(
      R"({"type":"call","seq":42,"call":{"n":"Info","a":[1]},"side":true,"sideGen":%d})", gen + 1)));
  ASSERT_TRUE(conn->WaitReply(42, reply, 60s));
  EXPECT_NE(reply.find(R"("c":"desktop_unavailable")"), std::string::npos) << reply;

  // POHODA belongs to the assistant's desktop: its XML job runs there.
  protocol::Msg xml;
  xml.Type = "xml";
  xml.Seq = 43;
  xml.DB = "StwPh_1_2024";
  xml.Text = core::Base64Encode(std::string(
      "<?xml version=\"1.0\" encoding=\"Windows-1250\"?><dat:dataPack xmlns:dat=\"d\"><dat:dataPackItem id=\"1\"/>"
      "</dat:dataPack>"));
  ASSERT_TRUE(conn->Send(xml));
  ASSERT_TRUE(conn->NextWhere([](const protocol::Msg& x) { return x.Type == "xmlreply" && x.Seq == 43; }, m, 120s))
      << w.Logs();
  EXPECT_EQ(m.Err, "");
  std::vector<std::uint8_t> body;
  ASSERT_FALSE(core::Base64Decode(m.Text, body));
  EXPECT_NE(std::string(body.begin(), body.end()).find("responsePack"), std::string::npos);
  std::string seen = test::ReadFileBytes(w.record / L"seen.txt");
  EXPECT_NE(seen.find("\n/XML\n"), std::string::npos) << seen.substr(0, 400);

  // Off: reported at once, the child session signed out, the worker gone,
  // the mark and the choice removed.
  w.Page("side:off");
  ASSERT_TRUE(WaitSide(*conn, "off", m, 60s)) << test::LogOf(w.appData);
  world = w.world.Read();
  bool signedOut = false;
  for (const auto& s : world.signedOut) signedOut = signedOut || s.session == child;
  EXPECT_TRUE(signedOut) << test::LogOf(w.appData);
  EXPECT_EQ(world.find(child), nullptr);
  EXPECT_FALSE(test::FileExists(data + L"\\side.txt"));
  EXPECT_FALSE(test::FileExists(data + L"\\side-session.json"));
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, worker);
  if (h) {
    EXPECT_EQ(::WaitForSingleObject(h, 10000), WAIT_OBJECT_0) << "the worker ended";
    ::CloseHandle(h);
  }

  ::PostMessageW(w.hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(w.app->Wait(), 0u);
  EXPECT_EQ(test::LogOf(w.appData).find("heslo"), std::string::npos);
  EXPECT_EQ(SideLog(w.appData).find("heslo"), std::string::npos);
}

TEST(KorvelSide, MRPKSCommandsRunOnTheAssistantsDesktop) {
  const std::string secret = "Mrp-Heslo-9ž";
  WorldApp w;
  std::wstring mrpks = w.programs / L"mrpks.exe";
  ASSERT_TRUE(::CopyFileW(test::StandinPath(L"mrpks.exe").c_str(), mrpks.c_str(), FALSE));
  std::wstring logDir = w.appData / L"MRP\\Firma\\MRPKS\\Profil";
  ::SHCreateDirectoryExW(nullptr, logDir.c_str(), nullptr);
  test::WriteFileBytes(w.record / L"scenario.txt", "log=" + core::Narrow(logDir) + "\\CmdLineLog.txt\n");

  test::CredUIScript prompt;
  ASSERT_TRUE(w.Start(mrpks, {{L"KORVEL_MRPKS_SCENARIO", w.record / L"scenario.txt"}})) << w.Logs();
  auto& conn = w.conn;
  protocol::Msg m;
  ASSERT_TRUE(conn->NextLogin("mrp", m, 60s));

  // The connection is kept through the page before the desktop opens.
  ASSERT_TRUE(w.OpenPage()) << w.Logs();
  prompt.Add({"korvel\t" + secret});
  w.Page(R"(mrp:en:{"server":"localhost/3050","database":"C:\\MRP\\Data","firm":2})");
  ASSERT_TRUE(conn->NextLogin("mrp", m, 60s)) << test::LogOf(w.appData);
  protocol::MRPConn kept;
  ASSERT_FALSE(core::json::Unmarshal(m.Text, kept)) << m.Text;

  w.Page("side:on");
  ASSERT_TRUE(WaitSide(*conn, "ready", m)) << w.Logs();

  protocol::Msg ask;
  ask.Type = "mrp";
  ask.Seq = 51;
  ask.Exe = core::Narrow(mrpks);
  ask.Text = R"({"conn":")" + kept.ID() + R"(","rev":")" + kept.Rev() + R"(","command":"EXPFAKVY","filter":{"UUID":"u-1"}})";
  ASSERT_TRUE(conn->Send(ask));
  ASSERT_TRUE(conn->NextWhere([](const protocol::Msg& x) { return x.Type == "mrpreply" && x.Seq == 51; }, m, 120s))
      << w.Logs();
  EXPECT_EQ(m.Err, "");
  protocol::MRPReply reply;
  ASSERT_FALSE(core::json::Unmarshal(m.Text, reply)) << m.Text;
  EXPECT_NE(reply.Log.find("----- END (EXPFAKVY) -----"), std::string::npos) << reply.Log;
  EXPECT_NE(SideLog(w.appData).find("mrp: EXPFAKVY: <nil>"), std::string::npos) << SideLog(w.appData);

  w.Page("side:off");
  ASSERT_TRUE(WaitSide(*conn, "off", m, 60s)) << test::LogOf(w.appData);
  ::PostMessageW(w.hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(w.app->Wait(), 0u);
  for (const auto& text : conn->received()) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  EXPECT_EQ(test::LogOf(w.appData).find(secret), std::string::npos);
  EXPECT_EQ(SideLog(w.appData).find(secret), std::string::npos);
}
