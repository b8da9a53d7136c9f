// The page's MRP-K/S sign-in through a Client in session with the stand-in
// service: the stand-in credential prompt, a test export run by the
// stand-in mrpks.exe, the kept login and its "login" message, and the
// forgetting that keeps the refusal list.
#include "app/connectors/mrp/mrp_login.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "app/connectors/mrp/runner.h"
#include "app/logins/login_store.h"
#include "app/session/session_fixture.h"
#include "core/json.h"
#include "protocol/mrp/outcome.h"
#include "support/credui_script.h"

namespace korvel::app {
namespace {

const std::string kPassword = " Šťastné heslo 1 ";  // letters outside ASCII, blanks around and inside kept
// The blanks around the values and the backslashes after the database path are there to be
// trimmed: the path is kept as C:\MRP\Data and the profile as FV.
const std::string kPage = R"({"server":" localhost/3050 ","database":" C:\\MRP\\Data\\\\ ","firm":3,"profFV":"FV "})";

// Starts a session with an approved program but no kept login. The app's texts for the user are
// gathered in shown instead of a window, and the answers to the credential prompt are queued by
// the tests.
class MRPSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", tmp.path().c_str());
    ::SetEnvironmentVariableW(L"KORVEL_MRPKS_SCENARIO", (tmp / L"scenario.txt").c_str());
    std::wstring logDir = tmp / L"MRP\\Firma\\MRPKS\\Profil";
    ::SHCreateDirectoryExW(nullptr, logDir.c_str(), nullptr);
    logPath = core::Narrow(logDir + L"\\CmdLineLog.txt");
    scenario("");
    exe = core::Narrow(test::StandinPath(L"mrpks.exe"));
    f.client.LoginDir = core::Narrow(tmp.path());
    f.client.Guard->Approve(exe);
    // Set before f.Start(), so no text can slip past it. The lock is there because a text may come
    // from another thread than the test's.
    f.client.Message = [this](const std::string& text) {
      std::lock_guard lock(mu);
      shown.push_back(text);
    };
    f.Start();
    conn = f.service.WaitConnection();
    ASSERT_TRUE(conn);
    protocol::Msg first;
    // Takes the first login message off the queue, so that a test's next one is the outcome of its
    // own sign-in.
    ASSERT_TRUE(nextMRPLogin(first));
    EXPECT_EQ(first.Text, "") << "nothing kept at first";
  }
  void TearDown() override { ::SetEnvironmentVariableW(L"KORVEL_MRPKS_SCENARIO", nullptr); }

  void scenario(const std::string& lines) {
    test::WriteFileBytes(tmp / L"scenario.txt",
                         "log=" + logPath + "\nrecord=" + core::Narrow(tmp / L"record.txt") + "\n" + lines);
  }
  // The next "login" message of product "mrp"; the others are passed over.
  bool nextMRPLogin(protocol::Msg& out, std::chrono::milliseconds wait = 20s) {
    // The wait counts anew for each message read, so messages of other products can make the whole
    // call longer than the given time.
    for (;;) {
      out = protocol::Msg{};
      if (!conn->Next(out, wait)) return false;
      if (out.Type == "login" && out.Product == "mrp") return true;
    }
  }
  std::vector<std::string> takeShown() {
    // Empties the list while reading it, so a text is counted once and a later check sees new ones
    // only.
    std::lock_guard lock(mu);
    return std::exchange(shown, {});
  }
  protocol::Login kept() { return LoadLogin(f.client.LoginDir, "mrp"); }
  bool loginFileExists() { return test::FileExists(core::Widen(loginFile(f.client.LoginDir, "mrp"))); }

  test::TempDir tmp;
  SessionFixture f;
  test::CredUIScript prompt;
  std::string exe, logPath;
  std::shared_ptr<test::ServiceConn> conn;
  std::mutex mu;
  std::vector<std::string> shown;
};

