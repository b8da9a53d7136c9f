// The page's MRP-K/S API setup through a Client in session with the stand-in
// Korvel service, the stand-in credential prompt and the stand-in MRP-K/S
// automatic service.
#include "app/connectors/mrp/api_setup.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "app/logins/login_store.h"
#include "app/session/session_fixture.h"
#include "core/base64.h"
#include "protocol/mrp/request.h"
#include "core/json.h"
#include "standins/mrp_api/service.h"
#include "support/credui_script.h"
#include "support/onix_api.h"

namespace korvel::app {
namespace {

// Twelve characters, which the setup accepts; RefusesBeforeThePrompt saves a seven-character
// password to get the refusal. The tests also search the logs for this text, so it must not occur
// there for another reason.
constexpr const char* kPassword = "Tajne-Heslo1";

// Each test starts from a saved command-line connection without an API and a client already in
// session. A test queues answers in prompt, calls run() with the text the page would send, then
// compares the message shown, the login on disk and the requests the service saw.
class MRPAPISetup : public ::testing::Test {
 protected:
  void SetUp() override {
    f.client.LoginDir = core::Narrow(dir.path());
    // The callback locks because the last test runs the dialog on a second thread while shown
    // belongs to the test.
    f.client.Message = [this](const std::string& text) {
      std::lock_guard lock(mu);
      shown.push_back(text);
    };
    login.User = "KORVEL";
    login.Password = kPassword;
    login.URL = "localhost/3050";
    login.DB = "C:\\Data";
    login.Firm = 3;
    // Saved before f.Start(), so the connection is already on disk when the client first reports
    // its status.
    keep(login);
    f.Start();
    conn = f.service.WaitConnection();
    ASSERT_TRUE(conn);
    // This also takes the first status out of the queue, so the next nextLogin() in a test returns
    // the message its own setup caused.
    EXPECT_EQ(nextLogin().find("\"api\""), std::string::npos) << "the status at connection";
  }
  // groups goes into the JSON as it is, so it must be a JSON array itself: setup(7000) gives
  // {"port":7000,"groups":["codes"]}.
  std::string setup(int port, const std::string& groups = R"(["codes"])") {
    return R"({"port":)" + std::to_string(port) + R"(,"groups":)" + groups + "}";
  }
  // Runs the dialog; the one message it showed, "" for none.
  std::string run(const std::string& text, const std::string& lang = "en") {
    {
      // The block ends the lock before mrpAPILogin runs: the Message callback takes the same
      // mutex, which is not recursive, and would block forever.
      std::lock_guard lock(mu);
      shown.clear();
    }
    mrpAPILogin(f.client, lang, text, nullptr);
    std::lock_guard lock(mu);
    // A second message fails the test here, although only the last one is returned.
    EXPECT_LE(shown.size(), 1u);
    return shown.empty() ? "" : shown.back();
  }
  protocol::Login kept() { return LoadLogin(f.client.LoginDir, "mrp"); }
  // SaveLogin returns an error that tests true on failure. ASSERT leaves only this function, so a
  // failed save is recorded but the calling test runs on.
  void keep(const protocol::Login& l) { ASSERT_FALSE(SaveLogin(f.client.LoginDir, "mrp", l)); }
  // The next "login" message for product "mrp".
  std::string nextLogin() {
    protocol::Msg m;
    // Messages of other types or products are dropped. The ten seconds hold for each message, not
    // for the whole loop.
    while (conn->Next(m, 10s))
      if (m.Type == "login" && m.Product == "mrp") return m.Text;
    // The text returned after a timeout contains no "api", so checks for its absence would pass;
    // this recorded failure is what makes the test fail.
    ADD_FAILURE() << "no login message";
    return "(none)";
  }
  std::string keyText() const { return core::Base64Encode(service.Key()); }

