// The real korvel.exe in a session with the stand-in service on 127.0.0.1:
// it proves the device, answers calls, shows the service's page when told,
// reconnects after a dropped connection, and ends cleanly when its window
// is closed.
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/utf.h"
#include "started_program.h"
#include "support/korvel_service.h"
#include "support/view_standin.h"

using namespace korvel;
using namespace std::chrono_literals;

TEST(KorvelSession, ProvesAnswersShowsThePageAndReconnects) {
  test::TempDir appData, record, programs;
  std::wstring pohoda = programs / L"Pohoda.exe";
  ASSERT_TRUE(::CopyFileW(test::StandinPath(L"program_standin.exe").c_str(), pohoda.c_str(), FALSE));
  test::KorvelService service;
  test::Started app(test::StandinPath(L"korvel.exe"),
                    {L"--server", core::Widen(service.URL()), L"--exe", pohoda, L"--autostart=false"},
                    {{L"LOCALAPPDATA", appData.path()}, {L"KORVEL_WEBVIEW_RECORD", record / L"view.txt"}});

  auto first = service.WaitConnection(30s);
  ASSERT_NE(first, nullptr) << test::LogOf(appData);
  EXPECT_EQ(first->helloProblem, "");
  EXPECT_TRUE(first->proofVerified) << first->proofProblem;

  // The service names its page; the window shows it.
  std::string page = "http://127.0.0.1:" + std::to_string(service.Port()) + "/app?lang=cs";
  protocol::Msg ui;
  ui.Type = "ui";
  ui.Text = page;
  ASSERT_TRUE(first->Send(ui));
  EXPECT_TRUE(test::WaitRecord(record / L"view.txt", "navigate", [&](const std::string& v) { return v == page; }));

  ASSERT_TRUE(first->SendCall(1, R"({"n":"DecimalMark"})"));
  std::string reply;
  ASSERT_TRUE(first->WaitReply(1, reply));
  EXPECT_EQ(reply, R"({"r":[46]})");

  first->Abort();
  auto second = service.WaitConnection(30s);
  ASSERT_NE(second, nullptr) << "the app reconnects";
  EXPECT_TRUE(second->proofVerified);
  ASSERT_TRUE(second->SendCall(2, R"({"n":"DecimalMark"})"));
  ASSERT_TRUE(second->WaitReply(2, reply));
  EXPECT_EQ(reply, R"({"r":[46]})");

  HWND hwnd = app.Window();
  ASSERT_NE(hwnd, nullptr);
  ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0u);
  EXPECT_TRUE(second->WaitEnded(20s)) << "the connection ends with the app";
  std::string log = test::LogOf(appData);
  EXPECT_NE(log.find("disconnected: "), std::string::npos) << log;
  // A lost connection after the service's page leaves the page in place.
  EXPECT_EQ(test::Values(record / L"view.txt", "navigate-string").size(), 1u);
}
