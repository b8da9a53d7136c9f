// The POHODA/PAMICA sign-in watcher against the stand-in sign-in window
// program and the stand-in credential prompt, with a Client in session with
// the stand-in service.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/logins/login_store.h"
#include "app/session/session_fixture.h"
#include "support/credui_script.h"
#include "support/dialogs.h"
#include "support/process.h"

using namespace korvel;
using namespace std::chrono_literals;

namespace {

struct Watch : app::SessionFixture {
  // mode: the stand-in's; watching: the watcher's own task makes the passes
  // (else the test calls offerProgramLogin itself).
  Watch(const std::wstring& mode, bool watching, const std::wstring& name = L"Pohoda.exe",
        const std::string& lang = "en", const std::vector<std::string>& answers = {}) {
    prompt.Add(answers);
    exe = programs / name;
    EXPECT_TRUE(::CopyFileW(test::StandinPath(L"stormware_login.exe").c_str(), exe.c_str(), FALSE));
    client.Lang = lang;
    client.LoginDir = core::Narrow(dir.path());
    client.Message = [this](const std::string& text) {
      std::lock_guard lock(mu);
      shownTexts.push_back(text);
    };
    client.Timings.pauseQuiet = 1ms;
    client.Timings.loginTick = watching ? 50ms : std::chrono::nanoseconds(1h);
    client.Timings.loginFillGap = 10ms;
    client.Timings.loginPoll = 30ms;
    client.Timings.loginFocus = 100ms;
    client.SetPrograms({core::Narrow(exe)}, core::Narrow(exe));
    record = programs / L"record.txt";
    program = test::StartProgram(exe, {record, mode, L"Admin", L"Heslo-1"});
    EXPECT_TRUE(Recorded("ready"));
    Start();
    conn = service.WaitConnection();
    // The connection's own report of the eight logins.
    for (int i = 0; conn && i < 8; ++i) {
      protocol::Msg m;
      if (conn->Next(m)) first.push_back(m);
    }
  }
  ~Watch() {
    Stop();
    ::TerminateProcess(program.process.get(), 0);
    ::WaitForSingleObject(program.process.get(), 10000);
  }
  std::string Key() { return std::string(exe.find(L"Pamica") != std::wstring::npos ? "pamica" : "pohoda") + "@" +
                             app::installationHex(core::Narrow(exe)); }
  std::string Record() { return test::FileExists(record) ? test::ReadFileBytes(record) : ""; }
  bool Recorded(const std::string& line) {
    return test::WaitFor([&] { return Record().find(line + "\n") != std::string::npos; });
  }
  app::Login Kept() { return app::LoadLogin(client.LoginDir, Key()); }
  std::vector<std::string> Shown() {
    std::lock_guard lock(mu);
    return shownTexts;
  }

  test::TempDir programs;
  std::wstring exe, record;
  test::StartedProcess program;
  test::CredUIScript prompt;
  app::LogWatch log;
  std::vector<std::string> shownTexts;
  std::shared_ptr<test::ServiceConn> conn;
  std::set<std::string> offered;
  std::vector<protocol::Msg> first;
};

}  // namespace

TEST(LoginWatcher, KeepsALoginTheProgramLetsIn) {
  // The answer is there before the watcher's first pass.
  Watch w(L"accept", true, L"Pohoda.exe", "en", {"Admin\tHeslo-1"});
  ASSERT_NE(w.conn, nullptr);
  // The watcher may keep the login before the connection reports the
  // logins, or while it does: the service hears of it either way.
  auto told = [](const protocol::Msg& m) { return m.Type == "login" && m.Product == "pohoda" && m.Text == "Admin"; };
  bool heard = std::any_of(w.first.begin(), w.first.end(), told);
  for (protocol::Msg m; !heard && w.conn->Next(m, 20s);) heard = told(m);
  EXPECT_TRUE(heard) << w.Record();
  EXPECT_EQ(w.Kept().Password, "Heslo-1");
  EXPECT_NE(w.Record().find("typed user=Admin password=right\nin\n"), std::string::npos) << w.Record();
  auto asked = w.prompt.Asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0],
            "Korvel – sign-in to POHODA\tPOHODA asks for a sign-in. Enter the name and password you sign in to POHODA "
            "with. Korvel signs POHODA in with them and also uses them for XML import and export. The password is "
            "stored encrypted on this computer only; the server receives only the name. To sign in directly in "
            "POHODA, choose Cancel.\tparent=0\tflags=1\tpackage=0\tin=0\tanswer=pair");
  EXPECT_TRUE(w.log.WaitFor("program login: pohoda asks for a login, asking the user"));
  EXPECT_TRUE(w.log.WaitFor("program login: pohoda let the login in: kept for XML"));
  for (const auto& line : w.log.lines()) EXPECT_EQ(line.find("Heslo-1"), std::string::npos) << line;
  for (const auto& text : w.conn->received()) EXPECT_EQ(text.find("Heslo-1"), std::string::npos) << text;
  EXPECT_TRUE(w.Shown().empty());
}

