// "Batch": calls in order, stopping at the first failure, and the modifier
// keys let go when it stopped after input.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/utf.h"
#include "support/files.h"
#include "win32/dispatch/action_table.h"
#include "win32/dispatch/dispatch.h"
#include "win32/dispatch/dispatch_helpers.h"

using namespace korvel;
using namespace korvel::win32;
using core::json::Value;

using test::ParseArgs;
using test::ReplyJSON;

namespace {

const char* kCaps =
    R"({"r":[["batch","chain","calm","pin","exportview","lbtexts","sessionprograms","onixapi","documents","krosaccount","raise","monitordpi","programwords","readdocument","folderdirs","ownstart","loginconn","foregroundprogram"]]})";

// Refuses the named operations, allows the rest, and notes every question.
struct TestGuard {
  std::vector<std::string> refuse;
  std::vector<std::string> asked;
  Guard fn() {
    return [this](const std::string& name, const Action&, const Args&) -> core::Error {
      asked.push_back(name);
      for (const auto& r : refuse)
        if (r == name) return core::Error::New("no " + name + " here");
      return {};
    };
  }
};

}  // namespace

TEST(Batch, AnswersTheRepliesAsOneResult) {
  struct Case {
    const char* what;
    std::string args;
    std::vector<std::string> refuse;
    std::string want;
  };
  std::string caps = kCaps;
  Case cases[] = {
      {"empty list", "[[]]", {}, R"({"r":[null]})"},
      {"null list", "[null]", {}, R"({"r":[null]})"},
      {"runs through", R"([[{"n":"Caps"},{"N":"Caps","A":[]}]])", {}, R"({"r":[[)" + caps + "," + caps + "]]}"},
      {"stops at a refusal", R"([[{"n":"Caps"},{"n":"Info","a":[5]},{"n":"Caps"}]])", {"Info"},
       R"({"r":[[)" + caps + R"(,{"s":"refused","m":"policy: no Info here"}]]})"},
      {"stops at an unknown name", R"([[{"n":"caps"},{"n":"Caps"}]])", {},
       R"({"r":[[{"s":"error","m":"unknown action \"caps\""}]]})"},
      {"stops at a nested batch", R"([[{"n":"Caps"},{"n":"Batch","a":[[{"n":"Caps"}]]},{"n":"Caps"}]])", {},
       R"({"r":[[)" + caps + R"(,{"s":"error","m":"a batch inside a batch"}]]})"},
      {"an object", R"([{"n":"Caps"}])", {}, R"({"s":"error","m":"Batch takes a list of calls"})"},
      {"two arguments", R"([[],[]])", {}, R"({"s":"error","m":"Batch takes a list of calls"})"},
      {"no argument", "[]", {}, R"({"s":"error","m":"Batch takes a list of calls"})"},
      {"a list of numbers", "[[1]]", {}, R"({"s":"error","m":"Batch takes a list of calls"})"},
      {"arguments not a list", R"([[{"n":"Caps","a":5}]])", {}, R"({"s":"error","m":"Batch takes a list of calls"})"},
  };
  for (const auto& c : cases) {
    TestGuard g{c.refuse, {}};
    EXPECT_EQ(ReplyJSON(Dispatch("Batch", ParseArgs(c.args), g.fn())), c.want) << c.what;
  }
}

TEST(Batch, InnerCallsPassTheGivenGuardAndNestedCallsNeverRun) {
  TestGuard g;
  Dispatch("Batch", ParseArgs(R"([[{"n":"Caps"},{"n":"Batch","a":[[{"n":"Info","a":[1]}]]},{"n":"Info","a":[1]}]])"),
           g.fn());
  EXPECT_EQ(g.asked, std::vector<std::string>{"Caps"});
  // Without a guard the batch still runs.
  EXPECT_EQ(ReplyJSON(Dispatch("Batch", ParseArgs(R"([[{"n":"Caps"}]])"), nullptr)),
            std::string(R"({"r":[[)") + kCaps + "]]}");
}

