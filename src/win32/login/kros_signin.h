// The KROS account's sign-in page in the user's Google Chrome or Microsoft
// Edge, completed with the KROS account the user keeps in the Korvel app
// (through the login hooks): the page is found through Active
// Accessibility, the e-mail and password are put into its fields, its
// sign-in button is pressed and the outcome watched. Runs on the executor
// thread (a single-threaded COM apartment).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "protocol/kros_address.h"
#include "win32/accessibility/acc_tree.h"
#include "win32/dispatch/call_reply.h"

namespace korvel::win32 {

// The operation "KROSAccountKept": "ok", "rejected" or "no_account".
std::string KROSAccountKept();
// The operation "KROSSignIn": "ok", "rejected", "no_account", "not_filled",
// "several_pages", "no_page", "invalid" or "user_action".
std::string KROSSignIn();

// How long the sign-in looks for the page and watches the outcome (tests
// shorten them).
struct KROSTimings {
  std::chrono::milliseconds search{45000}, searchGap{500};
  std::chrono::milliseconds watch{25000}, watchGap{700};
  std::chrono::milliseconds settle{2000}, settleGap{100};
};
extern KROSTimings krosTimings;

// One sign-in page found in a browser.
struct krosPage {
  AccRef email, password, submit;
  int passwords = 0, submits = 0;
  std::vector<std::string> texts;  // the static texts, trimmed, in tree order
  std::string url;
  protocol::URLParts redirect;
  void release();
};

// The visible Chrome/Edge windows of browsers installed under the Program
// Files folders, in this Windows session.
std::vector<Handle> krosBrowsers();
// Every sign-in page of every browser window.
std::vector<krosPage> krosPages();
// Shows and raises a browser window and asks UI Automation for its whole
// tree, which makes the browser expose its page's accessibility.
void wakePage(Handle window);

}  // namespace korvel::win32
