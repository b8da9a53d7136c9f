// Filling the programs' own sign-in windows: the sign-in stand-in run under
// each program's name, the kept login given through the login hooks as the
// app gives it.
#include <gtest/gtest.h>

#include <functional>

#include "core/json.h"
#include "win32/dispatch/dispatch.h"
#include "win32/dispatch/login_hooks.h"
#include "win32/login/program_login.h"
#include "support/signin_window.h"

using namespace korvel;

namespace {

constexpr char kUser[] = "Účtovník";
constexpr char kPassword[] = "Heslo-ř1 😀";  // a pair of surrogates among the characters

struct Refusal {
  std::string program, user, password;
};

// The kept logins as the hooks answer them, and the refusals noted.
struct KeptLogins {
  std::map<std::string, win32::KeptAccount> accounts;
  std::string server = "SRV01", conn = "0123456789abcdef";
  std::vector<Refusal> refusals;
  int accountAsks = 0;
  std::function<void()> onAccountAsk;  // runs at each ask, before the answer

  KeptLogins() {
    for (const char* p : {"pohoda", "pamica", "omega", "olymp", "mrp"}) accounts[p] = {kUser, kPassword, false};
    win32::ProgramAccountHook = [this](const std::string& program) {
      ++accountAsks;
      if (onAccountAsk) onAccountAsk();
      auto it = accounts.find(program);
      return it == accounts.end() ? win32::KeptAccount{} : it->second;
    };
    win32::ProgramRefusedHook = [this](const std::string& program, const std::string& user, const std::string& password) {
      refusals.push_back({program, user, password});
    };
    win32::ProgramServerHook = [this](const std::string&) { return server; };
    win32::ProgramConnHook = [this](const std::string&) { return conn; };
  }
  ~KeptLogins() {
    win32::ProgramAccountHook = nullptr;
    win32::ProgramRefusedHook = nullptr;
    win32::ProgramServerHook = nullptr;
    win32::ProgramConnHook = nullptr;
  }
};

const std::string kSubmitted = std::string("submit user=") + kUser + " password=" + kPassword;

class ProgramLoginTest : public ::testing::Test {
 protected:
  test::TempDir programs;
  KeptLogins kept;
};

}  // namespace

