// The real korvel.exe with the stand-in Korvel service, the stand-in
// credential prompt, the stand-in mrpks.exe and the stand-in MRP-K/S
// automatic service: the API set up through the page, the service's API
// commands answered through the encrypted API, and neither the key nor the
// password in any answer, log or file.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <functional>

#include "app/entry/started_program.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/utf.h"
#include "protocol/mrp/conn.h"
#include "protocol/mrp/request.h"
#include "standins/mrp_api/service.h"
#include "support/credui_script.h"
#include "support/korvel_service.h"
#include "support/view_standin.h"

using namespace korvel;
using namespace std::chrono_literals;

namespace {

// The byte 0x2f gives "2f". The test uses it to look for the key written as hex digits, not only
// as base64.
std::string lowerHex(const std::vector<std::uint8_t>& b) {
  std::string s;
  for (std::uint8_t c : b) s += "0123456789abcdef"[c >> 4], s += "0123456789abcdef"[c & 15];
  return s;
}

}  // namespace

TEST(KorvelMRPAPI, SetUpThroughThePageAndAnsweredThroughTheEncryptedAPI) {
  // The last letter is outside ASCII, so the password also tests the way through the UTF-8
  // conversions.
  const std::string secret = "Mrp-Heslo-9ž";
  test::TempDir appData, record, programs;
  std::wstring mrpks = programs / L"mrpks.exe";
  // The copy gives the program a path of its own. The app is started with that path, and the
  // commands below name it again in ask.Exe.
  ASSERT_TRUE(::CopyFileW(test::StandinPath(L"mrpks.exe").c_str(), mrpks.c_str(), FALSE));
  std::wstring logDir = appData / L"MRP\\Firma\\MRPKS\\Profil";
  ::SHCreateDirectoryExW(nullptr, logDir.c_str(), nullptr);
  // Written before the app starts; it tells mrpks.exe to put its log in the profile folder created
  // above.
  test::WriteFileBytes(record / L"scenario.txt", "log=" + core::Narrow(logDir) + "\\CmdLineLog.txt\n");

  test::MRPAPIService api{test::RandomKey()};
  const std::string keyText = core::Base64Encode(api.Key());
  test::CredUIScript prompt;
  test::KorvelService service;
  // LOCALAPPDATA points into the temporary folder, which keeps the app's files out of the real
  // profile and lets the test read them.
  test::Started app(test::StandinPath(L"korvel.exe"),
                    {L"--server", core::Widen(service.URL()), L"--exe", mrpks, L"--autostart=false"},
                    {{L"LOCALAPPDATA", appData.path()},
                     {L"KORVEL_WEBVIEW_RECORD", record / L"view.txt"},
                     {L"KORVEL_MRPKS_SCENARIO", record / L"scenario.txt"}});
  auto conn = service.WaitConnection(30s);
  ASSERT_NE(conn, nullptr) << test::LogOf(appData);
  protocol::Msg m;
  // Takes the status sent at connection, so that the next NextLogin returns the one caused by the
  // setup.
  ASSERT_TRUE(conn->NextLogin("mrp", m, 60s));

  HWND hwnd = app.Window();
  ASSERT_NE(hwnd, nullptr);
  // The page's messages carry this key after their name, so nothing can be sent to the view before
  // it is known.
  std::string page = test::WaitPageKey(record / L"view.txt");
  ASSERT_NE(page, "");
  HWND view = test::ViewWindow(hwnd);
  ASSERT_NE(view, nullptr);

  // The command-line connection first, then the API beside it.
  prompt.Add({"korvel\t" + secret});
  test::SendViewCommand(
      view, core::Widen("message\nmrp:" + page + R"(:en:{"server":"localhost/3050","database":"C:\\MRP\\Data","firm":2})"));
  ASSERT_TRUE(conn->NextLogin("mrp", m, 60s)) << test::LogOf(appData);
  prompt.Add({"sluzba\t" + keyText});
  test::SendViewCommand(view, core::Widen("message\nmrpapi:" + page + ":en:{\"port\":" + std::to_string(api.Port()) +
                                          ",\"groups\":[\"invoices\"]}"));
  ASSERT_TRUE(conn->NextLogin("mrp", m, 60s)) << test::LogOf(appData);
  // The status sent to the service is read back, because its ID and Rev have to go into every
  // command below.
  protocol::MRPConn kept;
  ASSERT_FALSE(core::json::Unmarshal(m.Text, kept)) << m.Text;
  EXPECT_EQ(kept.API, api.Address());
  EXPECT_EQ(kept.APIUser, "SLUZBA");
  EXPECT_EQ(kept.APIReads, protocol::MRPAPIGroupOf({"invoices"}));
  ASSERT_EQ(prompt.Asked().size(), 2u);
  EXPECT_EQ(prompt.Asked()[1].find("Korvel – MRP-K/S API\t"), 0u) << prompt.Asked()[1];

  test::MRPAPIAnswer rows;
  rows.data = "<IssuedInvoices><Invoice><DocumentNumber>FV2026001</DocumentNumber></Invoice></IssuedInvoices>";
  // The answer contains the key itself, which the app must notice and hold back.
  test::MRPAPIAnswer leak;
  leak.data = "<Note>" + keyText + "</Note>";
  test::MRPAPIAnswer imported;
  imported.data = "<Result>ok</Result>";
  // request is the inside of a JSON object without its braces. wantData counts only where wantErr
  // is empty.
  struct Command {
    const char* name;
    test::MRPAPIAnswer answer;
    std::string request, wantErr, wantData;
  } commands[] = {
      {"an approved read", rows, R"("command":"EXPFV0","api":true,"from":1,"to":50)", "", rows.data},
      {"the test read", test::MRPAPIAnswer{}, R"("command":"EXPCISRAD0","api":true)", "",
       "<SeriesList><Series><Code>FV</Code></Series></SeriesList>"},
      {"a read not approved", rows, R"("command":"EXPSTR0","api":true)",
       "EXPSTR0 is not among the API's reads the administrator approved in the Korvel app's window: nothing was sent",
       ""},
      {"an answer that shows the key", leak, R"("command":"EXPFV1","api":true)",
       "the API's answer holds the MRP password or the API's key: it is not passed on", ""},
      {"an import", imported,
       R"("command":"IMPFV0","api":true,"requestId":"svc-0001-import","data":")" +
           core::Base64Encode(std::string(
               "<MRPKSData><IssuedInvoices><Invoice><VariableSymbol>1</VariableSymbol></Invoice></IssuedInvoices>"
               "</MRPKSData>")) +
           "\"",
       "", imported.data},
  };
  protocol::Msg ask;
  ask.Type = "mrp";
  ask.Exe = core::Narrow(mrpks);
  std::int64_t seq = 100;
  for (const Command& c : commands) {
    SCOPED_TRACE(c.name);
    api.Answer(c.answer);
    ask.Seq = ++seq;
    // Completes the object, giving for example
    // {"conn":"...","rev":"...","command":"EXPFV0","api":true,"from":1,"to":50}.
    ask.Text = R"({"conn":")" + kept.ID() + R"(","rev":")" + kept.Rev() + R"(",)" + c.request + "}";
    ASSERT_TRUE(conn->Send(ask));
    // Other messages may arrive in between, so the reply is found by its type and by the number
    // sent with the command, which starts at 101.
    ASSERT_TRUE(conn->NextWhere([&](const protocol::Msg& x) { return x.Type == "mrpreply" && x.Seq == seq; }, m, 60s))
        << test::LogOf(appData);
    EXPECT_EQ(m.Err, c.wantErr);
    // A refused command has no data to compare.
    if (!c.wantErr.empty()) continue;
    protocol::MRPReply reply;
    ASSERT_FALSE(core::json::Unmarshal(m.Text, reply)) << m.Text;
    EXPECT_EQ(std::string(reply.Data.begin(), reply.Data.end()), c.wantData);
  }
  auto seen = api.Seen();
  // Setup: the test read and the probe; then four commands went out (the
  // unapproved read did not).
  ASSERT_EQ(seen.size(), 6u);
  // Starts after the setup's two requests, since the probe at index 1 goes without encryption. The
  // answer that showed the key is counted too: its request went out, and only the reply was
  // withheld.
  for (std::size_t i = 2; i < seen.size(); ++i) {
    EXPECT_TRUE(seen[i].encrypted);
    EXPECT_EQ(seen[i].why, "");
  }
  // The import was the last command, so it is at index 5, and it carries the service's requestId
  // unchanged.
  EXPECT_EQ(seen[5].requestId, "svc-0001-import");
  EXPECT_EQ(kept.ID().empty(), false);
  EXPECT_EQ(seen[0].plain.find(secret), std::string::npos);

  ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  // The app has to end before its log and files are searched, so that what it writes while closing
  // is included.
  EXPECT_EQ(app.Wait(), 0u);
  const std::string hex = lowerHex(api.Key());
  for (const auto& text : conn->received()) {
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_EQ(text.find(keyText), std::string::npos) << text;
    // The first 43 characters leave out the "=" at the end, which also finds a key written without
    // padding.
    EXPECT_EQ(text.find(keyText.substr(0, 43)), std::string::npos) << text;
  }
  std::string log = test::LogOf(appData);
  // A success is logged as "<nil>" after the command's name; a refusal is logged with its reason.
  EXPECT_NE(log.find("mrp api: EXPFV0: <nil>"), std::string::npos) << log;
  EXPECT_NE(log.find("mrp api: EXPFV1: the API's answer holds"), std::string::npos) << log;
  test::EachFile(appData / L"Trindle", [&](const std::wstring& path) {
    std::string bytes = test::ReadFileBytes(path);
    EXPECT_EQ(bytes.find(secret), std::string::npos) << core::Narrow(path);
    EXPECT_EQ(bytes.find(keyText.substr(0, 43)), std::string::npos) << core::Narrow(path);
    EXPECT_EQ(bytes.find(hex), std::string::npos) << core::Narrow(path);
  });
}
