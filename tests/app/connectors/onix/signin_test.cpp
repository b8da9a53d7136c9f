// The ONIX API sign-in of the app window through a Client in session with
// the stand-in service, the stand-in credential prompt and the stand-in ONIX
// API server: what is kept, what the user is told, and a forget that wins
// over a sign-in still testing its token.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <thread>

#include "app/logins/login_store.h"
#include "app/session/session_fixture.h"
#include "protocol/onix_rules.h"
#include "support/credui_script.h"
#include "support/onix_api.h"

using namespace korvel;
using namespace std::chrono_literals;
using test::ONIXScripted;

namespace {

const std::string kToken = "tok_Kx81kd9aa0QmZ.Firma_2026";
const std::string kDB = "Firma_2026";

struct SignIn : app::SessionFixture {
  SignIn() : server(kToken, kDB) {
    client.LoginDir = core::Narrow(dir.path());
    client.Message = [this](const std::string& text) {
      std::lock_guard lock(shownMu);
      shown.push_back(text);
    };
    Start();
    conn = service.WaitConnection();
    if (conn)
      for (int i = 0; i < 8; ++i) {
        protocol::Msg m;
        if (!conn->Next(m)) break;
      }
  }
  std::vector<std::string> Shown() {
    std::lock_guard lock(shownMu);
    return shown;
  }
  app::Login Kept() { return app::LoadLogin(client.LoginDir, "onixapi"); }
  // The next "login" message of onixapi, or "(none)".
  std::string NextLogin(std::chrono::milliseconds wait = 10s) {
    protocol::Msg m;
    while (conn && conn->Next(m, wait))
      if (m.Type == "login" && m.Product == "onixapi") return m.Text;
    return "(none)";
  }

  test::ONIXServer server;
  test::CredUIScript prompt;
  std::shared_ptr<test::ServiceConn> conn;
  std::mutex shownMu;
  std::vector<std::string> shown;
};

}  // namespace

TEST(ONIXSignIn, KeepsTheTrimmedDatabaseTheTokenAndTheBase) {
  SignIn f;
  ASSERT_NE(f.conn, nullptr);
  f.prompt.Add({"  " + kDB + " \t" + kToken});
  // Without a scheme, and as copied from the API's Swagger page.
  std::string typed = f.server.Address().substr(7) + "/swagger/ui/index";
  f.client.onixAPILogin("en", typed, nullptr);
  EXPECT_EQ(f.NextLogin(), kDB);
  EXPECT_TRUE(f.Shown().empty()) << f.Shown().front();
  app::Login kept = f.Kept();
  EXPECT_EQ(kept.User, kDB);
  EXPECT_EQ(kept.Password, kToken);
  EXPECT_EQ(kept.URL, f.server.Base());
  auto asked = f.prompt.Asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].rfind("Korvel – ONIX API\tUser: the company's database (DatabasePath), password: the ONIX API "
                           "user's token, for " + f.server.Base() + ". The token is stored encrypted",
                           0),
            0u)
      << asked[0];
  auto seen = f.server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method + " " + seen[0].target, "GET /ONIX_API/api/v1/documents/types");
  EXPECT_EQ(seen[0].headers["databasepath"], kDB);
  for (const auto& text : f.conn->received()) EXPECT_EQ(text.find("Kx81"), std::string::npos) << text;

  // The page's logout forgets it.
  f.client.pohodaLogin("", "onixapi", "en", nullptr);
  EXPECT_EQ(f.NextLogin(), "");
  EXPECT_FALSE(test::FileExists(f.dir / L"onix-api-login.dat"));
}

