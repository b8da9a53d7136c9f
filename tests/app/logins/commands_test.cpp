// The page's login commands, the "login" status messages and the hooks,
// through a Client in session with the stand-in service and the stand-in
// credential prompt.
#include <gtest/gtest.h>

#include "app/logins/login_store.h"
#include "app/session/session_fixture.h"
#include "protocol/mrp/conn.h"
#include "support/credui_script.h"
#include "support/dialogs.h"
#include "win32/dispatch/login_hooks.h"

using namespace korvel;
using namespace std::chrono_literals;
using app::Login;

namespace {

const std::string kPohoda = "C:\\Programs\\POHODA\\Pohoda.exe";
const std::string kPohoda2 = "D:\\POHODA\\Pohoda.exe";
const std::string kPamica = "C:\\Programs\\PAMICA\\Pamica.exe";
const std::string kOmega = "C:\\Programs\\Omega\\omega.exe";

struct Logins : app::SessionFixture {
  Logins() {
    client.LoginDir = core::Narrow(dir.path());
    client.Message = [this](const std::string& text) {
      std::lock_guard lock(mu);
      shownTexts.push_back(text);
      cv.notify_all();
    };
    client.SetPrograms({kPohoda, kPohoda2, kPamica, kOmega}, kPohoda);
  }
  // Starts the session and reads its first eight messages.
  std::vector<protocol::Msg> Connect() {
    Start();
    conn = service.WaitConnection();
    std::vector<protocol::Msg> first;
    if (!conn) return first;
    for (int i = 0; i < 8; ++i) {
      protocol::Msg m;
      if (!conn->Next(m)) break;
      first.push_back(m);
    }
    return first;
  }
  protocol::Msg NextLogin() {
    protocol::Msg m;
    EXPECT_TRUE(conn->Next(m, 10s));
    EXPECT_EQ(m.Type, "login");
    return m;
  }
  std::string Key(const std::string& exe, const std::string& product) {
    return product + "@" + app::installationHex(exe);
  }
  Login Kept(const std::string& key) { return app::LoadLogin(client.LoginDir, key); }
  void Choose(const std::string& exe) { client.SetPrograms({kPohoda, kPohoda2, kPamica, kOmega}, exe); }

  std::vector<std::string> shownTexts;
  std::shared_ptr<test::ServiceConn> conn;
  test::CredUIScript prompt;
};

std::string Pair(const protocol::Msg& m) { return m.Product + "=" + m.Text; }

}  // namespace

TEST(LoginCommands, StatusMessagesAtConnection) {
  Logins f;
  Login none;
  none.None = true;
  ASSERT_FALSE(app::SaveLogin(f.client.LoginDir, "omega", none));
  Login kros;
  kros.User = "ja@example.sk";
  kros.Password = "kros-secret";
  kros.Rejected = true;
  ASSERT_FALSE(app::SaveLogin(f.client.LoginDir, "kros", kros));
  Login pohoda;
  pohoda.User = "Admin";
  pohoda.Password = "pohoda-secret";
  ASSERT_FALSE(app::SaveLogin(f.client.LoginDir, f.Key(kPohoda, "pohoda"), pohoda));

  auto first = f.Connect();
  ASSERT_EQ(first.size(), 8u);
  std::vector<std::string> got;
  for (const auto& m : first) got.push_back(Pair(m));
  EXPECT_EQ(got, (std::vector<std::string>{"pohoda=Admin", "pamica=", std::string("omega=\0none", 11), "olymp=",
                                            std::string("kros=\0rejected:ja@example.sk", 28), "flexi=", "onixapi=",
                                            "mrp="}));
  EXPECT_TRUE(f.client.flexiGone);
  for (const auto& text : f.conn->received()) {
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("password"), std::string::npos) << text;
  }
  // Only type, product and text: the message's other fields stay out.
  EXPECT_EQ(f.conn->received()[1], R"({"type":"login","product":"pamica"})");
}