TEST_F(MRPSignIn, KeepsTheConnectionAfterATestExport) {
  // Set by hand to show further down that a successful sign-in removes the mark.
  f.client.programBad["mrp"][0] = 1;
  // The name has blanks around it and small letters, and becomes KORVEL. The password begins and
  // ends with a blank, and these have to stay, as they are part of it.
  prompt.Add({" korvel \t" + kPassword});
  mrpLogin(f.client, "en", kPage, nullptr);
  EXPECT_TRUE(takeShown().empty());

  ASSERT_EQ(prompt.Asked().size(), 1u);
  // Compares the start of what the prompt was asked, the title and the text with a tab after each,
  // and leaves the rest open.
  EXPECT_EQ(prompt.Asked()[0].find("Korvel – MRP-K/S\tThe name and password of an MRP-K/S user for company no. 3 on "
                                   "the server localhost/3050. The password is stored encrypted on this computer "
                                   "only and passed only to the program; the Korvel server receives only the name.\t"),
            0u)
      << prompt.Asked()[0];
  // The test export ran with what was entered, trimmed and in upper case.
  std::string record = test::ReadFileBytes(tmp / L"record.txt");
  // The record holds the command file as the program saw it, so it shows the values after trimming
  // and the password unchanged.
  EXPECT_NE(record.find("<ServerIPAddress>localhost/3050</ServerIPAddress><DatabasePath>C:\\MRP\\Data</DatabasePath>"
                        "<UserName>KORVEL</UserName><UserPwd>" + kPassword + "</UserPwd><FirNumber>3</FirNumber>"),
            std::string::npos)
      << record;
  EXPECT_NE(record.find("<CommandCode>EXPCISRAD</CommandCode><Path>"), std::string::npos) << record;

  protocol::Msg m;
  ASSERT_TRUE(nextMRPLogin(m));
  // Compared as a whole, so any further field would fail here, the password above all. A profile
  // that was not entered is left out.
  EXPECT_EQ(m.Text, R"({"server":"localhost/3050","database":"C:\\MRP\\Data","firm":3,"user":"KORVEL","profFV":"FV"})");
  protocol::Login l = kept();
  EXPECT_EQ(l.User, "KORVEL");
  EXPECT_EQ(l.Password, kPassword);
  EXPECT_EQ(l.URL, "localhost/3050");
  EXPECT_EQ(l.DB, "C:\\MRP\\Data");
  EXPECT_EQ(l.Firm, 3);
  EXPECT_EQ(l.ProfFV, "FV");
  EXPECT_EQ(f.client.programBad.count("mrp"), 0u) << "the refusal mark goes with a new sign-in";
  std::string base;
  ASSERT_FALSE(mrpBase(base));
  EXPECT_FALSE(test::FileExists(core::Widen(base))) << "the run folder, command.xml with it, is gone";

  // The same connection again keeps the API setting and the refusal list;
  // another user drops the API setting and keeps the list.
  l.API = "127.0.0.1:8650";
  l.APIUser = "KORVELAPI";
  l.APIKey.assign(32, 7);
  l.MRPDenied = {mrpConn(l).ID() + "/EXPFAKVY"};
  ASSERT_FALSE(SaveLogin(f.client.LoginDir, "mrp", l));
  // Another spelling of the same user: in upper case it is KORVEL again, so the connection counts
  // as unchanged.
  prompt.Add({"Korvel\t" + kPassword});
  mrpLogin(f.client, "en", kPage, nullptr);
  ASSERT_TRUE(nextMRPLogin(m));
  EXPECT_NE(m.Text.find(R"("api":"127.0.0.1:8650","apiUser":"KORVELAPI")"), std::string::npos) << m.Text;
  EXPECT_EQ(kept().APIKey.size(), 32u);
  EXPECT_EQ(kept().MRPDenied, l.MRPDenied);
  // With another user the API setting no longer belongs to the connection, while the refusal list
  // is still carried over.
  prompt.Add({"INY\t" + kPassword});
  mrpLogin(f.client, "en", kPage, nullptr);
  ASSERT_TRUE(nextMRPLogin(m));
  EXPECT_EQ(m.Text.find("api"), std::string::npos) << m.Text;
  EXPECT_TRUE(kept().API.empty());
  EXPECT_TRUE(kept().APIKey.empty());
  EXPECT_EQ(kept().MRPDenied, l.MRPDenied);

  // Forgotten: the file keeps the refusal list only; a second forget tells
  // the service all the same, and a new sign-in finds the list again.
  f.client.pohodaLogin("", "mrp", "en", nullptr);
  // The empty text tells the service that no connection is kept any more.
  ASSERT_TRUE(nextMRPLogin(m));
  EXPECT_EQ(m.Text, "");
  EXPECT_TRUE(kept().User.empty());
  EXPECT_TRUE(kept().Password.empty());
  EXPECT_TRUE(kept().URL.empty());
  // The list outlives the login, so the app does not lose what it learned about refused commands
  // when the user signs in again.
  EXPECT_EQ(kept().MRPDenied, l.MRPDenied);
  f.client.pohodaLogin("", "mrp", "en", nullptr);
  ASSERT_TRUE(nextMRPLogin(m));
  EXPECT_EQ(m.Text, "");
  prompt.Add({"KORVEL\t" + kPassword});
  mrpLogin(f.client, "en", kPage, nullptr);
  ASSERT_TRUE(nextMRPLogin(m));
  EXPECT_EQ(kept().MRPDenied, l.MRPDenied);

  // Covers the messages of all the sign-ins above, the replaced ones and the forgotten ones too.
  for (const std::string& text : conn->received()) EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
  EXPECT_TRUE(takeShown().empty());
}

