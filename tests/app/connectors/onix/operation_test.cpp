// "ONIXAPI" through the dispatcher and the guard, with the app's ONIX API
// hook over the kept login "onixapi", against the stand-in ONIX API server.
#include <gtest/gtest.h>

#include "app/connectors/onix/onix_exchange.h"
#include "app/guard/guard.h"
#include "app/logins/login_store.h"
#include "core/base64.h"
#include "core/log.h"
#include "core/utf.h"
#include "protocol/onix_rules.h"
#include "support/files.h"
#include "support/onix_api.h"
#include "win32/dispatch/dispatch.h"
#include "winclient/login_hooks.h"

using namespace korvel;
using namespace std::chrono_literals;
using test::ONIXScripted;

namespace {

// The checks on the log search for "s3cr3t", which has to remain part of the token.
const std::string kToken = "tok_s3cr3tT0k3n+/=.Firma_2026";
const std::string kDB = "Firma_2026";

// Runs a call inside the test process along the full way: dispatcher, guard, hook, kept login,
// server. A test chooses its starting point by calling Keep and Hook, or leaving them out.
struct Operation : ::testing::Test {
  Operation() : server(kToken, kDB), guard(core::Narrow(dir / L"work")) {
    loginDir = core::Narrow(dir.path());
    guard.Approve("C:\\KROS\\ONIX\\ONIX.exe");
    // The sink and Log() share logMu, so the text can be read while lines are still being added.
    // Lines are joined without a separator.
    core::SetLogSink([this](std::string_view line) {
      std::lock_guard lock(logMu);
      log += line;
    });
  }
  // Hook and sink are global and hold a pointer to this object, so both are taken away before its
  // members are destroyed.
  ~Operation() override {
    winclient::SetONIXAPI(nullptr);
    core::SetLogSink(nullptr);
  }
  // The login's general fields are used this way: User holds the database, Password the token, URL
  // the base address. SaveLogin returns an error, so false means saved. A failed ASSERT leaves
  // just this helper, not the test that called it.
  void Keep() {
    app::Login login;
    login.User = kDB;
    login.Password = kToken;
    login.URL = server.Base();
    ASSERT_FALSE(app::SaveLogin(loginDir, "onixapi", login));
  }
  // The hook gets the folder and not a login, so a login saved after this call is still found.
  void Hook() {
    winclient::SetONIXAPI([this](const std::string& m, const std::string& p, const std::vector<std::uint8_t>& b,
                                 const std::string& c) { return app::onixAPIHook(loginMu, loginDir, m, p, b, c); });
  }
  win32::Reply Call(const std::string& method, const std::string& path, const std::string& body,
                    const std::string& conn) {
    // Asked with the name, the action and the arguments of the call; a refusal shows as Status
    // "refused" in the reply.
    win32::Guard callback = [this](const std::string& name, const win32::Action& row, const win32::Args& args) {
      return guard.Check(name, row, args);
    };
    return win32::Dispatch("ONIXAPI",
                           {core::json::Value(method), core::json::Value(path),
                            core::json::Value(core::Base64Encode(body)), core::json::Value(conn)},
                           callback);
  }
  std::string Conn() { return protocol::ONIXConn(server.Base(), kDB); }
  std::string Log() {
    std::lock_guard lock(logMu);
    return log;
  }

  // Order matters: the guard is constructed with a path inside dir, so dir has to come first.
  test::TempDir dir;
  test::ONIXServer server;
  app::Guard guard;
  std::string loginDir;
  std::mutex loginMu, logMu;
  std::string log;
};

// The reply's one result.
std::string result(const win32::Reply& r) {
  // A refused call has a Status too, so this helper suits calls that are expected to get past the
  // guard.
  EXPECT_EQ(r.Status, "") << r.Msg;
  // With another number of results it returns a note saying how many, which makes the caller's
  // comparison fail readably instead of indexing past the end.
  return r.Results.size() == 1 ? r.Results[0].text : "(" + std::to_string(r.Results.size()) + " results)";
}

}  // namespace

TEST_F(Operation, WithoutAHookOrAKeptLoginThereIsNoConnection) {
  const std::string none = R"({"Code":0,"Body":null,"Database":"","Conn":"","Err":"no_connection","Unknown":false})";
  EXPECT_EQ(result(Call("GET", "documents/types", "", "")), none);
  Hook();
  EXPECT_EQ(result(Call("GET", "documents/types", "", "")), none);
  // A login without its token counts as none: the reply leaves Database and Conn empty although
  // both could be worked out from what is kept.
  app::Login half;
  half.User = kDB;
  half.URL = server.Base();
  ASSERT_FALSE(app::SaveLogin(loginDir, "onixapi", half));
  EXPECT_EQ(result(Call("GET", "documents", "", Conn())), none);
  EXPECT_TRUE(server.Requests().empty());
}