TEST(LoginCommands, KeepDeclineAndForget) {
  Logins f;
  ASSERT_EQ(f.Connect().size(), 8u);
  std::string key = f.Key(kPohoda, "pohoda");

  f.prompt.Add({"Účtovník\tpohoda-secret-1"});
  f.client.pohodaLogin("login", "", "en", nullptr);
  EXPECT_EQ(Pair(f.NextLogin()), "pohoda=Účtovník");
  EXPECT_EQ(f.Kept(key).Password, "pohoda-secret-1");
  f.client.programBad[key] = {};

  f.client.pohodaLogin("none", "omega", "sk", nullptr);
  EXPECT_EQ(Pair(f.NextLogin()), std::string("omega=\0none", 11));
  EXPECT_TRUE(f.Kept("omega").None);

  // "logout" of "" with a chosen PAMICA forgets that installation's login.
  f.Choose(kPamica);
  Login pamica;
  pamica.User = "mzdy";
  pamica.Password = "x";
  ASSERT_FALSE(app::SaveLogin(f.client.LoginDir, f.Key(kPamica, "pamica"), pamica));
  f.client.pohodaLogin("", "", "cs", nullptr);
  EXPECT_EQ(Pair(f.NextLogin()), "pamica=");
  EXPECT_FALSE(test::FileExists(core::Widen(app::loginFile(f.client.LoginDir, f.Key(kPamica, "pamica")))));
  EXPECT_EQ(f.Kept(key).User, "Účtovník") << "the POHODA login stays";

  // KROS: kept, "nologin" does nothing, forgotten.
  f.prompt.Add({"ja@example.sk\tkros-secret"});
  f.client.krosBad[0] = 1;
  f.client.pohodaLogin("login", "kros", "sk", nullptr);
  EXPECT_EQ(Pair(f.NextLogin()), "kros=ja@example.sk");
  EXPECT_EQ(f.client.krosBad, (std::array<std::uint8_t, 32>{}));
  f.client.pohodaLogin("none", "kros", "sk", nullptr);
  f.client.krosBad[0] = 1;
  f.client.pohodaLogin("", "kros", "sk", nullptr);
  EXPECT_EQ(Pair(f.NextLogin()), "kros=");
  EXPECT_FALSE(test::FileExists(f.dir / L"kros-login.dat"));
  EXPECT_EQ(f.client.krosBad, (std::array<std::uint8_t, 32>{}));

  // Commands that do nothing: no prompt, no message, no file.
  f.Choose(kOmega);
  f.client.pohodaLogin("login", "", "en", nullptr);
  for (const char* p : {"mrp", "onixapi", "flexi"}) {
    f.client.pohodaLogin("login", p, "en", nullptr);
    f.client.pohodaLogin("none", p, "en", nullptr);
  }
  // A cancelled prompt keeps nothing.
  f.prompt.Add({"cancel"});
  f.client.pohodaLogin("login", "olymp", "en", nullptr);
  EXPECT_EQ(f.prompt.Asked().size(), 3u) << "only the two logins and the cancelled one prompted";
  EXPECT_FALSE(test::FileExists(f.dir / L"olymp-login.dat"));
  protocol::Msg more;
  EXPECT_FALSE(f.conn->Next(more, 300ms)) << more.Type << " " << more.Product;
  for (const auto& text : f.conn->received()) EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_TRUE(f.shownTexts.empty());
}