// A hostile service's batch is bounded in its calls and in the replies it
// gathers; what it refuses runs nothing more.
TEST(Batch, RefusesTooManyCallsAndTooLargeReplies) {
  test::TempDir dir;
  std::wstring file = dir / L"twenty.bin";
  test::WriteFileBytes(file, std::string(20u << 20, 'x'));  // 20 MiB: about 27 MiB of base64 per reply
  std::string read = R"({"n":"ReadFile","a":[)" + core::json::Marshal(core::Narrow(file)) + "]}";
  auto calls = [](std::size_t n, const std::string& one) {
    std::string list = "[[";
    for (std::size_t i = 0; i < n; ++i) list += (i ? "," : "") + one;
    return list + "]]";
  };
  struct Case {
    const char* what;
    std::string args;
    std::size_t asked;    // calls put to the guard
    std::string status;   // "" when the batch answered its replies
    std::string msg;
  };
  Case cases[] = {
      {"10,000 calls run", calls(10000, R"({"n":"DecimalMark"})"), 10000, "", ""},
      {"10,001 calls", calls(10001, R"({"n":"DecimalMark"})"), 0, "error", "Batch takes at most 10000 calls"},
      {"replies past 64 MiB", calls(5, read), 3, "error",
       "Batch: the replies of its first 3 calls pass 64 MiB: ask for less in one batch"},
      {"replies within 64 MiB", calls(2, read), 2, "", ""},
  };
  for (const auto& c : cases) {
    TestGuard g;
    Reply r = Dispatch("Batch", ParseArgs(c.args), g.fn());
    EXPECT_EQ(g.asked.size(), c.asked) << c.what;
    EXPECT_EQ(r.Status, c.status) << c.what;
    EXPECT_EQ(r.Msg, c.msg) << c.what;
    if (c.status.empty()) {
      ASSERT_EQ(r.Results.size(), 1u) << c.what;
      Value list;
      ASSERT_FALSE(core::json::Parse(r.Results[0].text, list)) << c.what;
      EXPECT_EQ(list.size(), c.asked) << c.what;
    }
  }
}

