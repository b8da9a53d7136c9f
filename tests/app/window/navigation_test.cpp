// The navigation policy: the service's origin, the pages the view may show,
// and the handlers on a real (stand-in) view.
#include <gtest/gtest.h>

#include "app/window/navigation.h"
#include "core/utf.h"
#include "support/dialogs.h"
#include "support/view_standin.h"

using namespace korvel;

// The scheme picks the result: wss gives https, while the ws and https rows give http. The host is
// lower-cased, and a port is dropped only when it is the default of the resulting scheme, so 443
// goes under wss but stays under ws. An address that does not parse gives an empty string.
TEST(ServerOrigin, FromTheWebSocketAddress) {
  struct Case {
    const char* server;
    const char* want;
  } cases[] = {
      {"wss://App.Korvel.CZ/ws", "https://app.korvel.cz"},
      {"wss://app.korvel.cz:443/ws", "https://app.korvel.cz"},
      {"wss://app.korvel.cz:8443/ws", "https://app.korvel.cz:8443"},
      {"ws://127.0.0.1:8080/ws", "http://127.0.0.1:8080"},
      {"ws://example.com:80/ws", "http://example.com"},
      {"ws://example.com:443/ws", "http://example.com:443"},
      {"wss://example.com:80/ws", "https://example.com:80"},
      {"https://example.com/ws", "http://example.com"},  // only "wss" is secure
      {"ws://exa mple.com/ws", ""},
      {"ws://example.com:8x/ws", ""},
      {"://nothing", ""},
      {"ws://host/%zz", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(app::ServerOrigin(c.server), c.want) << c.server;
}

// The path must be exactly /app or /app/enter, so /app/, /apps and the escaped /%61pp all fail,
// while a query or fragment does not matter. The host must equal the origin's whole host:
// app.korvel.cz.evil.example begins with the same text and is still refused. The exact addresses
// about:blank and data: pages pass only when the user did not start the navigation.
TEST(AllowedPage, OnlyTheServicePagesAtItsOrigin) {
  const std::string origin = "https://app.korvel.cz";
  struct Case {
    const char* address;
    bool byUser;
    bool want;
  } cases[] = {
      {"https://app.korvel.cz/app", false, true},
      {"https://app.korvel.cz/app", true, true},
      {"https://app.korvel.cz/app/enter", true, true},
      {"https://app.korvel.cz/app?x=1#top", false, true},
      {"https://app.korvel.cz/app/enter?next=%2Fapp", true, true},
      {"https://APP.korvel.cz/app", false, false},  // the host as written
      {"HTTPS://app.korvel.cz/app", false, true},   // the scheme is lower-cased
      {"https://app.korvel.cz/app/", false, false},
      {"https://app.korvel.cz/", false, false},
      {"https://app.korvel.cz", false, false},
      {"https://app.korvel.cz/apps", false, false},
      {"https://app.korvel.cz/%61pp", false, false},
      {"https://app.korvel.cz:443/app", false, false},
      {"http://app.korvel.cz/app", false, false},
      {"https://evil.example/app", true, false},
      {"https://app.korvel.cz.evil.example/app", false, false},
      {"https://user@app.korvel.cz/app", false, true},
      {"about:blank", false, true},
      {"about:blank", true, false},
      {"data:text/html,<p>x</p>", false, true},
      {"data:text/html,<p>x</p>", true, false},
      {"about:blank#x", false, false},
      {"javascript:alert(1)", false, false},
      {"https://app.korvel.cz/app%zz", false, false},
      {"", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::allowedPage(c.address, origin, c.byUser), c.want) << c.address << " user " << c.byUser;
  // ServerOrigin returns an empty string for an address it cannot parse, and a service page must
  // then be refused, not matched against nothing.
  EXPECT_FALSE(app::allowedPage("https://app.korvel.cz/app", "", false)) << "no origin";
}

// The handlers on the view: what the stand-in records after each event.
class NavigationEvents : public testing::Test {
 protected:
  // The view can be looked up only once the window is open. A failed ASSERT here skips the test
  // body, but gtest still runs TearDown, so the run is closed either way.
  void SetUp() override {
    run_.Start();
    hwnd_ = run_.WaitOpen();
    ASSERT_NE(hwnd_, nullptr);
    view_ = test::ViewWindow(hwnd_);
    ASSERT_NE(view_, nullptr);
  }
  void TearDown() override { run_.Close(); }

  // Raises an event and returns what the stand-in recorded for it.
  std::string Raise(const std::string& verb, bool user, const std::string& uri) {
    // The record kinds are named differently from the verbs; a verb other than navigate or frame
    // is looked up as a new window.
    std::string kind = verb == "navigate" ? "navigation" : verb == "frame" ? "frame-navigation" : "new-window";
    // Records pile up over the whole run, so the count taken before sending is also the index of
    // the record this event will add. Taken after the send, it could already include that record.
    size_t before = test::Values(run_.record, kind).size();
    // The command is three lines: the verb, 1 or 0 for a user action, and the address.
    test::SendViewCommand(view_, core::Widen(verb + "\n" + (user ? "1" : "0") + "\n" + uri));
    EXPECT_TRUE(test::WaitFor([&] { return test::Values(run_.record, kind).size() > before; })) << uri;
    auto v = test::Values(run_.record, kind);
    // When the wait times out there is no such element; the empty string makes the caller's
    // comparison fail without reading past the end.
    return v.size() > before ? v[before] : "";
  }
  // The list is guarded by run_.mu, so a copy is returned and the caller can read it without
  // holding the lock.
  std::vector<std::string> Outside() {
    std::lock_guard lock(run_.mu);
    return run_.outside;
  }

  test::WindowRun run_;
  HWND hwnd_ = nullptr, view_ = nullptr;
};

// Every case runs in the same window. An allowed page proceeds and stays out of the shell; a
// refused one goes to the shell only if the user started it, so the redirect with user=0 is just
// cancelled. A new window is always handled without opening one, even for the service's own page.
TEST_F(NavigationEvents, PagesAndNewWindows) {
  const std::string app = "http://127.0.0.1:8123/app";
  struct Case {
    const char* verb;
    bool user;
    std::string uri;
    std::string want;  // the stand-in's record of the outcome
    bool toShell;
  } cases[] = {
      {"navigate", false, app + "?a=1", app + "?a=1\tuser=0\tallowed", false},
      {"navigate", true, app + "/enter", app + "/enter\tuser=1\tallowed", false},
      {"navigate", true, "https://www.example.com/help", "https://www.example.com/help\tuser=1\tcancelled", true},
      {"navigate", false, "https://www.example.com/redirect", "https://www.example.com/redirect\tuser=0\tcancelled",
       false},
      {"navigate", true, "mailto:podpora@korvel.cz", "mailto:podpora@korvel.cz\tuser=1\tcancelled", true},
      {"navigate", true, "about:blank", "about:blank\tuser=1\tcancelled", true},
      {"navigate", false, "about:blank", "about:blank\tuser=0\tallowed", false},
      {"navigate", true, app + "/", app + "/\tuser=1\tcancelled", true},
      {"frame", false, "https://ads.example/frame", "https://ads.example/frame\tuser=0\tcancelled", false},
      {"frame", false, app, app + "\tuser=0\tallowed", false},
      {"newwindow", true, "https://www.example.com/", "https://www.example.com/\tuser=1\thandled=1\tnewwindow=0",
       true},
      {"newwindow", false, "https://popup.example/", "https://popup.example/\tuser=0\thandled=1\tnewwindow=0", false},
      {"newwindow", true, app, app + "\tuser=1\thandled=1\tnewwindow=0", true},
  };
  for (const auto& c : cases) {
    size_t before = Outside().size();
    EXPECT_EQ(Raise(c.verb, c.user, c.uri), c.want) << c.verb << " " << c.uri;
    auto out = Outside();
    if (c.toShell) {
      // Exactly one more entry is wanted, which also catches an address sent twice. Being an
      // ASSERT, it keeps back() from running on an empty list.
      ASSERT_EQ(out.size(), before + 1) << c.uri << " should go to the shell";
      EXPECT_EQ(out.back(), c.uri);
    } else {
      EXPECT_EQ(out.size(), before) << c.uri << " should not go to the shell";
    }
  }
}
