#include "app/side/desktop_view.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "app/side/session_functions.h"
#include "core/utf.h"
#include "protocol/msg.h"
#include "support/dialogs.h"
#include "support/files.h"
#include "support/rdp_control.h"
#include "support/session_world.h"

namespace korvel::app {
namespace {

// Languages other than "cs" and "en" fall back to the Slovak text. The language is captured by
// value, so the chooser can outlive its argument.
TextChooser chooser(const std::string& lang) {
  return [lang](const std::string& sk, const std::string& cs, const std::string& en) {
    return lang == "cs" ? cs : lang == "en" ? en : sk;
  };
}

// The answer is frozen at creation: it stays the same even after a connect has made a child
// session.
ChildSessionQuery answering(ChildSessionAnswer a) {
  return [a] { return a; };
}

std::string titleOf(HWND hwnd) {
  wchar_t text[256] = {};
  ::GetWindowTextW(hwnd, text, 256);
  return core::Narrow(text);
}

TEST(SideView, SizesFollowTheClampedScreen) {
  // The desktop is clamped to 1024..3840 by 768..2160 and its width rounded down to even; the
  // window is half of that plus 16 by 39. So 1367x769 gives 1366x769, then 683+16=699 by
  // 384+39=423.
  struct Case {
    int screenW, screenH;
    SideSizes want;
  } cases[] = {
      {800, 600, {1024, 768, 528, 423}},
      {1920, 1080, {1920, 1080, 976, 579}},
      {1367, 769, {1366, 769, 699, 423}},
      {5000, 3000, {3840, 2160, 1936, 1119}},
  };
  for (const Case& c : cases) {
    SideSizes got = SideSizesFor(c.screenW, c.screenH);
    EXPECT_EQ(got.desktopWidth, c.want.desktopWidth) << c.screenW << "x" << c.screenH;
    EXPECT_EQ(got.desktopHeight, c.want.desktopHeight) << c.screenW << "x" << c.screenH;
    EXPECT_EQ(got.windowWidth, c.want.windowWidth) << c.screenW << "x" << c.screenH;
    EXPECT_EQ(got.windowHeight, c.want.windowHeight) << c.screenW << "x" << c.screenH;
  }
}

TEST(SideView, TitleInEachLanguage) {
  EXPECT_EQ(SideTitle(chooser("sk")), "Korvel – plocha asistenta");
  EXPECT_EQ(SideTitle(chooser("cs")), "Korvel – plocha asistenta");
  EXPECT_EQ(SideTitle(chooser("en")), "Korvel – the assistant's desktop");
}

TEST(SideView, ConnectsOnlyANoneOrItsOwnChildSession) {
  // An empty string means the connect may go ahead: no child session exists, or its id equals
  // owned or candidate. With owned 3 and candidate 4, session 4 passes and session 5 is refused.
  // An answer not known is refused even when the id matches, as in the last row.
  struct Case {
    ChildSessionAnswer child;
    std::uint32_t owned, candidate;
    std::string want;
  } cases[] = {
      {{0, false, true}, 0, 0, ""},
      {{3, true, true}, 3, 0, ""},
      {{4, true, true}, 3, 4, ""},
      {{5, true, true}, 3, 4,
       "no connect: Windows' second desktop (session 5) appeared meanwhile, not this app's [3 4]"},
      {{5, true, true}, 0, 0,
       "no connect: Windows' second desktop (session 5) appeared meanwhile, not this app's [0 0]"},
      {{3, true, false}, 3, 0, "no connect: Windows does not tell whether its second desktop exists"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SideConnectNow(c.child, c.owned, c.candidate), c.want)
        << c.child.id << " exists " << c.child.exists << " known " << c.child.known;
}

TEST(SideView, KeepsTheClientDrawingWhenMinimised) {
  const wchar_t key[] = L"Software\\Microsoft\\Terminal Server Client";
  const wchar_t name[] = L"RemoteDesktop_SuppressWhenMinimized";
  // Here 0 means the value is absent, since it is deleted below, and 2 means it is already set.
  // KeepDrawn must end with 2 from both starts.
  for (DWORD before : {DWORD(0), DWORD(2)}) {
    HKEY k = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    if (before) ::RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&before), sizeof before);
    else ::RegDeleteValueW(k, name);
    // Cleared first, so that a true flag afterwards can only come from KeepDrawn.
    protocol::SetSideDrawn(false);
    KeepDrawn();
    DWORD value = 0, size = sizeof value, type = 0;
    EXPECT_EQ(::RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), 0);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(value, 2u) << "before " << before;
    EXPECT_TRUE(protocol::SideDrawn()) << "before " << before;
    ::RegCloseKey(k);
  }
}