TEST_F(ProgramLoginTest, FillsEachProgramsWindow) {
  struct Case {
    std::wstring exe, kind;
    std::string key;
    std::vector<std::string> steps;  // recorded in this order before the submit
  };
  const Case cases[] = {
      {L"Pohoda.exe", L"stormware", "pohoda", {std::string("user ") + kUser}},
      {L"StwPh.exe", L"stormware", "pohoda", {std::string("user ") + kUser}},
      {L"Pamica.exe", L"stormware", "pamica", {std::string("user ") + kUser}},
      {L"Omega.exe", L"omega", "omega", {std::string("user ") + kUser, "click ok"}},
      {L"Olymp.exe", L"olymp", "olymp", {std::string("user ") + kUser, "click dalej", "step 2", "click ok"}},
      // Another user shown in the password step: back, the kept user, on.
      {L"Olymp.exe", L"olymp-other", "olymp",
       {"click spat", "step 1", std::string("user ") + kUser, "click dalej", "step 2", "click ok"}},
      {L"mrpks.exe", L"mrp", "mrp", {std::string("user ") + kUser, "click ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + std::string(c.kind.begin(), c.kind.end()));
    test::SigninWindow w(programs, c.exe, c.kind);
    EXPECT_EQ(win32::ProgramLogin(w.Window(), c.key), "ok");
    ASSERT_TRUE(w.WaitForLine(kSubmitted)) << w.Record();
    std::vector<std::string> seen;
    for (const auto& l : w.Lines())
      if (l.rfind("user ", 0) == 0 || l.rfind("click ", 0) == 0 || l.rfind("step ", 0) == 0) seen.push_back(l);
    EXPECT_EQ(seen, c.steps) << w.Record();
    EXPECT_FALSE(w.Has("click ok disabled"));
    EXPECT_TRUE(win32::KeptLoginRefused(c.key));
  }
}

TEST_F(ProgramLoginTest, RefusesWhatItMustNotFill) {
  struct Case {
    std::string name;
    std::wstring exe, kind, title;
    std::string key;
    std::function<void(KeptLogins&)> arrange;
    std::string want;
  };
  auto user = [](const std::string& key, const std::string& u) {
    return [key, u](KeptLogins& k) { k.accounts[key].user = u; };
  };
  const Case cases[] = {
      {"nothing kept", L"Pohoda.exe", L"stormware", L"", "pohoda", user("pohoda", ""), "no_account"},
      {"no hook", L"Pohoda.exe", L"stormware", L"", "pohoda",
       [](KeptLogins&) { win32::ProgramAccountHook = nullptr; }, "no_account"},
      {"refused before", L"Pohoda.exe", L"stormware", L"", "pohoda",
       [](KeptLogins& k) { k.accounts["pohoda"].refused = true; }, "rejected"},
      {"password field on top", L"Pohoda.exe", L"stormware-swapped", L"", "pohoda", nullptr, "not_login"},
      {"three fields", L"Pohoda.exe", L"stormware-three", L"", "pohoda", nullptr, "not_login"},
      {"another program's copy", L"Pohoda2.exe", L"stormware", L"", "pohoda", nullptr, "not_login"},
      {"another program's key", L"Pohoda.exe", L"stormware", L"", "pamica", nullptr, "not_login"},
      {"an unknown key", L"Pohoda.exe", L"stormware", L"", "abra", user("abra", kUser), "not_login"},
      {"not a sign-in title", L"Pohoda.exe", L"stormware", L"Faktury", "pohoda", nullptr, "not_login"},
      {"Omega's title for Olymp", L"Olymp.exe", L"olymp", L"Prihlásenie užívateľa k databáze", "olymp", nullptr,
       "not_login"},
      {"no way back to the user step", L"Olymp.exe", L"olymp-noback", L"", "olymp", nullptr, "not_filled"},
      {"an MRP-K/S administrator", L"mrpks.exe", L"mrp", L"", "mrp", user("mrp", "sysdba"), "no_account"},
      {"another MRP-K/S administrator", L"mrpks.exe", L"mrp", L"", "mrp", user("mrp", "MrpDba"), "no_account"},
      {"another MRP-K/S form", L"mrpks.exe", L"omega", L"Přihlášení [srv01/3050]", "mrp", nullptr,
       "not MRP-K/S's own login dialog"},
      {"no server in the title", L"mrpks.exe", L"mrp", L"Přihlášení", "mrp", nullptr,
       "MRP-K/S's login dialog (Přihlášení) does not name the server of the Korvel app's connection: not logged in"},
      {"another server", L"mrpks.exe", L"mrp", L"Přihlášení [srv02/3050]", "mrp", nullptr,
       "MRP-K/S's login dialog (Přihlášení [srv02/3050]) does not name the server of the Korvel app's connection: "
       "not logged in"},
      {"no server hook", L"mrpks.exe", L"mrp", L"", "mrp", [](KeptLogins&) { win32::ProgramServerHook = nullptr; },
       "MRP-K/S's login dialog (Přihlášení [srv01/3050]) does not name the server of the Korvel app's connection: "
       "not logged in"},
      {"the login changed meanwhile", L"mrpks.exe", L"mrp", L"", "mrp",
       [](KeptLogins& k) {
         k.onAccountAsk = [&k] {
           if (k.accountAsks == 2) k.accounts["mrp"].password = "jiné";
         };
       },
       "the connection changed in the Korvel app's window during the login: not logged in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeptLogins k;
    if (c.arrange) c.arrange(k);
    test::SigninWindow w(programs, c.exe, c.kind, c.title);
    EXPECT_EQ(win32::ProgramLogin(w.Window(), c.key), c.want);
    for (const auto& l : w.Lines()) EXPECT_NE(l.rfind("user ", 0), 0u) << "typed: " << l;
    EXPECT_EQ(w.Length("password"), 0);
    EXPECT_FALSE(w.Has(kSubmitted));
    EXPECT_FALSE(win32::KeptLoginRefused(c.key)) << "nothing typed, nothing remembered";
  }
}

TEST_F(ProgramLoginTest, APasswordThatLosesCharactersIsNotSent) {
  // Lost characters would make the program refuse a good login.
  struct Case {
    std::wstring exe, kind;
    std::string key;
  };
  const Case cases[] = {{L"Pohoda.exe", L"stormware-drop", "pohoda"},
                        {L"Omega.exe", L"omega-drop", "omega"},
                        {L"mrpks.exe", L"mrp-drop", "mrp"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    test::SigninWindow w(programs, c.exe, c.kind);
    EXPECT_EQ(win32::ProgramLogin(w.Window(), c.key), "not_filled");
    EXPECT_EQ(w.Length("password"), 0) << "the partly typed password is emptied";
    EXPECT_FALSE(w.Has(kSubmitted)) << w.Record();
    for (const auto& l : w.Lines()) EXPECT_EQ(l.rfind("click ok", 0), std::string::npos) << l;
    EXPECT_FALSE(win32::KeptLoginRefused(c.key));
  }
}

TEST_F(ProgramLoginTest, ARefusalMarksOnlyTheLoginTyped) {
  {
    test::SigninWindow w(programs, L"Pohoda.exe", L"stormware");
    ASSERT_EQ(win32::ProgramLogin(w.Window(), "pohoda"), "ok");
    EXPECT_TRUE(win32::KeptLoginRefused("pohoda"));
    ASSERT_EQ(kept.refusals.size(), 1u);
    EXPECT_EQ(kept.refusals[0].program, "pohoda");
    EXPECT_EQ(kept.refusals[0].user, kUser);
    EXPECT_EQ(kept.refusals[0].password, kPassword);
    EXPECT_FALSE(win32::KeptLoginRefused("pohoda")) << "a refusal is told once";
    EXPECT_EQ(kept.refusals.size(), 1u);
  }
  {
    // The user kept another password after the sign-in was typed: that one
    // was never tried.
    test::SigninWindow w(programs, L"Pohoda.exe", L"stormware");
    ASSERT_EQ(win32::ProgramLogin(w.Window(), "pohoda"), "ok");
    kept.accounts["pohoda"].password = "nové heslo";
    EXPECT_TRUE(win32::KeptLoginRefused("pohoda"));
    EXPECT_EQ(kept.refusals.size(), 1u);
    EXPECT_FALSE(win32::KeptLoginRefused("pamica")) << "only the key typed";
  }
}

TEST_F(ProgramLoginTest, AConnectionNamedMustBeTheKeptOne) {
  struct Case {
    std::string conn;
    bool hook;
    std::string want;
  };
  const Case cases[] = {
      {"", true, "ok"}, {"0123456789abcdef", true, "ok"}, {"fedcba9876543210", true, "conn_changed"},
      {"0123456789abcdef", false, "conn_changed"}, {"", false, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conn + (c.hook ? " with the hook" : " without it"));
    KeptLogins k;
    if (!c.hook) win32::ProgramConnHook = nullptr;
    test::SigninWindow w(programs, L"mrpks.exe", L"mrp");
    EXPECT_EQ(win32::ProgramLoginConn(w.Window(), c.conn, "mrp"), c.want);
    if (c.want == "ok") {
      EXPECT_TRUE(w.WaitForLine(kSubmitted)) << w.Record();
    } else {
      EXPECT_EQ(k.accountAsks, 0);
      EXPECT_TRUE(w.Lines().back() == "ready") << w.Record();
    }
    win32::KeptLoginRefused("mrp");
  }
}

TEST_F(ProgramLoginTest, AnswersThroughTheDispatcher) {
  test::SigninWindow w(programs, L"Omega.exe", L"omega");
  core::json::Value h = static_cast<std::uint64_t>(w.Window());
  win32::Reply r = win32::Dispatch("ProgramLogin", {h, core::json::Value("omega")}, nullptr);
  EXPECT_EQ(core::json::Marshal(r), "{\"r\":[\"ok\"]}");
  EXPECT_TRUE(w.WaitForLine(kSubmitted)) << w.Record();
  r = win32::Dispatch("KeptLoginRefused", {core::json::Value("omega")}, nullptr);
  EXPECT_EQ(core::json::Marshal(r), "{\"r\":[true]}");
  r = win32::Dispatch("ProgramLoginConn", {h, core::json::Value("x"), core::json::Value("omega")}, nullptr);
  EXPECT_EQ(core::json::Marshal(r), "{\"r\":[\"conn_changed\"]}");
  r = win32::Dispatch("ProgramLogin", {h}, nullptr);
  EXPECT_EQ(r.Status, "error") << core::json::Marshal(r);
}