TEST(LoginCommands, PromptTextsInTheThreeLanguages) {
  Logins f;
  struct Case {
    std::string product, lang, caption, start;
  } cases[] = {
      {"pohoda", "sk", "Korvel – prihlásenie do programu", "Meno a heslo, ktorými sa prihlasujete do POHODY. XML"},
      {"pohoda", "cs", "Korvel – přihlášení do programu", "Jméno a heslo, kterými se přihlašujete do POHODY. XML"},
      {"pohoda", "en", "Korvel – program sign-in", "The name and password you sign in to POHODA with. XML"},
      {"pamica", "xx", "Korvel – prihlásenie do programu", "Meno a heslo, ktorými sa prihlasujete do PAMICE."},
      {"pamica", "cs", "Korvel – přihlášení do programu", "Jméno a heslo, kterými se přihlašujete do PAMICY."},
      {"pamica", "en", "Korvel – program sign-in", "The name and password you sign in to PAMICA with."},
      {"omega", "", "Korvel – prihlásenie do programu",
       "Meno užívateľa a heslo, ktorými sa otvára firma v programe Omega. Heslo sa ukladá zašifrované len v tomto "
       "počítači, server dostane iba meno."},
      {"olymp", "cs", "Korvel – přihlášení do programu",
       "Jméno uživatele a heslo, kterými se otevírá firma v programu Olymp. Heslo se ukládá zašifrované jen v tomto "
       "počítači, server dostane pouze jméno."},
      {"olymp", "en", "Korvel – program sign-in",
       "The user name and password that open the company in Olymp. The password is stored encrypted on this "
       "computer only; the server receives only the name."},
      {"kros", "sk", "Korvel – KROS účet", "E-mail a heslo KROS účtu, ktorým sa prihlasujete do programov KROS"},
      {"kros", "cs", "Korvel – účet KROS", "E-mail a heslo účtu KROS, kterým se přihlašujete do programů KROS"},
      {"kros", "en", "Korvel – KROS account",
       "The e-mail and password of the KROS account you use to sign in to KROS programs"},
  };
  for (const auto& c : cases) {
    f.prompt.Add({"cancel"});
    f.client.pohodaLogin("login", c.product, c.lang, nullptr);
  }
  auto asked = f.prompt.Asked();
  ASSERT_EQ(asked.size(), std::size(cases));
  for (std::size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(asked[i].find(cases[i].caption + "\t" + cases[i].start), 0u) << asked[i];
    EXPECT_NE(asked[i].find("\tflags=1\t"), std::string::npos) << asked[i];
  }
  EXPECT_NE(asked[0].find("potrebuje právo na XML komunikáciu. Heslo sa ukladá zašifrované len v tomto počítači, "
                          "server dostane iba meno.\t"),
            std::string::npos);
}

TEST(LoginCommands, AProgramChangeDuringThePromptKeepsNothing) {
  Logins f;
  ASSERT_EQ(f.Connect().size(), 8u);
  std::wstring go = f.dir / L"go";
  f.prompt.Add({"wait\t" + core::Narrow(go), "Admin\tsecret"});
  std::thread user([&] { f.client.pohodaLogin("login", "", "en", nullptr); });
  ASSERT_TRUE(test::WaitFor([&] { return test::FileExists(go + L".waiting"); }));
  f.Choose(kPohoda2);  // another POHODA installation
  test::WriteFileBytes(go, "");
  user.join();
  ASSERT_EQ(f.shownTexts.size(), 1u);
  EXPECT_EQ(f.shownTexts[0], "The program has changed in the meantime. Enter the sign-in again.");
  EXPECT_EQ(f.Kept(f.Key(kPohoda, "pohoda")).User, "");
  EXPECT_EQ(f.Kept(f.Key(kPohoda2, "pohoda")).User, "");
  protocol::Msg more;
  EXPECT_FALSE(f.conn->Next(more, 300ms));
}

TEST(LoginCommands, ASaveFailureIsShownAndNothingSent) {
  Logins f;
  ASSERT_EQ(f.Connect().size(), 8u);
  ASSERT_TRUE(::CreateDirectoryW((f.dir / L"omega-login.dat.new").c_str(), nullptr));
  f.client.pohodaLogin("none", "omega", "cs", nullptr);
  ASSERT_EQ(f.shownTexts.size(), 1u);
  EXPECT_EQ(f.shownTexts[0].find("Přihlášení se nepodařilo uložit: "), 0u) << f.shownTexts[0];
  protocol::Msg more;
  EXPECT_FALSE(f.conn->Next(more, 300ms));
}

