// The real korvel.exe with ONIX chosen: the ONIX API sign-in through the
// page bridge and the stand-in credential prompt, "ONIXAPI" calls of the
// stand-in service answered from the stand-in ONIX API server, and the token
// in no message, log line or error text.
#include <gtest/gtest.h>

#include "app/entry/started_program.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/utf.h"
#include "protocol/onix_rules.h"
#include "support/credui_script.h"
#include "support/korvel_service.h"
#include "support/onix_api.h"
#include "support/view_standin.h"

using namespace korvel;
using namespace std::chrono_literals;
using test::ONIXScripted;

namespace {

// The checks at the end of the test search for the piece "E2eT0ken", so it must stay in the token.
const std::string kToken = "tok_E2eT0kenQ9w7.Firma_2026";
const std::string kDB = "Firma_2026";

// Builds the call as the service sends it: the name under "n" and the four arguments under "a" in
// fixed order, the body in base64. A body of {} travels as "e30=", an empty one as "".
std::string onixCall(const std::string& method, const std::string& path, const std::string& body,
                     const std::string& conn) {
  core::json::Writer w;
  w.BeginObject();
  w.Key("n");
  w.String("ONIXAPI");
  w.Key("a");
  w.BeginArray();
  w.String(method);
  w.String(path);
  w.String(core::Base64Encode(body));
  w.String(conn);
  w.EndArray();
  w.EndObject();
  return w.take();
}

}  // namespace

