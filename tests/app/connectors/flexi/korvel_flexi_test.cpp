// The real korvel.exe serves the stand-in service's "flexi" messages from
// the stand-in ABRA Flexi server with the kept login, and sends its
// password to no certificate but the kept one.
#include <gtest/gtest.h>

#include "app/entry/started_program.h"
#include "app/logins/login_store.h"
#include "core/base64.h"
#include "core/utf.h"
#include "support/flexi_server.h"
#include "support/korvel_service.h"

using namespace korvel;
using namespace std::chrono_literals;

namespace {

protocol::Msg ask(const std::shared_ptr<test::ServiceConn>& conn, std::int64_t seq, const std::string& method,
                  const std::string& path, const std::string& body, const std::string& exe) {
  protocol::Msg m;
  m.Type = "flexi";
  m.Seq = seq;
  m.Method = method;
  m.Path = path;
  m.Text = core::Base64Encode(std::string_view(body));
  m.Exe = exe;
  EXPECT_TRUE(conn->Send(m));
  protocol::Msg answer;
  bool got = false;
  while (!got && conn->Next(answer, 60s)) got = answer.Type == "flexireply" && answer.Seq == seq;
  EXPECT_TRUE(got);
  return answer;
}

}  // namespace

TEST(KorvelFlexi, FlexiMessagesGetTheirRepliesOnlyFromTheKeptCertificate) {
  test::FlexiServer server;
  std::string pin = server.UseCert("a");
  test::TempDir appData;
  std::wstring data = appData / L"Trindle";
  ::CreateDirectoryW(data.c_str(), nullptr);
  protocol::Login login;
  login.User = "api";
  login.Password = "Tajné-heslo-7";
  login.URL = server.url();
  login.Pin = pin;
  ASSERT_FALSE(app::SaveLogin(core::Narrow(data), "flexi", login));
  std::string target = "flexi:" + server.url();
  test::WriteFileBytes(data + L"\\program.txt", target);

  test::KorvelService service;
  test::Started app(test::StandinPath(L"korvel.exe"), {L"--server", core::Widen(service.URL()), L"--autostart=false"},
                    {{L"LOCALAPPDATA", appData.path()}});
  auto conn = service.WaitConnection(30s);
  ASSERT_NE(conn, nullptr) << test::LogOf(appData);
  ASSERT_TRUE(conn->WaitHandshake());
  ASSERT_TRUE(conn->hello.Device.has_value());
  EXPECT_EQ(conn->hello.Device->Program, target) << test::LogOf(appData);

  server.Answers({test::FlexiReply(200, R"({"winstrom":{"adresar":[{"kod":"FIRMA"}]}})"),
                  test::FlexiReply(201, R"({"winstrom":{"success":"true"}})")});
  protocol::Msg a = ask(conn, 3, "GET", "/c/firma/adresar.json?limit=1", "", target);
  EXPECT_EQ(a.Err, "");
  EXPECT_EQ(a.Code, 200);
  EXPECT_EQ(a.Mime, "application/json");
  EXPECT_EQ(a.Text, core::Base64Encode(std::string_view(R"({"winstrom":{"adresar":[{"kod":"FIRMA"}]}})")));
  std::string records = R"({"winstrom":{"adresar":[{"kod":"NOVA","nazev":"Nová firma"}]}})";
  a = ask(conn, 4, "PUT", "/c/firma/adresar.json", records, "");
  EXPECT_EQ(a.Code, 201) << a.Err;
  EXPECT_EQ(ask(conn, 5, "GET", "/c/firma/uzivatel.json", "", target).Err, "the agenda uzivatel is not reached");

  auto recs = server.Records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].target, "/c/firma/adresar.json?limit=1");
  EXPECT_EQ(recs[1].method, "PUT");
  EXPECT_EQ(recs[1].body, records);
  EXPECT_EQ(recs[1].header("Authorization"), "Basic " + core::Base64Encode(std::string_view("api:Tajné-heslo-7")));

  // Another certificate at the same address hears nothing of the request.
  server.Clear();
  server.UseCert("b");
  a = ask(conn, 6, "PUT", "/c/firma/adresar.json", records, target);
  EXPECT_NE(a.Err.find("ABRA Flexi is not reachable: "), std::string::npos) << a.Err;
  EXPECT_NE(a.Err.find("the Flexi server's certificate changed since the sign-in"), std::string::npos) << a.Err;
  recs = server.Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_TRUE(recs[0].handshake);
  EXPECT_EQ(recs[0].bytes, 0u);

  std::string log = test::LogOf(appData);
  EXPECT_NE(log.find("flexi: GET /c/firma/adresar.json: 200 <nil>"), std::string::npos) << log;
  EXPECT_EQ(log.find("Tajné-heslo"), std::string::npos) << log;

  // The watcher tells the service once the kept login is gone.
  ASSERT_TRUE(::DeleteFileW((data + L"\\flexi-login.dat").c_str()));
  protocol::Msg m;
  bool gone = false;
  while (!gone && conn->Next(m, 30s)) gone = m.Type == "login" && m.Product == "flexi";
  ASSERT_TRUE(gone) << test::LogOf(appData);
  EXPECT_EQ(m.Text, "");
  EXPECT_EQ(ask(conn, 7, "GET", "/c.json", "", target).Err,
            "no ABRA Flexi login is kept for this server: the user signs in to ABRA Flexi in the app's window");

  HWND hwnd = app.Window();
  ASSERT_NE(hwnd, nullptr);
  ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0u);
}