class SideViewWindow : public ::testing::Test {
 protected:
  // Registered once for the whole suite, so a test that unregisters the control has to register it
  // again before it ends.
  static void SetUpTestSuite() { test::RegisterRdpControl(); }
  // Must stay declared before record, which is initialised from it; members are built in
  // declaration order.
  test::TempDir dir;
  test::RdpRecord record{dir};
};

TEST_F(SideViewWindow, SetsTheControlUpAndConnectsItsOwnChildSession) {
  auto [view, err] = SideView::Open(chooser("sk"), answering({0, false, true}));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(titleOf(view->Window()), "Korvel – plocha asistenta");
  EXPECT_EQ(view->Status(), "its window is made");
  SideSizes sizes = SideSizesFor(::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
  // Made minimised, at half the desktop's size and a frame.
  EXPECT_TRUE(::IsIconic(view->Window()));
  // The placement holds the restored size even while the window is minimised, when its current
  // rectangle would not show it. Its length must be set before the call.
  WINDOWPLACEMENT place{};
  place.length = sizeof place;
  ASSERT_TRUE(::GetWindowPlacement(view->Window(), &place));
  EXPECT_EQ(place.rcNormalPosition.right - place.rcNormalPosition.left, sizes.windowWidth);
  EXPECT_EQ(place.rcNormalPosition.bottom - place.rcNormalPosition.top, sizes.windowHeight);

  view->Connect(7, 0);
  EXPECT_TRUE(view->Pending());
  ASSERT_TRUE(test::WaitFor([&] { return view->Connected(); })) << view->Status();
  // Compared as a whole and in order, so adding, dropping or moving a property put means changing
  // this list. The child-session switch comes first and the connect last, after the settings it
  // depends on.
  std::vector<std::string> want = {
      "extended ConnectToChildSession=true",
      "put Server=\"localhost\"",
      "put DesktopWidth=" + std::to_string(sizes.desktopWidth),
      "put DesktopHeight=" + std::to_string(sizes.desktopHeight),
      "put ColorDepth=32",
      "advanced EnableCredSspSupport=true",
      "advanced AuthenticationLevel=0",
      "advanced NegotiateSecurityLayer=true",
      "advanced SmartSizing=true",
      "advanced PerformanceFlags=128",
      "advanced GrabFocusOnConnect=false",
      "advanced RedirectClipboard=false",
      "advanced RedirectDrives=false",
      "advanced RedirectPrinters=false",
      "advanced RedirectPorts=false",
      "advanced RedirectSmartCards=false",
      "secured KeyboardHookMode=0",
      "secured AudioRedirectionMode=2",
      "connect",
  };
  EXPECT_EQ(record.Lines(), want);
  EXPECT_EQ(sizes.desktopWidth % 2, 0);

  // Closing the window hides it; the connection and the view stay.
  ::SendMessageW(view->Window(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(::IsWindowVisible(view->Window()));
  EXPECT_TRUE(::IsWindow(view->Window()));
  EXPECT_FALSE(view->Gone());
  EXPECT_TRUE(view->Connected());

  view->Retitle(chooser("en"));
  view->Disconnect();
  // Read without waiting, so the new title must be in place by the time Disconnect returns.
  EXPECT_EQ(titleOf(view->Window()), "Korvel – the assistant's desktop");
  EXPECT_FALSE(view->Connected());
  EXPECT_FALSE(view->Pending());
  EXPECT_EQ(view->Status(), "its window is made");
  EXPECT_EQ(record.Lines().back(), "disconnect");
  EXPECT_FALSE(::IsWindowVisible(view->Window()));

  // Shown: restored, with the control's host filling the client area.
  view->Show();
  RECT client{}, host{};
  auto filled = [&] {
    ::GetClientRect(view->Window(), &client);
    ::GetWindowRect(view->Host(), &host);
    // A client rectangle starts at 0,0, so its right and bottom are its width and height, while
    // the host's come from screen coordinates and need subtracting.
    return host.right - host.left == client.right && host.bottom - host.top == client.bottom;
  };
  // The window's thread restores it; the host follows in its WM_SIZE.
  EXPECT_TRUE(test::WaitFor([&] { return ::IsWindowVisible(view->Window()) && !::IsIconic(view->Window()) && filled(); }))
      << "client " << client.right << "x" << client.bottom << ", host " << host.right - host.left << "x"
      << host.bottom - host.top;
  // Empty rectangles would also satisfy the match above, so a real width is required as well.
  EXPECT_GT(client.right, 1);
}

TEST_F(SideViewWindow, LeavesAnotherSessionsChildUnconnectedAndSaysWhose) {
  auto [view, err] = SideView::Open(chooser("en"), answering({9, true, true}));
  ASSERT_FALSE(err) << err.Message();
  // Session 9 exists and is neither 7 nor 8, so the view must refuse; the reason reaches the
  // caller through Status.
  view->Connect(7, 8);
  std::string want =
      "its window is not connected: no connect: Windows' second desktop (session 9) appeared meanwhile, "
      "not this app's [7 8]";
  ASSERT_TRUE(test::WaitFor([&] { return view->Status() == want; })) << view->Status();
  std::vector<std::string> lines = record.Lines();
  // The status alone would not prove that the control was left alone; its record must hold no
  // connect line.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "connect"), 0);
  EXPECT_FALSE(view->Connected());
}

// How the control's connect ends, as the keeper's status tells it.
TEST_F(SideViewWindow, StatusFollowsTheControlsConnection) {
  struct Case {
    const wchar_t* outcome;
    std::string want;
    bool connecting;
  } cases[] = {
      {L"connecting", "its window connects", true},
      {L"refused:3", "its window is not connected: disconnected (extended reason 3)", false},
  };
  for (const Case& c : cases) {
    ::SetEnvironmentVariableW(L"KORVEL_RDP_OUTCOME", c.outcome);
    auto [view, err] = SideView::Open(chooser("en"), answering({0, false, true}));
    ASSERT_FALSE(err) << err.Message();
    view->Connect(7, 0);
    EXPECT_TRUE(test::WaitFor([&] { return view->Status() == c.want; }))
        << core::Narrow(c.outcome) << ": " << view->Status();
    EXPECT_EQ(view->Connecting(), c.connecting) << core::Narrow(c.outcome);
    // A refused connect still counts as pending for 10 s after it was asked.
    if (c.connecting) {
      EXPECT_TRUE(view->Pending());
    }
    EXPECT_FALSE(view->Connected()) << core::Narrow(c.outcome);
    ::SetEnvironmentVariableW(L"KORVEL_RDP_OUTCOME", nullptr);
  }
}

// In a session world the control's connect signs this sign-in's child
// session in when there is none, and connects to it.
TEST_F(SideViewWindow, InASessionWorldTheConnectMakesTheChildSession) {
  ASSERT_TRUE(test::WorldLoaded());
  test::World before = test::SignedInWorld();
  test::WorldFile world(dir, before);
  // Taken before any connect, as the lower bound for the child's logon time checked below.
  std::int64_t asked = test::FiletimeNow();

  ::SetEnvironmentVariableW(L"KORVEL_RDP_OUTCOME", L"refused:3");
  {
    // The inner scope ends the refused view before the second one opens.
    auto [view, err] = SideView::Open(chooser("en"), answering({0, false, true}));
    ASSERT_FALSE(err) << err.Message();
    view->Connect(0, 0);
    ASSERT_TRUE(test::WaitFor([&] { return view->Status().find("extended reason 3") != std::string::npos; }))
        << view->Status();
    EXPECT_EQ(world.Read().sessions.size(), 1u) << "a refused connect signs nothing in";
  }
  ::SetEnvironmentVariableW(L"KORVEL_RDP_OUTCOME", nullptr);

  auto [view, err] = SideView::Open(chooser("en"), answering({0, false, true}));
  ASSERT_FALSE(err) << err.Message();
  // No child session is owned yet, hence the two zeros; this connect is what creates session 2.
  view->Connect(0, 0);
  ASSERT_TRUE(test::WaitFor([&] { return view->Connected(); })) << view->Status();
  test::World w = world.Read();
  ASSERT_EQ(w.sessions.size(), 2u);
  const test::WorldSession& child = w.sessions[1];
  EXPECT_EQ(w.child, child.id);
  EXPECT_EQ(child.id, 2u);
  EXPECT_EQ(child.user, before.sessions[0].user);
  EXPECT_EQ(child.domain, before.sessions[0].domain);
  EXPECT_EQ(child.state, sessionworld::kActive);
  EXPECT_GE(child.logon, asked);
  EXPECT_LE(child.logon, test::FiletimeNow());
  // The app's own session functions must find the same child that the world file shows.
  ChildSession now = childSessionKnown();
  EXPECT_EQ(now.id, 2u);
  EXPECT_TRUE(now.exists);
  EXPECT_TRUE(fromHere(2));

  // Disconnected, the child session stays signed in; the next connect takes it again.
  view->Disconnect();
  EXPECT_EQ(world.Read().find(2)->state, sessionworld::kDisconnected);
  // The fixed query still reports no child session, so it does not hold this connect back; session
  // 2 is now passed as the owned one.
  view->Connect(2, 0);
  ASSERT_TRUE(test::WaitFor([&] { return view->Connected(); })) << view->Status();
  w = world.Read();
  EXPECT_EQ(w.sessions.size(), 2u);
  EXPECT_EQ(w.find(2)->state, sessionworld::kActive);
  // An unchanged logon time shows the session was resumed, not signed out and in again.
  EXPECT_EQ(w.find(2)->logon, child.logon);
  view->Disconnect();
}

TEST_F(SideViewWindow, WithoutTheControlNothingIsLeftOpen) {
  test::UnregisterRdpControl();
  auto [view, err] = SideView::Open(chooser("en"), answering({0, false, true}));
  // Restored before the first ASSERT, which could return early and leave later tests without the
  // control.
  test::RegisterRdpControl();
  ASSERT_TRUE(err);
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(err.Message().rfind("the Remote Desktop control: ", 0), 0u) << err.Message();
  // Searched by window class: an Open that fails after making its window must also destroy it.
  EXPECT_EQ(::FindWindowW(L"KorvelSide", nullptr), nullptr);
}

TEST_F(SideViewWindow, ADestroyedWindowIsReplacedAtTheNextNeed) {
  SideViewSlot slot;
  auto [first, err] = slot.Need(chooser("sk"), answering({0, false, true}));
  ASSERT_FALSE(err) << err.Message();
  // While the window lives, the slot hands out the same view instead of opening a second.
  auto [again, err2] = slot.Need(chooser("sk"), answering({0, false, true}));
  EXPECT_EQ(again, first);

  HWND old = static_cast<SideView&>(*first).Window();
  // Windows lets only the thread that created a window destroy it, so the call is run through Do
  // on the view's thread.
  static_cast<SideView&>(*first).Do([old] { ::DestroyWindow(old); });
  // The slot replaces only a view that is gone, so the test waits for that before asking again.
  ASSERT_TRUE(test::WaitFor([&] { return first->Gone(); }));
  first->Connect(7, 0);  // a gone view takes no more work
  EXPECT_FALSE(first->Pending());

  auto [second, err3] = slot.Need(chooser("sk"), answering({0, false, true}));
  ASSERT_FALSE(err3) << err3.Message();
  ASSERT_NE(second, first);
  EXPECT_FALSE(second->Gone());
  EXPECT_TRUE(::IsWindow(static_cast<SideView&>(*second).Window()));
  // The slot must now hold the replacement, so that later callers do not get the dead view.
  EXPECT_EQ(slot.Current(), second);
}

}  // namespace
}  // namespace korvel::app