// The steps build on each other: call without a login, sign in, call with the connection id, sign
// out, close the program, read its log.
TEST(KorvelONIX, SignInCallsAndForgetThroughTheRealAgent) {
  // Declared before the program, so the folders are removed after it has been torn down; they hold
  // its data, the record of its page and the copied executable.
  test::TempDir appData, record, programs;
  std::wstring onix = programs / L"ONIX.exe";
  ASSERT_TRUE(::CopyFileW(test::StandinPath(L"program_standin.exe").c_str(), onix.c_str(), FALSE));
  test::ONIXServer server(kToken, kDB);
  test::CredUIScript prompt;
  test::KorvelService service;
  test::Started app(test::StandinPath(L"korvel.exe"),
                    {L"--server", core::Widen(service.URL()), L"--exe", onix, L"--autostart=false"},
                    {{L"LOCALAPPDATA", appData.path()}, {L"KORVEL_WEBVIEW_RECORD", record / L"view.txt"}});
  auto conn = service.WaitConnection(30s);
  ASSERT_NE(conn, nullptr) << test::LogOf(appData);
  protocol::Msg m;
  // Sent at the start with an empty text because no login is kept. After signing in the same
  // message carries the database, and after signing out it is empty again.
  ASSERT_TRUE(conn->NextLogin("onixapi", m));
  EXPECT_EQ(m.Text, "");

  // Before any sign-in there is no connection.
  std::string reply;
  ASSERT_TRUE(conn->SendCall(1, onixCall("GET", "documents/types", "", "")));
  ASSERT_TRUE(conn->WaitReply(1, reply, 30s));
  EXPECT_EQ(reply, R"({"r":[{"Code":0,"Body":null,"Database":"","Conn":"","Err":"no_connection","Unknown":false}]})");

  HWND hwnd = app.Window();
  ASSERT_NE(hwnd, nullptr);
  // The page key appears in the record while the program runs, so it is waited for. The commands
  // sent through the page below have to carry it.
  std::string key = test::WaitPageKey(record / L"view.txt");
  ASSERT_NE(key, "");
  HWND view = test::ViewWindow(hwnd);
  ASSERT_NE(view, nullptr);
  // Queued before the command that opens the prompt, which would otherwise find no answer waiting.
  // The tab separates the database from the token.
  prompt.Add({kDB + "\t" + kToken});
  test::SendViewCommand(view, core::Widen("message\nonixapi:" + key + ":en:" + server.Address()));
  ASSERT_TRUE(conn->NextLogin("onixapi", m)) << test::LogOf(appData);
  EXPECT_EQ(m.Text, kDB);
  ASSERT_EQ(prompt.Asked().size(), 1u);
  EXPECT_NE(prompt.Asked()[0].find("\tparent=1\t"), std::string::npos) << "the app window owns the prompt";

  // The id the program must arrive at by itself from the address and database of the sign-in; the
  // calls below send it back.
  std::string id = protocol::ONIXConn(server.Base(), kDB);
  struct Step {
    std::string call;
    std::string reply;  // the whole reply, or a part of it when part is set
    bool part;
    std::optional<ONIXScripted> answer = {};  // the API's, else its default
  };
  ONIXScripted echoed;
  echoed.status = 401;
  echoed.reason = "Unauthorized";
  echoed.echo = ONIXScripted::Echo::Escaped;
  ONIXScripted busy;
  busy.status = 503;
  busy.reason = "Service Unavailable";
  // Comes back as "e30=", the base64 of these two characters.
  busy.body = "{}";
  busy.headers = {{"Retry-After", "120"}};
  ONIXScripted drop;
  drop.act = ONIXScripted::Act::Drop;
  std::string withheld = core::Base64Encode(std::string(R"({"Message":"the answer repeated the API token: withheld"})"));
  // The first step sends no connection id and the last asks for a path outside the permitted ones,
  // so neither reaches the server. The four between do, and three of them take a scripted answer.
  std::vector<Step> steps = {
      {onixCall("GET", "documents", "", ""),
       R"({"r":[{"Code":0,"Body":null,"Database":"Firma_2026","Conn":")" + id +
           R"(","Err":"connection_changed","Unknown":false}]})",
       false},
      {onixCall("GET", "documents?pageSize=1", "", id), R"("Code":200,"Body":")", true},
      {onixCall("GET", "partners", "", id), R"({"r":[{"Code":401,"Body":")" + withheld + R"(","Database")", true,
       echoed},
      {onixCall("GET", "stocks", "", id), R"("Code":503,"Body":"e30=","Database":"Firma_2026","Conn":")" + id +
                                              R"(","Err":"retry-after 120","Unknown":false)",
       true, busy},
      {onixCall("POST", "documents/12", R"({"Number":"FV1"})", id),
       R"("Code":0,"Body":null,"Database":"Firma_2026","Conn":")" + id +
           R"x(","Err":"no answer from the ONIX API (connection failed)","Unknown":true)x",
       true, drop},
      {onixCall("GET", "users", "", id), R"("s":"refused","m":"policy: the ONIX API reads only documents,)", true},
  };
  // Raised before use, so the steps run from 11 to 16 and cannot be mistaken for call 1 above.
  std::int64_t seq = 10;
  for (const Step& s : steps) {
    // Must come before the call that is to receive it; without a script the server answers in its
    // default way.
    if (s.answer) server.Script(*s.answer);
    ASSERT_TRUE(conn->SendCall(++seq, s.call)) << s.call;
    ASSERT_TRUE(conn->WaitReply(seq, reply, 60s)) << s.call;
    if (s.part)
      EXPECT_NE(reply.find(s.reply), std::string::npos) << s.call << "\n" << reply;
    else
      EXPECT_EQ(reply, s.reply) << s.call;
  }
  auto seen = server.Requests();
  // The probe comes first, then documents, partners, stocks and the POST, which is therefore entry
  // 4.
  ASSERT_EQ(seen.size(), 5u) << "the probe of the sign-in and four calls";
  EXPECT_EQ(seen[4].body, R"({"Number":"FV1"})");
  EXPECT_EQ(seen[4].headers["authorization"], "Bearer " + kToken);

  test::SendViewCommand(view, core::Widen("message\nlogout:" + key + ":onixapi:en"));
  // Waiting for this message first makes sure the sign-out has been handled before the file is
  // looked for.
  ASSERT_TRUE(conn->NextLogin("onixapi", m));
  EXPECT_EQ(m.Text, "");
  EXPECT_FALSE(test::FileExists(appData / L"Trindle\\onix-api-login.dat"));

  ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  // The log is read after the program has ended, so its last lines are in it.
  EXPECT_EQ(app.Wait(), 0u);
  std::string log = test::LogOf(appData);
  EXPECT_NE(log.find("onix api: GET partners: 401 "), std::string::npos) << log;
  EXPECT_NE(log.find("onix api: POST documents/12: 0 no answer from the ONIX API (connection failed)"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("E2eT0ken"), std::string::npos) << log;
  // The query of documents?pageSize=1 must stay out of the log; the path alone is written.
  EXPECT_EQ(log.find("pageSize"), std::string::npos) << log;
  // Goes through the messages the service got over the whole run, not just the replies to the
  // steps.
  for (const auto& text : conn->received()) EXPECT_EQ(text.find("E2eT0ken"), std::string::npos) << text;
}
