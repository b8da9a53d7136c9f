// The page bridge: which posted texts reach which request, and the script.
#include <gtest/gtest.h>

#include <regex>

#include "app/window/page_bridge.h"

using namespace korvel;

namespace {

const std::string K = "0123456789abcdef0123456789abcdef";

// Every action the bridge can take, recorded as text.
struct Recorder {
  std::vector<std::string> calls;
  int stamps = 0;
  HWND window = reinterpret_cast<HWND>(0x1234);

  app::PageActions Actions(bool autostart = true, bool side = true, bool loginDir = true) {
    app::PageActions a;
    a.stampLastCall = [this] { ++stamps; };
    a.byUser = [this](std::function<void()> f) {
      calls.push_back("byUser");
      f();
    };
    if (autostart) a.setAutostart = [this](bool on) { calls.push_back(on ? "autostart on" : "autostart off"); };
    if (side) {
      a.sideSet = [this](bool on) { calls.push_back(on ? "side on" : "side off"); };
      a.sideShow = [this] { calls.push_back("side show"); };
    }
    a.hasLoginDir = loginDir;
    auto connector = [this](const char* name) {
      return [this, name](const std::string& lang, const std::string& arg, HWND owner) {
        calls.push_back(std::string(name) + " [" + lang + "] [" + arg + "]" + (owner == window ? "" : " no owner"));
      };
    };
    a.flexiLogin = connector("flexi");
    a.onixAPILogin = connector("onixapi");
    a.mrpLogin = connector("mrp");
    a.mrpAPILogin = connector("mrpapi");
    a.pohodaLogin = [this](const std::string& what, const std::string& program, const std::string& lang, HWND) {
      calls.push_back("login [" + what + "] [" + program + "] [" + lang + "]");
    };
    a.window = &window;
    return a;
  }
};

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : " | ") + x;
  return s;
}

}  // namespace

TEST(PageMessage, VerbTable) {
  struct Case {
    std::string text;
    bool stamped;
    std::string want;  // the calls, joined
  } cases[] = {
      {"active:" + K, true, ""},
      {"active:" + K + ":anything", true, ""},
      {"active", false, ""},
      {"active:" + std::string("0123456789ABCDEF0123456789ABCDEF"), false, ""},
      {"autostart:" + K.substr(1) + ":on", false, ""},
      {"autostart:" + K + "x:on", false, ""},
      {"autostart:" + K + ":on", true, "autostart on"},
      {"autostart:" + K + ":off", true, "autostart off"},
      {"autostart:" + K + ":On", true, ""},
      {"autostart:" + K + ":on:more", true, ""},
      {"autostart:" + K, true, ""},
      {"side:" + K + ":on", true, "byUser | side on"},
      {"side:" + K + ":off", true, "byUser | side off"},
      {"side:" + K + ":show", true, "side show"},
      {"side:" + K, true, ""},
      {"side:" + K + ":hide", true, ""},
      {"flexi:" + K + ":cs:https://firma.flexibee.eu:5434/c/demo", true,
       "byUser | flexi [cs] [https://firma.flexibee.eu:5434/c/demo]"},
      {"flexi:" + K + ":sk", true, "byUser | flexi [sk] []"},
      {"flexi:" + K, true, ""},
      {"onixapi:" + K + ":en:https://onix.example:8443/api", true, "byUser | onixapi [en] [https://onix.example:8443/api]"},
      {"mrp:" + K + ":sk:{\"server\":\"srv:1\",\"db\":\"x\"}", true, "byUser | mrp [sk] [{\"server\":\"srv:1\",\"db\":\"x\"}]"},
      {"mrpapi:" + K + ":cs:{\"port\":8080,\"groups\":[\"a\"]}", true, "byUser | mrpapi [cs] [{\"port\":8080,\"groups\":[\"a\"]}]"},
      {"login:" + K + ":pohoda:cs", true, "byUser | login [login] [pohoda] [cs]"},
      {"nologin:" + K + ":omega:sk", true, "byUser | login [none] [omega] [sk]"},
      {"logout:" + K + ":kros:en", true, "byUser | login [] [kros] [en]"},
      {"login:" + K + "::sk", true, "byUser | login [login] [] [sk]"},
      {"login:" + K, true, "byUser | login [login] [] []"},
      {"logout:" + K + ":mrp", true, "byUser | login [] [mrp] []"},
      {"login:" + K + ":mrpapi:sk", true, ""},
      {"login:" + K + ":excel:sk", true, ""},
      {"login:" + K + ":POHODA:sk", true, ""},
      {"Login:" + K + ":pohoda:sk", true, ""},
      {"unknown:" + K + ":x", true, ""},
      {"", false, ""},
      {":" + K, true, ""},
  };
  for (const auto& c : cases) {
    Recorder r;
    app::pageMessage(K, r.Actions(), c.text);
    EXPECT_EQ(Join(r.calls), c.want) << c.text;
    EXPECT_EQ(r.stamps, c.stamped ? 1 : 0) << c.text;
  }
}

TEST(PageMessage, ConditionsOfTheClient) {
  struct Case {
    const char* name;
    bool autostart, side, loginDir;
    std::string text;
  } cases[] = {
      {"no Autostart", false, true, true, "autostart:" + K + ":on"},
      {"no Side", true, false, true, "side:" + K + ":on"},
      {"no Side, show", true, false, true, "side:" + K + ":show"},
      {"no login folder, flexi", true, true, false, "flexi:" + K + ":sk:https://x"},
      {"no login folder, login", true, true, false, "login:" + K + ":pohoda:sk"},
  };
  for (const auto& c : cases) {
    Recorder r;
    app::pageMessage(K, r.Actions(c.autostart, c.side, c.loginDir), c.text);
    EXPECT_EQ(Join(r.calls), "") << c.name;
    EXPECT_EQ(r.stamps, 1) << c.name << ": a keyed message still counts as use";
  }
}

TEST(PageMessage, FlowsNotConnectedDoNothing) {
  Recorder r;
  app::PageActions a = r.Actions();
  a.flexiLogin = nullptr;
  a.pohodaLogin = nullptr;
  app::pageMessage(K, a, "flexi:" + K + ":sk:https://x");
  app::pageMessage(K, a, "login:" + K + ":pohoda:sk");
  EXPECT_EQ(Join(r.calls), "");
  EXPECT_EQ(r.stamps, 2);
}

TEST(PageMessage, EmptyKeyMatchesNothing) {
  Recorder r;
  app::pageMessage("", r.Actions(), "autostart::on");
  EXPECT_EQ(Join(r.calls), "");
  EXPECT_EQ(r.stamps, 0);
}

TEST(PageKey, ThirtyTwoLowerHexDigitsFreshEachTime) {
  std::string a = app::MakePageKey(), b = app::MakePageKey();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{32}"))) << a;
  EXPECT_NE(a, b);
}

TEST(PageScript, CarriesOriginAndKeyAsStringLiterals) {
  std::string s = app::pageScript("http://127.0.0.1:8123", K);
  EXPECT_NE(s.find("\"http://127.0.0.1:8123\""), std::string::npos);
  EXPECT_NE(s.find("\"" + K + "\""), std::string::npos);
  // An origin with a quote or a tag cannot end the literal or the script.
  std::string odd = app::pageScript("http://a\"b</script>", K);
  EXPECT_EQ(odd.find("a\"b"), std::string::npos);
  EXPECT_EQ(odd.find("</script>"), std::string::npos);
  EXPECT_NE(odd.find("\\\"b"), std::string::npos);
}