TEST_F(MRPSignIn, EachStopShowsOneTextAndKeepsNothing) {
  // The cases follow the order of the checks: the page's fields, the name and password, then the
  // test export. An empty answer queues nothing for the prompt, and an empty want means that no
  // text is shown. An empty language gives Slovak. Numbers 0 and 10000 lie just outside the
  // company range, and a profile of 21 characters is one too long. The password of 4 letters takes
  // 8 bytes in UTF-8 and is still too short, so characters are counted.
  struct Case {
    std::string name, lang, page, answer, scenario, want;
    bool prompted;
  } cases[] = {
      {"not JSON", "en", "{", "", "", "", false},
      {"firm 0", "en", R"({"server":"s","database":"C:\\D","firm":0})", "", "", "The company number is from 1 to 9999.",
       false},
      {"firm 10000, Slovak", "", R"({"server":"s","database":"C:\\D","firm":10000})", "", "",
       "Číslo firmy je od 1 do 9999.", false},
      {"server with a blank", "cs", R"({"server":"my server","database":"C:\\D","firm":1})", "", "",
       "Server zadejte jako jeho název nebo adresu, případně s portem: localhost/3050.", false},
      {"relative database", "en", R"({"server":"s","database":"Data","firm":1})", "", "",
       "The database path is the data folder as the server sees it: C:\\Program Files (x86)\\Mrp\\MrpKS\\Data.",
       false},
      {"database with ..", "en", R"({"server":"s","database":"C:\\D\\..\\E","firm":1})", "", "",
       "The database path is the data folder as the server sees it: C:\\Program Files (x86)\\Mrp\\MrpKS\\Data.",
       false},
      {"profile of 21", "sk", R"({"server":"s","database":"C:\\D","firm":1,"profFP":"ABCDEFGHIJKLMNOPQRSTU"})", "", "",
       "Kód profilu má najviac 20 písmen a číslic.", false},
      {"an invalid API part does not stop it; cancelled", "en",
       R"({"server":"s","database":"C:\\D","firm":1,"api":"10.0.0.1:80"})", "cancel", "", "", true},
      {"admin in lower case", "en", R"({"server":"s","database":"C:\\D","firm":1})", "sysdba\tdlhe-heslo", "",
       "The users MRPDBA and SYSDBA are not used for the assistant. The program's administrator creates a separate "
       "user with the required rights for it.",
       true},
      {"user with a blank", "cs", R"({"server":"s","database":"C:\\D","firm":1})", "ja ty\tdlhe-heslo", "",
       "Jméno uživatele není platné.", true},
      {"4 letters, 8 bytes", "en", R"({"server":"s","database":"C:\\D","firm":1})", "KORVEL\tľščť", "",
       "The user's password must have at least 8 characters. The program's administrator sets a longer password "
       "for the assistant's user.",
       true},
      {"sign-in refused", "en", R"({"server":"s","database":"C:\\D","firm":1})", "KORVEL\tdlhe-heslo",
       "mode=refuse-login", "The test export from MRP-K/S failed: the program refused the user name or password.",
       true},
      {"no seat, whatever the result", "sk", R"({"server":"s","database":"C:\\D","firm":1})", "KORVEL\tdlhe-heslo",
       "mode=no-seat\nresult=3",
       "Skúšobný export z MRP-K/S sa nepodaril: program nemá voľné licenčné pripojenie. Zatvorte ho na inom "
       "počítači alebo počkajte, kým sa pripojenie uvoľní.",
       true},
      {"result 3", "en", R"({"server":"s","database":"C:\\D","firm":1})", "KORVEL\tdlhe-heslo", "result=3",
       "The test export from MRP-K/S failed: the user has no right to export the number series in the command "
       "line mode (Nastavenie > \"CommandLine\" režim).",
       true},
      {"result 3, Czech", "cs", R"({"server":"s","database":"C:\\D","firm":1})", "KORVEL\tdlhe-heslo", "result=3",
       "Zkušební export z MRP-K/S se nepodařil: uživatel nemá právo na export číselných řad v režimu příkazového "
       "řádku (Nastavení > „CommandLine“ režim).",
       true},
      {"result 1 without a file", "en", R"({"server":"s","database":"C:\\D","firm":1})", "KORVEL\tdlhe-heslo",
       "mode=no-export", "The test export from MRP-K/S failed: the details are in the app's log (mcp.log).", true},
      {"no result", "en", R"({"server":"s","database":"C:\\D","firm":1})", "KORVEL\tdlhe-heslo", "mode=no-result",
       "The test export from MRP-K/S failed: the details are in the app's log (mcp.log).", true},
  };
  // Created before the loop, so that it sees the lines the runs write to the log.
  LogWatch log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scenario(c.scenario + "\n");
    // The prompt's list grows over all cases, so its length before the call is needed to tell
    // whether this one asked.
    std::size_t asked = prompt.Asked().size();
    // An answer is queued just for the cases that reach the prompt; one left over would be given
    // to a later case.
    if (!c.answer.empty()) prompt.Add({c.answer});
    mrpLogin(f.client, c.lang, c.page, nullptr);
    std::vector<std::string> got = takeShown();
    if (c.want.empty()) {
      EXPECT_TRUE(got.empty());
    } else {
      // The size is asserted first, because the next line reads the first element.
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], c.want);
    }
    EXPECT_EQ(prompt.Asked().size(), asked + (c.prompted ? 1 : 0));
    // Checked after every case, as a file written by one of them would change the starting point
    // of those that follow.
    EXPECT_FALSE(loginFileExists());
  }
  // The log tells the result's number, while the user sees a sentence about the missing right.
  EXPECT_TRUE(log.WaitFor("mrp login: check: result 3 "));
  EXPECT_TRUE(log.WaitFor("mrp login: check: no export"));
  protocol::Msg m;
  // That a message does not come can be seen only by waiting, so the wait is kept short. A message
  // from any of the cases above would turn up here.
  EXPECT_FALSE(nextMRPLogin(m, 300ms)) << "no login message without a kept connection";
  // This password is the one typed in the cases that reach the test export, so its lines in the
  // log are covered.
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("dlhe-heslo"), std::string::npos) << line;
}