// An id that is empty or belongs to another connection stops the request, and the reply names the
// current one. The exception is GET documents/types without an id, by which a caller learns it.
// The path must match exactly: with ?x=1 added it is no longer the probe.
TEST_F(Operation, TheConnectionIdGuardsEveryRequestButTheProbe) {
  Keep();
  Hook();
  std::string changed = R"({"Code":0,"Body":null,"Database":"Firma_2026","Conn":")" + Conn() +
                        R"(","Err":"connection_changed","Unknown":false})";
  EXPECT_EQ(result(Call("GET", "documents", "", "")), changed);
  EXPECT_EQ(result(Call("POST", "partners", "{}", "0123456789abcdef")), changed);
  EXPECT_EQ(result(Call("GET", "documents/types?x=1", "", "")), changed);
  EXPECT_TRUE(server.Requests().empty());

  std::string agendas = R"({"Code":200,"Body":")" + core::Base64Encode(std::string(test::ONIXServer::kAgendas)) +
                        R"(","Database":"Firma_2026","Conn":")" + Conn() + R"(","Err":"","Unknown":false})";
  EXPECT_EQ(result(Call("GET", "documents/types", "", "")), agendas);
  EXPECT_EQ(result(Call("GET", "documents/types", "", Conn())), agendas);
  win32::Reply written = Call("POST", "documents/12", R"({"Number":"FV1"})", Conn());
  EXPECT_NE(result(written).find(R"("Code":201)"), std::string::npos);
  auto seen = server.Requests();
  // The two probes and the POST; the three calls with a wrong or empty id left no request.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].body, R"({"Number":"FV1"})");
  EXPECT_EQ(seen[2].headers["authorization"], "Bearer " + kToken);
}

TEST_F(Operation, TheGuardRefusesOtherPathsAndOtherPrograms) {
  Keep();
  Hook();
  win32::Reply users = Call("GET", "users", "", Conn());
  EXPECT_EQ(users.Status, "refused");
  // rfind with position 0 looks at the start only, so this tests the prefix.
  EXPECT_EQ(users.Msg.rfind("policy: the ONIX API reads only documents, partners", 0), 0u) << users.Msg;
  // The next call has a permitted path and the right id, so the approved program is the one thing
  // left that can cause the refusal.
  guard.Approve("C:\\POHODA\\Pohoda.exe");
  win32::Reply other = Call("GET", "documents", "", Conn());
  EXPECT_EQ(other.Status, "refused");
  EXPECT_EQ(other.Msg, "policy: the ONIX API is only for KROS ONIX");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(Operation, TheTokenNeverReachesTheReplyOrTheLog) {
  Keep();
  Hook();
  ONIXScripted plain, escaped;
  // Two answers are queued, and the two calls of the loop take them in turn: first the token as it
  // is, then behind escapes.
  plain.status = escaped.status = 400;
  plain.reason = escaped.reason = "Bad Request";
  plain.echo = ONIXScripted::Echo::Plain;
  escaped.echo = ONIXScripted::Echo::Escaped;
  server.Script(plain);
  server.Script(escaped);
  std::string withheld = core::Base64Encode(std::string(R"({"Message":"the answer repeated the API token: withheld"})"));
  // Both paths carry a query, so the log can be checked for the path without it.
  for (const char* path : {"partners?name=a", "documents/5?secret=query"}) {
    std::string reply = result(Call("GET", path, "", Conn()));
    EXPECT_NE(reply.find(R"("Code":400,"Body":")" + withheld + "\""), std::string::npos) << reply;
  }
  std::string log = Log();
  EXPECT_NE(log.find("onix api: GET partners: 400 "), std::string::npos) << log;
  EXPECT_NE(log.find("onix api: GET documents/5: 400 "), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret=query"), std::string::npos) << log;
  // Nor any error text: a lost answer says why without the request's secrets.
  server.Script([] {
    ONIXScripted drop;
    drop.act = ONIXScripted::Act::Drop;
    return drop;
  }());
  // A PATCH, so the lost answer also has to report that the change may have been made.
  std::string lost = result(Call("PATCH", "documents/5", "{}", Conn()));
  EXPECT_NE(lost.find(R"x("Err":"no answer from the ONIX API (connection failed)","Unknown":true)x"), std::string::npos)
      << lost;
  // Reads the log again, because the copy taken above ends before the lost PATCH.
  EXPECT_EQ(Log().find("s3cr3t"), std::string::npos) << Log();
}