TEST(ONIXSignIn, EveryFailureIsToldAndKeepsNothing) {
  auto scripted = [](int status, std::string body) {
    ONIXScripted a;
    a.status = status;
    a.reason = "X";
    a.body = std::move(body);
    return a;
  };
  test::RefusingPort closed;
  std::string refused = "127.0.0.1:" + std::to_string(closed.Port()) + "/ONIX_API";
  struct Case {
    const char* name;
    std::string lang, address;
    std::vector<std::string> answers;      // the prompt's
    std::vector<ONIXScripted> server;      // the API's
    std::string message;                   // "{base}" stands for the normalised address
    bool prompted;
  };
  std::vector<Case> cases = {
      {"an ftp address", "sk", "ftp://server/ONIX_API", {}, {},
       "Adresa ONIX API nie je platná. Uveďte ju v tvare http://server/ONIX_API.", false},
      {"a user before the host", "cs", "http://user@server/ONIX_API", {}, {},
       "Adresa ONIX API není platná. Uveďte ji ve tvaru http://server/ONIX_API.", false},
      {"plain http outside the local network", "en", "http://8.8.8.8/ONIX_API", {}, {},
       "The address http://8.8.8.8/ONIX_API/api/v1/ is unencrypted http to a server outside the local network: the "
       "token would travel in clear. Enter the ONIX API's https:// address.",
       false},
      {"a database of 64 characters", "en", "", {std::string(64, 'd') + "\t" + kToken}, {},
       "The database name is not valid: " + std::string(64, 'd'), true},
      {"a wrong token", "sk", "", {kDB + "\twrong"}, {}, "ONIX API odmietlo token.", true},
      {"an unknown database", "cs", "", {"Jina\t" + kToken}, {}, "ONIX API nezná databázi Jina.", true},
      {"an empty list", "en", "", {kDB + "\t" + kToken}, {scripted(200, "[]")},
       "The address {base} does not answer as the ONIX API (code 200).", true},
      {"HTML", "sk", "", {kDB + "\t" + kToken}, {scripted(200, "<html>IIS</html>")},
       "Na adrese {base} neodpovedá ONIX API (kód 200).", true},
      {"another 500", "cs", "", {kDB + "\t" + kToken}, {scripted(500, R"({"Message":"An error has occurred."})")},
       "Na adrese {base} neodpovídá ONIX API (kód 500).", true},
      {"the token echoed", "en", "", {kDB + "\t" + kToken}, {[&] {
         ONIXScripted a = scripted(200, "");
         a.echo = ONIXScripted::Echo::Escaped;
         return a;
       }()},
       "The address {base} does not answer as the ONIX API (code 200).", true},
      {"no server", "sk", refused, {kDB + "\t" + kToken}, {}, "ONIX API na adrese {base} je nedostupné.", true},
      {"a cancelled prompt", "en", "", {"cancel"}, {}, "", true},
  };
  for (Case& c : cases) {
    SignIn f;
    ASSERT_NE(f.conn, nullptr);
    f.prompt.Add(c.answers);
    for (auto& a : c.server) f.server.Script(a);
    std::string address = c.address.empty() ? f.server.Address() : c.address;
    std::string base;
    protocol::NormalizeONIXAPIURL(address, base);
    f.client.onixAPILogin(c.lang, address, nullptr);
    std::string want = c.message;
    if (auto at = want.find("{base}"); at != std::string::npos) want.replace(at, 6, base);
    auto shown = f.Shown();
    if (want.empty()) {
      EXPECT_TRUE(shown.empty()) << c.name;
    } else {
      ASSERT_EQ(shown.size(), 1u) << c.name;
      EXPECT_EQ(shown[0], want) << c.name;
    }
    EXPECT_EQ(f.prompt.Asked().size(), c.prompted ? 1u : 0u) << c.name;
    EXPECT_FALSE(test::FileExists(f.dir / L"onix-api-login.dat")) << c.name;
    EXPECT_EQ(f.NextLogin(300ms), "(none)") << c.name;
  }
}

TEST(ONIXSignIn, AForgetWinsOverASlowCheck) {
  SignIn f;
  ASSERT_NE(f.conn, nullptr);
  app::Login before;
  before.User = "Stara";
  before.Password = "old-token";
  before.URL = f.server.Base();
  ASSERT_FALSE(app::SaveLogin(f.client.LoginDir, "onixapi", before));
  ONIXScripted slow;
  slow.act = ONIXScripted::Act::StallAnswer;
  slow.body = test::ONIXServer::kAgendas;
  f.server.Script(slow);
  f.prompt.Add({kDB + "\t" + kToken});
  std::thread signIn([&] { f.client.onixAPILogin("en", f.server.Address(), nullptr); });
  ASSERT_TRUE(f.server.WaitStalled());
  f.client.forgetONIXAPI([](const std::string&, const std::string&, const std::string& en) { return en; });
  EXPECT_EQ(f.NextLogin(), "");
  EXPECT_FALSE(test::FileExists(f.dir / L"onix-api-login.dat"));
  f.server.Release();
  signIn.join();
  // The check passed, but the forget came later than the sign-in began.
  EXPECT_TRUE(f.Shown().empty());
  EXPECT_FALSE(test::FileExists(f.dir / L"onix-api-login.dat"));
  EXPECT_EQ(f.NextLogin(300ms), "(none)");

  // A newer sign-in wins over an older one the same way.
  f.server.Script(slow);
  f.prompt.Add({kDB + "\t" + kToken, kDB + "\t" + kToken});
  std::thread older([&] { f.client.onixAPILogin("en", f.server.Address(), nullptr); });
  ASSERT_TRUE(f.server.WaitStalled());
  f.client.onixAPILogin("en", f.server.Address(), nullptr);
  EXPECT_EQ(f.NextLogin(), kDB);
  f.server.Release();
  older.join();
  EXPECT_EQ(f.NextLogin(300ms), "(none)");
  EXPECT_EQ(f.Kept().User, kDB);
}
