#include "win32/login/kros_signin.h"

#include <windows.h>

#include <functional>
#include <set>
#include <thread>

#include "core/ascii.h"
#include "core/utf.h"
#include "win32/base/fold_compare.h"
#include "win32/base/handle.h"
#include "win32/dispatch/login_hooks.h"
#include "win32/window/send_timeout.h"

namespace korvel::win32 {

KROSTimings krosTimings;

namespace {

constexpr std::int64_t kRoleDocument = 15, kRoleStaticText = 41, kRoleEditableText = 42, kRolePushButton = 43;
constexpr std::int64_t kStateProtected = 0x20000000;

// The walk of an accessible tree: visit says whether to go into an
// object's children. Objects deeper than kMaxDepth are not visited, and one
// walk visits at most kMaxNodes objects (a page never needs more; a huge
// tree would hold the executor).
constexpr int kMaxDepth = 40;
constexpr int kMaxNodes = 20000;

using Visitor = std::function<bool(const AccRef& node, int depth)>;

void visitAcc(const AccRef& node, int depth, const Visitor& visit, int& budget) {
  if (depth > kMaxDepth || budget <= 0) return;
  --budget;
  if (!visit(node, depth)) return;
  for (AccRef& kid : node.kids()) {
    if (kid) visitAcc(kid, depth + 1, visit, budget);
    kid.reset();
  }
}

// Walks every browser window's tree with visit.
void walkBrowsers(const Visitor& visit, const std::function<void(Handle)>& after = {}) {
  for (Handle w : krosBrowsers()) {
    // A browser that stopped answering would hold the executor.
    if (!Responsive(w, kAccAnswerMs)) continue;
    AccRef root;
    if (accRoot(w, root)) continue;
    int budget = kMaxNodes;
    visitAcc(root, 0, visit, budget);
    if (after) after(w);
  }
}

std::string trimmed(const std::string& s) { return std::string(core::TrimSpaceASCII(s)); }

bool protectedState(const AccRef& n) {
  std::int64_t state = n.num(kAccState);
  return state > 0 && (state & kStateProtected) != 0;
}

// The page's own fields, buttons and texts. A nested document (a frame) is
// another page, perhaps of another site: nothing in it is counted or filled.
void readPage(const AccRef& document, krosPage& page) {
  int budget = kMaxNodes;
  visitAcc(
      document, 0,
      [&](const AccRef& n, int depth) {
        std::int64_t role = n.num(kAccRole);
        if (role == kRoleDocument && depth > 0) return false;
        if (role == kRoleStaticText) {
          std::string t = trimmed(n.str(kAccName));
          if (!t.empty()) page.texts.push_back(std::move(t));
        } else if (role == kRoleEditableText) {
          if (protectedState(n)) {
            ++page.passwords;
            if (!page.password) page.password = n.copy();
          } else if (!page.email && EqualFold(trimmed(n.str(kAccName)), "Email")) {
            page.email = n.copy();
          }
        } else if (role == kRolePushButton) {
          std::string name = trimmed(n.str(kAccName));
          if (name.rfind("Prihlásiť", 0) == 0 && name.find("cez") == std::string::npos) {
            ++page.submits;
            if (!page.submit) page.submit = n.copy();
          }
        }
        return true;
      },
      budget);
}

// Whether any browser document's address passes test.
bool browserAt(const std::function<bool(const std::string&)>& test) {
  bool found = false;
  walkBrowsers([&](const AccRef& n, int) {
    if (found) return false;
    if (n.num(kAccRole) != kRoleDocument) return true;
    if (test(n.str(kAccValue))) found = true;
    return false;
  });
  return found;
}

// Runs test now and then every settleGap until it holds or settle passed.
bool settled(const std::function<bool()>& test) {
  auto end = std::chrono::steady_clock::now() + krosTimings.settle;
  for (;;) {
    if (test()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(krosTimings.settleGap);
  }
}

void releaseAll(std::vector<krosPage>& pages) {
  for (krosPage& p : pages) p.release();
  pages.clear();
}

// The texts of page that were not among before, joined with blanks.
std::string newTexts(const krosPage& page, const std::set<std::string>& before) {
  std::string out;
  for (const std::string& t : page.texts) {
    if (before.count(t)) continue;
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

// Runs its function when it goes out of scope while armed.
class Armed {
 public:
  explicit Armed(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~Armed() {
    if (fn_) fn_();
  }
  void disarm() { fn_ = nullptr; }

 private:
  std::function<void()> fn_;
};

}  // namespace

void krosPage::release() {
  email.reset();
  password.reset();
  submit.reset();
}

std::vector<krosPage> krosPages() {
  std::vector<krosPage> pages;
  struct Found {
    AccRef document;
    std::string url;
    protocol::URLParts redirect;
  };
  std::vector<Found> documents;
  bool addressBar = false;
  walkBrowsers(
      [&](const AccRef& n, int) {
        std::int64_t role = n.num(kAccRole);
        if (role == kRoleDocument) {
          std::string address = n.str(kAccValue);
          protocol::URLParts redirect;
          if (protocol::loginRedirect(address, redirect))
            documents.push_back(Found{n.copy(), std::move(address), std::move(redirect)});
          return false;
        }
        if (role == kRoleEditableText && protocol::krosAddressBar(n.str(kAccValue))) addressBar = true;
        return true;
      },
      [&](Handle w) {
        if (documents.empty() && addressBar) wakePage(w);
        for (Found& f : documents) {
          krosPage page;
          page.url = std::move(f.url);
          page.redirect = std::move(f.redirect);
          readPage(f.document, page);
          f.document.reset();
          pages.push_back(std::move(page));
        }
        documents.clear();
        addressBar = false;
      });
  return pages;
}

std::string KROSAccountKept() {
  if (!KROSAccountHook) return "no_account";
  KeptAccount kept = KROSAccountHook();
  if (kept.user.empty() || kept.password.empty()) return "no_account";
  return kept.refused ? "rejected" : "ok";
}

std::string KROSSignIn() {
  if (!KROSAccountHook) return "no_account";
  KeptAccount kept = KROSAccountHook();
  if (kept.user.empty() || kept.password.empty()) return "no_account";
  if (kept.refused) return "rejected";

  krosPage page;
  bool found = false;
  auto end = std::chrono::steady_clock::now() + krosTimings.search;
  for (;;) {
    std::vector<krosPage> pages = krosPages();
    if (pages.size() > 1) {
      releaseAll(pages);
      return "several_pages";
    }
    if (pages.size() == 1 && pages[0].passwords == 1 && pages[0].submits == 1 && pages[0].email) {
      page = std::move(pages[0]);
      found = true;
    }
    releaseAll(pages);
    if (found || std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(krosTimings.searchGap);
  }
  if (!found) return "no_page";
  struct Release {
    krosPage& p;
    ~Release() { p.release(); }
  } releasePage{page};

  const std::string& email = kept.user;
  auto emailThere = [&] { return EqualFold(trimmed(page.email.str(kAccValue)), email); };
  if (!emailThere() && (!page.email.put(email) || !settled(emailThere))) return "not_filled";
  std::size_t length = core::RuneCount(kept.password);
  auto passwordThere = [&] {
    std::string v = page.password.str(kAccValue);
    return v.empty() || core::RuneCount(v) == length;
  };
  if (!page.password.put(kept.password) || !settled(passwordThere)) return "not_filled";
  std::set<std::string> before(page.texts.begin(), page.texts.end());

  {
    std::vector<krosPage> again = krosPages();
    bool same = again.size() == 1 && again[0].url == page.url;
    releaseAll(again);
    if (!same) return "no_page";  // the page changed: nothing was submitted
  }

  // From the press on, every outcome but the way back into the program
  // marks the pair refused, so that it is not sent again by itself.
  Armed report([&kept] {
    if (KROSRefusedHook) KROSRefusedHook(kept.user, kept.password);
  });
  page.submit.doDefaultAction();

  std::string lastNew;
  auto watchEnd = std::chrono::steady_clock::now() + krosTimings.watch;
  while (std::chrono::steady_clock::now() < watchEnd) {
    std::this_thread::sleep_for(krosTimings.watchGap);
    if (browserAt([&](const std::string& address) { return protocol::backInProgram(address, page.redirect); })) {
      report.disarm();
      return "ok";
    }
    std::vector<krosPage> pages = krosPages();
    if (!pages.empty()) {
      std::string shown = newTexts(pages[0], before);
      releaseAll(pages);
      if (!shown.empty() && shown == lastNew) return "invalid";
      lastNew = shown;
    } else if (browserAt([](const std::string& address) { return protocol::krosOtherPage(address); })) {
      return "user_action";
    }
  }
  return "user_action";
}

}  // namespace korvel::win32