TEST(LoginWatcher, ACancelOrAKeptLoginMeansNoPrompt) {
  Watch w(L"accept", false);
  w.prompt.Add({"cancel"});
  w.client.offerProgramLogin(w.offered);
  EXPECT_EQ(w.prompt.Asked().size(), 1u);
  EXPECT_EQ(w.offered, std::set<std::string>{w.Key()});
  EXPECT_TRUE(w.log.WaitFor("program login: the user cancelled; pohoda's login is left to the user"));
  w.prompt.Add({"Admin\tHeslo-1"});
  w.client.offerProgramLogin(w.offered);
  EXPECT_EQ(w.prompt.Asked().size(), 1u) << "not asked again in this run";

  std::set<std::string> fresh;
  app::Login none;
  none.None = true;
  ASSERT_FALSE(app::SaveLogin(w.client.LoginDir, w.Key(), none));
  w.client.offerProgramLogin(fresh);
  EXPECT_EQ(w.prompt.Asked().size(), 1u) << "\"nologin\" kept";
  EXPECT_EQ(w.Record().find("typed"), std::string::npos);
}

TEST(LoginWatcher, ARefusedLoginIsNotKeptAndOfferedAgain) {
  Watch w(L"accept", false);
  w.prompt.Add({"Admin\twrong-pass"});
  w.client.offerProgramLogin(w.offered);
  EXPECT_TRUE(w.log.WaitFor("program login: pohoda refused the login and asks again"))
      << w.Record() << testing::PrintToString(w.log.lines());
  EXPECT_NE(w.Record().find("typed user=Admin password=wrong\nmessage\nagain\n"), std::string::npos) << w.Record();
  EXPECT_EQ(w.Kept().User, "");
  EXPECT_TRUE(w.offered.empty());
  // The next pass asks again, and this time the program lets it in.
  w.prompt.Add({"Admin\tHeslo-1"});
  w.client.offerProgramLogin(w.offered);
  EXPECT_EQ(w.prompt.Asked().size(), 2u);
  EXPECT_EQ(w.Kept().User, "Admin");
}

TEST(LoginWatcher, NoAnswerFromTheProgramKeepsNothing) {
  Watch w(L"ignore", false);
  w.prompt.Add({"Admin\tHeslo-1"});
  w.client.offerProgramLogin(w.offered);
  EXPECT_TRUE(w.log.WaitFor("program login: pohoda did not let the login in (message false): not kept"));
  EXPECT_TRUE(w.Recorded("typed user=Admin password=right"));
  EXPECT_EQ(w.Kept().User, "");
  EXPECT_TRUE(w.offered.empty());
  EXPECT_TRUE(w.Shown().empty());
}

TEST(LoginWatcher, ABusyServiceOrAChangedProgramGivesAMessage) {
  Watch w(L"accept", false);
  // The service keeps the work gate for all the attempts.
  w.prompt.Add({"Admin\tHeslo-1"});
  w.client.work.Lock();
  w.client.offerProgramLogin(w.offered);
  w.client.work.Unlock();
  ASSERT_EQ(w.Shown().size(), 1u);
  EXPECT_EQ(w.Shown()[0], "The sign-in window of POHODA could not be filled in. Sign in directly in POHODA.");
  EXPECT_EQ(w.offered, std::set<std::string>{w.Key()});

  // Another program chosen while the prompt is open.
  std::set<std::string> fresh;
  std::wstring go = w.programs / L"go";
  w.prompt.Add({"wait\t" + core::Narrow(go), "Admin\tHeslo-1"});
  std::thread pass([&] { w.client.offerProgramLogin(fresh); });
  ASSERT_TRUE(test::WaitFor([&] { return test::FileExists(go + L".waiting"); }));
  w.client.SetPrograms({core::Narrow(w.exe), "D:\\Other\\Pohoda.exe"}, "D:\\Other\\Pohoda.exe");
  test::WriteFileBytes(go, "");
  pass.join();
  ASSERT_EQ(w.Shown().size(), 2u);
  EXPECT_EQ(w.Shown()[1], "The program has changed or signed in meanwhile. The sign-in was not saved.");
  EXPECT_EQ(w.Record().find("typed"), std::string::npos);
  EXPECT_EQ(w.Kept().User, "");
}

TEST(LoginWatcher, PromptTextsForPAMICAInCzechAndSlovak) {
  struct Case {
    std::string lang, asked;
  } cases[] = {
      {"cs", "Korvel – přihlášení do PAMICY\tPAMICA žádá přihlášení. Zadejte jméno a heslo, kterými se do ní "
             "přihlašujete. Korvel jimi přihlásí PAMICU a použije je i pro XML import a export. Heslo se ukládá "
             "zašifrované jen v tomto počítači, server dostane pouze jméno. Chcete-li se přihlásit přímo v PAMICE, "
             "zvolte Zrušit.\t"},
      {"sk", "Korvel – prihlásenie do PAMICE\tPAMICA žiada prihlásenie. Zadajte meno a heslo, ktorými sa do nej "
             "prihlasujete. Korvel s nimi prihlási PAMICU a použije ich aj na XML import a export. Heslo sa ukladá "
             "zašifrované len v tomto počítači, server dostane iba meno. Ak sa chcete prihlásiť priamo v PAMICI, "
             "zvoľte Zrušiť.\t"},
  };
  for (const auto& c : cases) {
    Watch w(L"accept", false, L"Pamica.exe", c.lang);
    w.prompt.Add({"cancel"});
    w.client.offerProgramLogin(w.offered);
    ASSERT_EQ(w.prompt.Asked().size(), 1u) << c.lang;
    EXPECT_EQ(w.prompt.Asked()[0].find(c.asked), 0u) << w.prompt.Asked()[0];
    EXPECT_EQ(w.offered, std::set<std::string>{w.Key()});
  }
}
