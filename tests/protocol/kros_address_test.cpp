// Which addresses are the KROS account's sign-in page of a KROS desktop
// program, and which the program's callback.
#include <gtest/gtest.h>

#include "protocol/kros_address.h"

using namespace korvel::protocol;

namespace {

std::string escape(const std::string& s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string host() { return std::string(KROSHost()); }

// A sign-in page whose return address is back and whose redirect is uri.
std::string page(const std::string& client, const std::string& uri, const std::string& back = "/connect/authorize/callback") {
  return "https://" + host() + "/Account/Login?ReturnUrl=" +
         escape(back + "?client_id=" + client + "&redirect_uri=" + escape(uri) + "&response_type=code&state=s1");
}

}  // namespace

TEST(KROSAddress, QualifiesOnlyTheDesktopProgramsSignInPage) {
  const std::string good = page("Kros.Desktop", "http://127.0.0.1:50123/callback");
  std::string upperHost = host();
  for (char& c : upperHost) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string address;
    bool want;
    std::string redirectHost;
  };
  const Case cases[] = {
      {good, true, "127.0.0.1:50123"},
      {"  " + good + "\n", true, "127.0.0.1:50123"},
      {page("Kros.Desktop", "http://localhost:7/cb"), true, "localhost:7"},
      {"https://" + upperHost + "/account/login/?ReturnUrl=" +
           escape("/Connect/Authorize/Callback?client_id=Kros.Desktop&redirect_uri=" + escape("http://localhost:1/")),
       true, "localhost:1"},
      {"HTTPS" + good.substr(5), true, "127.0.0.1:50123"},
      {good + "#top", true, "127.0.0.1:50123"},
      // Not the program's sign-in.
      {page("Kros.Web", "http://127.0.0.1:50123/callback"), false, ""},
      {page("kros.desktop", "http://127.0.0.1:50123/callback"), false, ""},
      {page("Kros.Desktop", "https://127.0.0.1:50123/callback"), false, ""},
      {page("Kros.Desktop", "http://127.0.0.1/callback"), false, ""},
      {page("Kros.Desktop", "http://127.0.0.1:/callback"), false, ""},
      {page("Kros.Desktop", "http://evil.example:50123/callback"), false, ""},
      {page("Kros.Desktop", "http://localhost.evil.example:50123/cb"), false, ""},
      {page("Kros.Desktop", "http://127.0.0.1:50x/cb"), false, ""},
      {page("Kros.Desktop", "http://127.0.0.1:50123/callback", "/connect/authorize"), false, ""},
      {page("Kros.Desktop", "http://127.0.0.1:50123/callback", "//evil.example/connect/authorize/callback"), false, ""},
      {page("Kros.Desktop", "http://127.0.0.1:50123/callback", "https://" + host() + "/connect/authorize/callback"),
       false, ""},
      // Not the KROS account's page.
      {"http" + good.substr(5), false, ""},
      {"https://evil.example/Account/Login?ReturnUrl=" + good.substr(good.find("ReturnUrl=") + 10), false, ""},
      {"https://" + host() + ".evil.example/Account/Login" + good.substr(good.find('?')), false, ""},
      {"https://evil.example@" + good.substr(8), true, "127.0.0.1:50123"},  // user info is not the host
      {"https://" + host() + "@evil.example/Account/Login" + good.substr(good.find('?')), false, ""},
      {"https://" + host() + "/Account/Logout" + good.substr(good.find('?')), false, ""},
      {"https://" + host() + "/Account/Login//" + good.substr(good.find('?')), false, ""},
      {"https://" + host() + "/Account/Login", false, ""},
      {"https://" + host() + "/Account/Login?returnurl=" + good.substr(good.find("ReturnUrl=") + 10), false, ""},
      {good + "%zz", false, ""},
      {"https://" + host() + "/Account/Login%zz" + good.substr(good.find('?')), false, ""},
      {"https://" + host() + ":x/Account/Login" + good.substr(good.find('?')), false, ""},
      {"https://" + host() + " /Account/Login" + good.substr(good.find('?')), false, ""},
      {good.substr(0, 20) + "\t" + good.substr(20), false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    URLParts redirect;
    EXPECT_EQ(loginRedirect(c.address, redirect), c.want) << c.address;
    if (c.want) {
      EXPECT_EQ(redirect.host, c.redirectHost) << c.address;
    }
  }
}

TEST(KROSAddress, KnowsTheWayBackIntoTheProgram) {
  URLParts redirect;
  ASSERT_TRUE(loginRedirect(page("Kros.Desktop", "http://127.0.0.1:50123/Callback"), redirect));
  struct Case {
    std::string address;
    bool want;
  };
  const Case cases[] = {
      {"http://127.0.0.1:50123/Callback?code=abc&state=s1", true},
      {" http://127.0.0.1:50123/callback?state=s1&code=abc ", true},
      {"http://127.0.0.1:50123/Callback?code=&state=s1", false},
      {"http://127.0.0.1:50123/Callback?code=&code=abc", false},  // the first value counts
      {"http://127.0.0.1:50123/Callback?error=access_denied", false},
      {"http://127.0.0.1:50124/Callback?code=abc", false},
      {"http://localhost:50123/Callback?code=abc", false},
      {"https://127.0.0.1:50123/Callback?code=abc", false},
      {"http://127.0.0.1:50123/Callback/x?code=abc", false},
      {"http://127.0.0.1:50123/?code=abc", false},
  };
  for (const Case& c : cases) EXPECT_EQ(backInProgram(c.address, redirect), c.want) << c.address;
}

TEST(KROSAddress, TellsOtherPagesAndTheAddressBar) {
  EXPECT_TRUE(krosOtherPage("https://" + host() + "/Account/Verify?x=1"));
  EXPECT_TRUE(krosOtherPage("https://" + host() + "/"));
  EXPECT_FALSE(krosOtherPage("https://" + host() + "/Connect/Authorize?x=1"));
  EXPECT_FALSE(krosOtherPage("https://evil.example/Account/Verify"));
  EXPECT_FALSE(krosOtherPage("about:blank"));
  EXPECT_TRUE(krosAddressBar(host() + "/Account/Login?ReturnUrl=x"));
  EXPECT_FALSE(krosAddressBar("https://" + host() + "/Account/Login"));
  EXPECT_FALSE(krosAddressBar(host() + "/Account/Logout"));
  EXPECT_FALSE(krosAddressBar("evil.example/" + host() + "/account/login"));
}