TEST_F(MRPSignIn, ThePromptIsNotShownForAnotherProgramNorKeptWhileClosing) {
  // With another program approved the sign-in stops before the prompt, so the user is not asked
  // for a password that could not be tried.
  f.client.Guard->Approve("C:\\Pohoda\\Pohoda.exe");
  mrpLogin(f.client, "cs", kPage, nullptr);
  EXPECT_EQ(takeShown(), std::vector<std::string>{
                             "Nejprve vyberte program MRP-K/S (mrpks.exe) v části Programy na tomto počítači."});
  EXPECT_TRUE(prompt.Asked().empty());

  f.client.Guard->Approve(exe);
  // The prompt still opens and is answered, but the closing is noticed before the test export
  // starts.
  f.client.work.closing = true;
  prompt.Add({"KORVEL\t" + kPassword});
  mrpLogin(f.client, "en", kPage, nullptr);
  // Set back before the checks, so that the fixture can end the session in the usual way.
  f.client.work.closing = false;
  EXPECT_TRUE(takeShown().empty());
  EXPECT_EQ(prompt.Asked().size(), 1u);
  EXPECT_FALSE(test::FileExists(tmp / L"record.txt")) << "no test export while the app is closing";
  EXPECT_FALSE(loginFileExists());
}

// Starts from a login at the edges of what is accepted: a password of exactly 8 characters, the
// highest company number and a network path as the database. Each later step then changes one
// thing.
TEST(MRPShown, OnlyAUsableConnectionIsShown) {
  protocol::Login l;
  l.User = "KORVEL";
  l.Password = "12345678";
  l.URL = "srv";
  l.DB = "\\\\server\\data";
  l.Firm = 9999;
  l.API = "127.0.0.1:8650";
  l.APIUser = "API";
  // One byte short. The API part alone is left out, and the connection itself is still shown.
  l.APIKey.assign(31, 1);
  EXPECT_EQ(shownMRP(l), R"({"server":"srv","database":"\\\\server\\data","firm":9999,"user":"KORVEL"})")
      << "an API key of other than 32 bytes shows no API";
  l.APIKey.assign(32, 1);
  l.APIReads = {"EXPOSN0"};
  EXPECT_EQ(shownMRP(l), R"({"server":"srv","database":"\\\\server\\data","firm":9999,"user":"KORVEL",)"
                         R"("api":"127.0.0.1:8650","apiUser":"API","apiReads":["EXPOSN0"]})");
  // Below 8 characters the whole login counts as unusable, so the text is empty although the API
  // part is in order.
  l.Password = "1234567";
  EXPECT_EQ(shownMRP(l), "") << "a password of 7 characters";
  // Put right again, so that the company number is the only thing wrong in the next check.
  l.Password = "12345678";
  l.Firm = 0;
  EXPECT_EQ(shownMRP(l), "");
  EXPECT_EQ(shownMRP(protocol::Login{}), "");
}

