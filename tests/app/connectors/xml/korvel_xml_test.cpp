// The real korvel.exe runs an XML job for the stand-in service: the kept
// login of the chosen POHODA, the program's command line and its response.
#include <gtest/gtest.h>

#include "app/entry/started_program.h"
#include "app/logins/login_store.h"
#include "core/base64.h"
#include "core/utf.h"
#include "support/korvel_service.h"

using namespace korvel;
using namespace std::chrono_literals;

TEST(KorvelXML, AnXMLMessageGetsTheProgramsResponse) {
  test::TempDir appData, programs, record;
  std::wstring pohoda = programs / L"Pohoda.exe";
  ASSERT_TRUE(::CopyFileW(test::StandinPath(L"xml_program.exe").c_str(), pohoda.c_str(), FALSE));
  std::string exe = core::Narrow(pohoda);
  std::wstring data = appData / L"Trindle";
  ::CreateDirectoryW(data.c_str(), nullptr);
  protocol::Login login;
  login.User = "účtovník";
  login.Password = "heslo";
  ASSERT_FALSE(app::SaveLogin(core::Narrow(data), app::installLoginKey("pohoda", exe, {exe}), login));

  test::KorvelService service;
  test::Started app(test::StandinPath(L"korvel.exe"),
                    {L"--server", core::Widen(service.URL()), L"--exe", pohoda, L"--autostart=false"},
                    {{L"LOCALAPPDATA", appData.path()}, {L"KORVEL_XML_RECORD", record / L"seen.txt"}});
  auto conn = service.WaitConnection(30s);
  ASSERT_NE(conn, nullptr) << test::LogOf(appData);
  ASSERT_TRUE(conn->WaitHandshake());

  protocol::Msg m;
  m.Type = "xml";
  m.Seq = 7;
  m.DB = "StwPh_1_2024";
  m.Text = core::Base64Encode(std::string(
      "<?xml version=\"1.0\" encoding=\"Windows-1250\"?><dat:dataPack xmlns:dat=\"d\"><dat:dataPackItem id=\"1\"/>"
      "</dat:dataPack>"));
  ASSERT_TRUE(conn->Send(m));
  protocol::Msg answer;
  bool got = false;
  while (!got && conn->Next(answer, 60s)) got = answer.Type == "xmlreply" && answer.Seq == 7;
  ASSERT_TRUE(got) << test::LogOf(appData);
  EXPECT_EQ(answer.Err, "");
  std::vector<std::uint8_t> body;
  ASSERT_FALSE(core::Base64Decode(answer.Text, body));
  EXPECT_NE(std::string(body.begin(), body.end()).find("responsePack"), std::string::npos);

  std::string seen = test::ReadFileBytes(record / L"seen.txt");
  EXPECT_NE(seen.find("\n/XML\n\xC3\xBA\xC4\x8Dtovn\xC3\xADk\nheslo\n"), std::string::npos) << seen.substr(0, 400);
  // The log tells the run but never its command line: it holds the password.
  std::string log = test::LogOf(appData);
  EXPECT_NE(log.find("xml: Pohoda.exe /XML into StwPh_1_2024: exit 0"), std::string::npos) << log;
  EXPECT_EQ(log.find("heslo"), std::string::npos) << log;

  HWND hwnd = app.Window();
  ASSERT_NE(hwnd, nullptr);
  ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0u);
}