  // Declared before f and so destroyed after it: the folder outlives the client whose LoginDir
  // names it.
  test::TempDir dir;
  protocol::Login login;
  SessionFixture f;
  std::shared_ptr<test::ServiceConn> conn;
  test::CredUIScript prompt;
  // A new key for each test, so the key typed at the prompt has to come from keyText().
  test::MRPAPIService service{test::RandomKey()};
  LogWatch logs;
  std::mutex mu;
  std::vector<std::string> shown;
};

const std::string kFailed = "The test call of the MRP-K/S service failed: ";
// One text for two causes the setup does not tell apart here: an answer sealed with another key
// and an answer without the authentication attribute.
const std::string kKeyDetail =
    kFailed + "the key does not match the one in the service settings, or the service does not require encryption.";
const std::string kLogDetail = kFailed + "the details are in the app's log (mcp.log).";

TEST_F(MRPAPISetup, KeepsTheAPIAfterAnEncryptedTestRead) {
  // Blanks around the key are dropped (the script's lines cannot carry a
  // line break).
  prompt.Add({"sluzba\t " + keyText() + "  "});
  // The groups arrive as stock, codes, invoices. The kept value equals the one built from another
  // order, and the prompt names invoices first, so the page's order does not matter.
  EXPECT_EQ(run(setup(service.Port(), R"(["stock","codes","invoices"])")), "");
  protocol::Login k = kept();
  EXPECT_EQ(k.API, service.Address());
  // Typed as "sluzba": the user name is kept in capitals.
  EXPECT_EQ(k.APIUser, "SLUZBA");
  EXPECT_EQ(k.APIKey, service.Key());
  EXPECT_EQ(k.APIReads, protocol::MRPAPIGroupOf({"invoices", "stock", "codes"}));
  // The setup rewrites the whole login, so the command-line password has to survive it.
  EXPECT_EQ(k.Password, kPassword);
  std::string shownConn = nextLogin();
  EXPECT_NE(shownConn.find("\"api\":\"" + service.Address() + "\""), std::string::npos) << shownConn;
  EXPECT_NE(shownConn.find("\"apiUser\":\"SLUZBA\""), std::string::npos) << shownConn;
  EXPECT_EQ(shownConn.find(keyText()), std::string::npos);

  auto asked = prompt.Asked();
  ASSERT_EQ(asked.size(), 1u);
  // A position of 0 means the prompt's text starts this way; the company number 3 comes from
  // login.Firm.
  EXPECT_EQ(asked[0].find("Korvel – MRP-K/S API\tEnter the MRP-K/S user under which the administrator runs the "
                          "automatic service for company no. 3 on port " +
                          std::to_string(service.Port())),
            0u)
      << asked[0];
  EXPECT_NE(asked[0].find("through it: invoices with payments and attachments, stock, code lists.\t"), std::string::npos)
      << asked[0];
  auto seen = service.Seen();
  // The order matters: the encrypted read comes first, and the plain probe follows once that read
  // has been answered.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].encrypted);
  EXPECT_EQ(seen[0].why, "");
  EXPECT_EQ(seen[0].command, "EXPCISRAD0");
  EXPECT_FALSE(seen[1].encrypted) << "the probe goes without encryption";

  // Port 0 removes it again.
  EXPECT_EQ(run(setup(0)), "");
  k = kept();
  EXPECT_TRUE(k.API.empty() && k.APIUser.empty() && k.APIReads.empty() && k.APIKey.empty());
  // Searched without quotes, so that neither "api" nor "apiUser" may remain in the status.
  EXPECT_EQ(nextLogin().find("api"), std::string::npos);

  // No group approves no export: the list reads "none".
  prompt.Add({"SLUZBA\t" + keyText()});
  EXPECT_EQ(run(setup(service.Port(), "[]")), "");
  EXPECT_EQ(kept().API, service.Address());
  EXPECT_TRUE(kept().APIReads.empty());
  EXPECT_NE(nextLogin().find("\"apiUser\":\"SLUZBA\""), std::string::npos);
  ASSERT_EQ(prompt.Asked().size(), 2u);
  EXPECT_NE(prompt.Asked()[1].find("through it: none.\t"), std::string::npos) << prompt.Asked()[1];
  for (const std::string& line : logs.lines()) EXPECT_EQ(line.find(keyText()), std::string::npos) << line;
}

TEST_F(MRPAPISetup, RefusesBeforeThePrompt) {
  struct Case {
    const char* name;
    std::string setup, lang, want;
  } cases[] = {
      {"port out of range", setup(65536), "en", "The port is a number from 1 to 65535."},
      {"negative port", setup(-1), "sk", "Port je číslo od 1 do 65535."},
      {"unknown group", setup(7000, R"(["codes","payroll"])"), "cs",
       "Okno poslalo neznámou skupinu agend. Otevřete ho znovu a skupiny vyberte ještě jednou."},
      {"not JSON", "{port", "en", ""},
  };
  // Only the text that is not JSON ends without a message; the other cases answer in the language
  // passed in.
  for (const Case& c : cases) EXPECT_EQ(run(c.setup, c.lang), c.want) << c.name;
  EXPECT_TRUE(prompt.Asked().empty());
  // Saved after the loop, because the cases above need the longer password to get as far as the
  // checks of port and groups.
  protocol::Login weak = login;
  weak.Password = "kratke7";
  keep(weak);
  EXPECT_EQ(run(setup(7000)), "First save the connection to MRP-K/S through its command line.");
  EXPECT_TRUE(prompt.Asked().empty());
}

TEST_F(MRPAPISetup, ThePromptsAnswers) {
  // 32 bytes give 43 base64 characters and one "=". The 43-character case therefore loses only the
  // padding and is still refused, while 24 bytes give 32 valid characters of the wrong length.
  std::string key = keyText();
  struct Case {
    const char* name;
    std::string answer, want;
  } cases[] = {
      {"cancelled", "cancel", ""},
      {"43 characters", "SLUZBA\t" + key.substr(0, 43), "The key is the 44 base64 characters from MRP-K/S's service settings (32 bytes)."},
      {"24 bytes", "SLUZBA\t" + core::Base64Encode(std::string(24, 'k')),
       "The key is the 44 base64 characters from MRP-K/S's service settings (32 bytes)."},
      {"sysdba", "sysdba\t" + key, "The user name is not valid; MRPDBA and SYSDBA are not used for the assistant."},
  };
  for (const Case& c : cases) {
    prompt.Add({c.answer});
    EXPECT_EQ(run(setup(service.Port())), c.want) << c.name;
  }
  // All these answers are turned down before any request goes to the service.
  EXPECT_TRUE(service.Seen().empty()) << "nothing was tried";
  EXPECT_TRUE(kept().API.empty());
}

TEST_F(MRPAPISetup, ATestReadThatFailsKeepsNothing) {
  test::RefusingPort refusing;
  std::string closed = std::to_string(refusing.Port());
  test::MRPAPIAnswer error;
  error.mode = "error";
  error.errorCode = "5";
  error.errorMessage = "no service";
  test::MRPAPIAnswer noSeries;
  noSeries.data = "<Other/>";
  test::MRPAPIAnswer leak;
  leak.data = std::string("<p>") + kPassword + "</p>";
  test::MRPAPIAnswer otherKey;
  otherKey.mode = "other-key";
  test::MRPAPIAnswer unencrypted;
  unencrypted.mode = "unencrypted";
  test::MRPAPIAnswer noAuth;
  noAuth.seal.authentication = "-";
  // requests is 1 where the encrypted read itself fails and 2 where its answer opens: the probe
  // has then gone out too before the content is refused.
  struct Case {
    const char* name;
    test::MRPAPIAnswer answer;
    std::string want, logged;
    std::size_t requests;
  } cases[] = {
      {"an error element", error, kLogDetail, "mrp api login: check: 5  no service", 1},
      {"no number series", noSeries, kLogDetail, "mrp api login: check: no number series in the answer", 2},
      {"the password in the answer", leak, kLogDetail,
       "mrp api login: check: the answer holds the MRP password or the key", 2},
      {"another key", otherKey, kKeyDetail, "authentication code", 1},
      {"an answer that is no envelope", unencrypted, kLogDetail, "not MRP-K/S's envelope", 1},
      {"no authentication attribute", noAuth, kKeyDetail, "without encryption and authentication", 1},
  };
  for (const Case& c : cases) {
    service.Answer(c.answer);
    // Seen() keeps growing over the cases, so each one counts from its own start.
    std::size_t before = service.Seen().size();
    prompt.Add({"SLUZBA\t" + keyText()});
    EXPECT_EQ(run(setup(service.Port())), c.want) << c.name;
    // With a wait of zero the line must already be in the log when run() returns.
    EXPECT_TRUE(logs.WaitFor(c.logged, std::chrono::milliseconds(0))) << c.name;
    EXPECT_EQ(service.Seen().size() - before, c.requests) << c.name;
  }
  prompt.Add({"SLUZBA\t" + keyText()});
  EXPECT_EQ(run(setup(std::stoi(closed)), "sk"),
            "Skúšobné volanie služby MRP-K/S sa nepodarilo: služba na tomto porte nebeží. Správca ju spustí v MRP-K/S "
            "(mrpks.exe -A).");
  EXPECT_TRUE(kept().API.empty());
  for (const std::string& line : logs.lines()) {
    EXPECT_EQ(line.find(keyText()), std::string::npos) << line;
    EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
  }
}

TEST_F(MRPAPISetup, APlainServiceIsRefused) {
  // The encrypted read succeeds here; the setup is refused because the probe without encryption
  // gets an answer as well.
  service.ServePlain(true);
  prompt.Add({"SLUZBA\t" + keyText()});
  EXPECT_EQ(run(setup(service.Port())),
            "The MRP-K/S service also answers requests without encryption, so anyone on the network who reaches its "
            "port can read its data. The administrator turns on \"Vyžadovať šifrovanie\" in the service settings; then "
            "repeat this setup.");
  EXPECT_TRUE(kept().API.empty());
}

TEST_F(MRPAPISetup, AConnectionChangedDuringThePromptIsNotOverwritten) {
  std::wstring gate = dir / L"go";
  // The first entry holds the prompt open until the gate file exists; the second is the answer it
  // then gives.
  prompt.Add({"wait\t" + core::Narrow(gate), "SLUZBA\t" + keyText()});
  // run() blocks while the prompt is open, so the dialog needs its own thread for the test to
  // change the login meanwhile.
  std::thread dialog([&] { run(setup(service.Port())); });
  // The ".waiting" file shows that the prompt is open. A login changed earlier could be the one
  // the dialog starts from, and no conflict would arise.
  ASSERT_TRUE(Eventually([&] { return test::FileExists(gate + L".waiting"); }));
  protocol::Login other = login;
  other.Firm = 4;  // signed in again for another company
  keep(other);
  // Creating the gate file releases the prompt.
  test::WriteFileBytes(gate, "");
  dialog.join();
  std::lock_guard lock(mu);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "The connection to MRP-K/S changed in the meantime. Set up the service again.");
  // The login for company 4 was saved without an API and must stay that way.
  EXPECT_TRUE(kept().API.empty());
}

}  // namespace
}  // namespace korvel::app