TEST(MRPCheckText, RefusalsAreKnownAlsoWhenWrapped) {
  // A picker gets the same sentence in three languages and returns one of them; this one takes the
  // third, the English.
  MRPPicker en = [](const std::string&, const std::string&, const std::string& e) { return e; };
  // In the first case the error decides, though result 3 has a text of its own. The last error has
  // the words of errNoSeat but is not that error, so it gets the general text: errors are
  // recognised by identity, whether the known one is wrapped at the start or at the end.
  struct Case {
    core::Error err;
    int result;
    std::string want;
  } cases[] = {
      {core::Errorf("%w: x", protocol::errNoAccess()), 3, "the user has no access to this company."},
      {protocol::errNoCompany(), 0, "the program has no company with this number."},
      {core::Errorf("wrapped: %w", protocol::errTrialLimits()), 0, "the program's trial edition reached its limits."},
      {core::Error::New(protocol::errNoSeat().Message()), 0, "the details are in the app's log (mcp.log)."},
  };
  for (const Case& c : cases) EXPECT_EQ(mrpCheckText(c.err, c.result, en), c.want) << c.err.Message();
  // The API field has no refusal text, which fits the sign-in above that goes on to the prompt in
  // spite of an invalid API part.
  EXPECT_EQ(mrpFieldText("api", en), "");
}

}  // namespace
}  // namespace korvel::app