TEST(Batch, AnErrorResultStopsLikeAStatus) {
  struct Case {
    const char* name;
    std::string reply;
    bool failed;
  };
  Case cases[] = {
      {"ReadFile", R"({"r":[null,""]})", false},
      {"ReadFile", R"({"r":[null,null]})", false},
      {"ReadFile", R"({"r":[null,"policy: outside the program's folders"]})", true},
      {"ReadFile", R"({"r":[null,"\u0000not exist\u0000open x"]})", true},
      {"ReadFile", R"({"r":[null,5]})", true},
      {"ReadFile", R"({})", false},
      {"WriteFile", R"({"r":["disk full"]})", true},
      {"DBOpen", R"({"r":[0,""]})", false},
      {"Caps", R"({"r":[["x"]]})", false},
      {"Getenv", R"({"r":["text that is no error"]})", false},
      {"NoSuchOperation", R"({"r":["x"]})", false},
  };
  for (const auto& c : cases) {
    Reply r;
    ASSERT_FALSE(core::json::Unmarshal(c.reply, r));
    EXPECT_EQ(failedResult(c.name, r), c.failed) << c.name << " " << c.reply;
  }
  // A refused "ReadFile" stops the batch by its error result: "Caps" does
  // not run.
  TestGuard g{{"ReadFile"}, {}};
  Reply r = Dispatch("Batch", ParseArgs(R"([[{"n":"ReadFile","a":["C:\\x"]},{"n":"Caps"}]])"), g.fn());
  EXPECT_EQ(g.asked, std::vector<std::string>{"ReadFile"});
  EXPECT_EQ(r.Results.at(0).text, R"([{"r":[null,"policy: no ReadFile here"]}])");
}

TEST(Batch, TheHookHearsOfEachCallBeforeTheNextRuns) {
  std::vector<std::string> events;
  SetBatchCallHook([&](const Call& call, const Reply& reply) {
    events.push_back("ran " + call.Name + " " + core::json::Marshal(reply).substr(0, 6));
  });
  Guard g = [&](const std::string& name, const Action&, const Args&) {
    events.push_back("guard " + name);
    return core::Error();
  };
  Dispatch("Batch", ParseArgs(R"([[{"n":"Caps"},{"n":"Nope"},{"n":"Caps"}]])"), g);
  Dispatch("Batch", ParseArgs(R"([[{"n":"Batch","a":[[]]}]])"), g);
  SetBatchCallHook(nullptr);
  Dispatch("Batch", ParseArgs(R"([[{"n":"Caps"}]])"), nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"guard Caps", R"(ran Caps {"r":[)", R"(ran Nope {"s":")"}));
}

namespace {

// Records the key events that reach the system through a low-level keyboard
// hook on a thread of its own.
class KeyRecorder {
 public:
  KeyRecorder() {
    thread_ = std::thread([this] {
      self = this;
      hook_ = ::SetWindowsHookExW(WH_KEYBOARD_LL, onKey, ::GetModuleHandleW(nullptr), 0);
      MSG m;
      ::PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists from here
      tid_ = ::GetCurrentThreadId();
      while (::GetMessageW(&m, nullptr, 0, 0) > 0) ::DispatchMessageW(&m);
      ::UnhookWindowsHookEx(hook_);
    });
    while (tid_ == 0) std::this_thread::yield();
  }
  // Every event sent before this call has been seen when it returns: the
  // hook's calls reach the thread before the quit message posted after them.
  std::vector<KBDLLHOOKSTRUCT> stop() {
    ::PostThreadMessageW(tid_, WM_QUIT, 0, 0);
    thread_.join();
    return events_;
  }
  bool hooked() const { return hook_ != nullptr; }

 private:
  static LRESULT CALLBACK onKey(int code, WPARAM w, LPARAM l) {
    if (code == HC_ACTION) self->events_.push_back(*reinterpret_cast<KBDLLHOOKSTRUCT*>(l));
    return ::CallNextHookEx(nullptr, code, w, l);
  }
  static inline KeyRecorder* self = nullptr;
  std::thread thread_;
  std::atomic<DWORD> tid_{0};
  HHOOK hook_ = nullptr;
  std::vector<KBDLLHOOKSTRUCT> events_;
};

// The releases of Shift, Ctrl and Alt among the recorded events.
std::vector<DWORD> modifierReleases(const std::vector<KBDLLHOOKSTRUCT>& events) {
  std::vector<DWORD> keys;
  for (const auto& e : events)
    if ((e.flags & LLKHF_UP) && (e.flags & LLKHF_INJECTED) && e.scanCode == 0 &&
        (e.vkCode == 0x10 || e.vkCode == 0x11 || e.vkCode == 0x12))
      keys.push_back(e.vkCode);
  return keys;
}

}  // namespace

TEST(Batch, StoppingAfterInputLetsGoOfTheModifierKeys) {
  // An empty key list types nothing; whether it succeeds depends on whether
  // the keyboard operations are built in this version.
  bool sendKeysRuns = Dispatch("SendKeys", {Value::array()}, nullptr).Status.empty();
  const std::vector<DWORD> released = {0x10, 0x11, 0x12};
  struct Case {
    const char* what;
    std::string calls;
    std::vector<std::string> refuse;
    bool released;
  };
  Case cases[] = {
      {"input, then a refusal with a call behind it", R"([{"n":"SendKeys","a":[[]]},{"n":"Info","a":[1]},{"n":"Caps"}])",
       {"Info"}, true},
      {"input, then a refusal that is the last call", R"([{"n":"Caps"},{"n":"SendKeys","a":[[]]},{"n":"Info","a":[1]}])",
       {"Info"}, !sendKeysRuns},
      {"no input before the stop", R"([{"n":"Caps"},{"n":"Info","a":[1]},{"n":"Caps"}])", {"Info"}, false},
      {"input refused is no input", R"([{"n":"ClickAt","a":[1,2,3,4]},{"n":"Caps"}])", {"ClickAt"}, false},
      {"input, then a stop at a nested batch", R"([{"n":"SendKeys","a":[[]]},{"n":"Batch"},{"n":"Caps"}])", {}, true},
      {"input, and no stop", R"([{"n":"Caps"},{"n":"Caps"}])", {}, false},
  };
  int told = 0;
  SetModifiersReleasedHook([&told] { ++told; });
  for (const auto& c : cases) {
    KeyRecorder keys;
    ASSERT_TRUE(keys.hooked());
    TestGuard g{c.refuse, {}};
    told = 0;
    Dispatch("Batch", ParseArgs("[" + c.calls + "]"), g.fn());
    EXPECT_EQ(modifierReleases(keys.stop()), c.released ? released : std::vector<DWORD>{}) << c.what;
    EXPECT_EQ(told, c.released ? 1 : 0) << c.what;
  }
  SetModifiersReleasedHook(nullptr);
}
