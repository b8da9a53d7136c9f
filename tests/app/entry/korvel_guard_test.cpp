// Attacks of a hostile service on the guard, through the whole road of the
// real korvel.exe: the stand-in service's calls, the session, the executor,
// the dispatcher and the guard, with POHODA chosen.
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/utf.h"
#include "started_program.h"
#include "support/korvel_service.h"
#include "support/window_standin.h"

using namespace korvel;
using namespace std::chrono_literals;

namespace {

std::string callJSON(const std::string& name, const core::json::Value& args) {
  return core::json::Value{{"n", name}, {"a", args}}.dump();
}

}  // namespace

TEST(KorvelGuard, AHostileServiceIsRefused) {
  test::TempDir appData, programs;
  std::wstring pohoda = programs / L"Pohoda.exe";
  ASSERT_TRUE(::CopyFileW(test::StandinPath(L"window_standin.exe").c_str(), pohoda.c_str(), FALSE));
  test::KorvelService service;
  test::Started app(test::StandinPath(L"korvel.exe"),
                    {L"--server", core::Widen(service.URL()), L"--exe", pohoda, L"--autostart=false"},
                    {{L"LOCALAPPDATA", appData.path()}});
  auto conn = service.WaitConnection(30s);
  ASSERT_NE(conn, nullptr) << test::LogOf(appData);
  ASSERT_TRUE(conn->proofVerified) << conn->proofProblem;

  struct Attack {
    std::string name;
    core::json::Value args;
    std::string refusal;
  };
  std::vector<Attack> attacks = {
      // This computer's own shares: Wine's NetShareGetInfo knows none, so
      // every named share of this computer is one that cannot be resolved;
      // a drive's administrative share is that drive.
      {"ReadDocument", {"\\\\localhost\\ADMIN$\\Panther\\unattend.xml"},
       "ReadDocument: \\\\localhost\\ADMIN$\\Panther\\unattend.xml is on a share of this computer that cannot be resolved"},
      {"FolderFiles", {"\\\\127.0.0.1\\ADMIN$\\System32\\config"},
       "FolderFiles: \\\\127.0.0.1\\ADMIN$\\System32\\config is on a share of this computer that cannot be resolved"},
      {"FolderFiles", {"\\\\127.1\\C$\\windows\\system32"},
       "FolderFiles: not the app's own data, Windows' or a browser's folders"},
      {"CopyDocument", {"C:\\users\\x\\a.pdf", "\\\\localhost\\ADMIN$\\Temp"},
       "CopyDocument: \\\\localhost\\ADMIN$\\Temp is on a share of this computer that cannot be resolved"},
      // OLE DB keeps a quoted value whole.
      {"DBOpen",
       {"Provider=SQLOLEDB;Integrated Security=SSPI;Application Name=\"x;Data Source=SRV\\SQL2019;Initial "
        "Catalog=StwPh;y\"",
        true},
       "database: quotes are not allowed in a connection string"},
      {"DBOpen", {"Provider=SQLOLEDB;Data Source =SRV;Initial Catalog=StwPh;Integrated Security=SSPI", true},
       "database: the key \"Data Source \" has blanks around it"},
      // A handle beyond 32 bits is read whole.
      {"DBQuery", {4294967301LL, "SELECT * FROM sys.[fn_dblog](null, null)", 0},
       "database: not one opened for the chosen program"},
      {"DBTables", {-4294967291LL}, "database: not one opened for the chosen program"},
  };
  std::int64_t seq = 1;
  for (const Attack& a : attacks) {
    ASSERT_TRUE(conn->SendCall(seq, callJSON(a.name, a.args)));
    std::string reply;
    ASSERT_TRUE(conn->WaitReply(seq, reply)) << a.name;
    EXPECT_NE(reply.find(core::json::Marshal("policy: " + a.refusal)), std::string::npos) << a.name << ": " << reply;
    ++seq;
  }

  // The keys that start programs, with the chosen program in front.
  test::WindowStandin program({}, pohoda);
  HWND main = program.Hwnd("main");
  core::json::Value launch = core::json::Value::array();
  launch.push_back(core::json::Value{{"Vk", 0xB7}, {"Scan", 0}, {"Flags", 0}});  // Launch App 2: Calculator
  core::json::Value keysArgs = core::json::Value::array();
  keysArgs.push_back(launch);
  std::string keys = callJSON("SendKeys", keysArgs);
  std::string reply;
  for (int i = 0; i < 50; ++i) {
    ::SetForegroundWindow(main);
    test::WaitFor([&] { return ::GetForegroundWindow() == main; }, 2000);
    ASSERT_TRUE(conn->SendCall(seq, keys));
    ASSERT_TRUE(conn->WaitReply(seq, reply));
    ++seq;
    if (reply.find("is not in front") == std::string::npos) break;
  }
  EXPECT_NE(reply.find(core::json::Marshal("policy: keys: the browser, media, launch and sleep keys are never sent")),
            std::string::npos)
      << reply;

  HWND hwnd = app.Window();
  ASSERT_NE(hwnd, nullptr);
  ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0u);
}