TEST(LoginHooks, ProgramAccountsAndRefusals) {
  Logins f;
  ASSERT_EQ(f.Connect().size(), 8u);
  ASSERT_TRUE(win32::ProgramAccountHook && win32::ProgramRefusedHook && win32::KROSAccountHook &&
              win32::KROSRefusedHook && win32::ProgramServerHook);
  auto account = [](const std::string& p) {
    win32::KeptAccount a = win32::ProgramAccountHook(p);
    return a.user + "/" + a.password + "/" + (a.refused ? "refused" : "ok");
  };
  EXPECT_EQ(account("pohoda"), "//ok") << "nothing kept";
  Login kept;
  kept.User = "Admin";
  kept.Password = "p1";
  ASSERT_FALSE(app::SaveLogin(f.client.LoginDir, f.Key(kPohoda, "pohoda"), kept));
  EXPECT_EQ(account("pohoda"), "Admin/p1/ok");
  win32::ProgramRefusedHook("pohoda", "Admin", "other");
  EXPECT_EQ(account("pohoda"), "Admin/p1/ok") << "another pair refused";
  win32::ProgramRefusedHook("pohoda", "Admin", "p1");
  EXPECT_EQ(account("pohoda"), "Admin/p1/refused");
  // Saved again (a new file time): the mark no longer matches.
  ASSERT_FALSE(app::SaveLogin(f.client.LoginDir, f.Key(kPohoda, "pohoda"), kept));
  EXPECT_EQ(account("pohoda"), "Admin/p1/ok");
  // The user keeps no login: no account.
  f.client.pohodaLogin("none", "pohoda", "en", nullptr);
  EXPECT_EQ(Pair(f.NextLogin()), std::string("pohoda=\0none", 12));
  EXPECT_EQ(account("pohoda"), "//ok");

  Login mrp;
  mrp.User = "mrpuser";
  mrp.URL = "srv01/3050";
  ASSERT_TRUE(win32::ProgramConnHook);
  protocol::MRPConn none;
  EXPECT_EQ(win32::ProgramConnHook("mrp"), none.ID()) << "nothing kept: the empty connection's id";
  EXPECT_FALSE(win32::ProgramConnHook("mrp").empty());
  ASSERT_FALSE(app::SaveLogin(f.client.LoginDir, "mrp", mrp));
  EXPECT_EQ(win32::ProgramServerHook("mrp"), "srv01/3050");
  protocol::MRPConn conn;
  conn.Server = "srv01/3050";
  conn.User = "mrpuser";
  EXPECT_EQ(win32::ProgramConnHook("mrp"), conn.ID());
  EXPECT_NE(win32::ProgramConnHook("mrp"), none.ID());
}

TEST(LoginHooks, KROSRefusals) {
  Logins f;
  ASSERT_EQ(f.Connect().size(), 8u);
  Login kros;
  kros.User = "ja@example.sk";
  kros.Password = "k1";
  ASSERT_FALSE(app::SaveLogin(f.client.LoginDir, "kros", kros));
  auto account = [] {
    win32::KeptAccount a = win32::KROSAccountHook();
    return a.user + "/" + a.password + "/" + (a.refused ? "refused" : "ok");
  };
  EXPECT_EQ(account(), "ja@example.sk/k1/ok");
  win32::KROSRefusedHook("ja@example.sk", "other");
  EXPECT_EQ(account(), "ja@example.sk/k1/ok");
  EXPECT_FALSE(f.Kept("kros").Rejected) << "another pair leaves the file";
  win32::KROSRefusedHook("ja@example.sk", "k1");
  EXPECT_EQ(Pair(f.NextLogin()), std::string("kros=\0rejected:ja@example.sk", 28));
  EXPECT_TRUE(f.Kept("kros").Rejected);
  f.client.krosBad = {};
  EXPECT_EQ(account(), "ja@example.sk/k1/refused") << "kept in the file, past a restart";

  // A KROS file that cannot be read is not replaced by the refusal.
  test::WriteFileBytes(f.dir / L"kros-login.dat", "damaged");
  win32::KROSRefusedHook("", "");
  EXPECT_EQ(test::ReadFileBytes(f.dir / L"kros-login.dat"), "damaged");
}

TEST(LoginHooks, GoneWithTheSession) {
  {
    Logins f;
    ASSERT_EQ(f.Connect().size(), 8u);
    EXPECT_TRUE(win32::ProgramAccountHook);
  }
  EXPECT_FALSE(win32::ProgramAccountHook);
  EXPECT_FALSE(win32::KROSRefusedHook);
}
