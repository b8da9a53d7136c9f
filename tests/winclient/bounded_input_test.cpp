// Hostile inputs through the executor, as a session task hands them over:
// each is answered (an error where the input is bad) and the executor goes
// on serving. The caller is a thread of its own, as a session task is, so
// both stacks are the process's default size.
#include <gtest/gtest.h>

#include <thread>

#include "core/json.h"
#include "core/utf.h"
#include "support/files.h"
#include "winclient/executor.h"

namespace korvel::winclient {
namespace {

std::string nested(std::size_t depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

std::string repeat(std::string_view part, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += part;
  return s;
}

// A JSON list of n copies of one value.
std::string list(std::string_view one, int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) (s += i ? "," : "") += one;
  return s + "]";
}

std::string onItsOwnThread(Executor& ex, const std::string& call) {
  std::string reply;
  std::thread([&] { reply = ex.DoJSON(call, {}); }).join();
  return reply;
}

TEST(BoundedInput, EveryHostileCallIsAnsweredAndTheExecutorGoesOn) {
  test::TempDir tmp;
  std::string dir = core::Narrow(tmp.path());
  std::string dirJSON = core::json::Marshal(dir);
  dirJSON = dirJSON.substr(1, dirJSON.size() - 2);  // its text inside a JSON string
  struct Case {
    const char* what;
    std::string call;
    std::string reply;  // the whole reply, or its beginning when `prefix`, or its end when `suffix`
    bool prefix = false;
    bool suffix = false;
  };
  const Case cases[] = {
      {"a call nested deeper than the reader takes", R"({"n":"Caps","a":[)" + nested(20000) + "]}",
       R"({"s":"error","m":"bad call: invalid JSON at input byte )", true},
      {"an argument nested as deep as the reader takes", R"({"n":"Caps","a":[)" + nested(9997) + "]}",
       R"({"s":"error","m":"Caps takes 0 arguments, got 1"})"},
      {"the same inside a batch", R"({"n":"Batch","a":[[{"n":"Caps","a":[)" + nested(9995) + "]}]]}",
       R"({"r":[[{"s":"error","m":"Caps takes 0 arguments, got 1"}]]})"},
      // Below a file: the folders are looked up, none is made.
      {"a folder of 15,000 levels", R"({"n":"MkdirAll","a":[")" + dirJSON + "\\\\file" + repeat("\\\\a", 15000) + R"("]})",
       R"({"r":["mkdir )" + dirJSON + R"(\\file: )", true},
      {"a pattern of more than 10,000 levels", R"({"n":"Glob","a":[")" + dirJSON + repeat("\\\\*", 10001) + R"("]})",
       R"({"r":[null,"syntax error in pattern"]})"},
      {"a pattern of 9,000 levels with wildcards", R"({"n":"Glob","a":[")" + dirJSON + repeat("\\\\x*", 9000) + R"("]})",
       R"({"r":[null,""]})"},
      {"100,000 clicks", R"({"n":"ClickAt","a":[1,1,0,100000]})",
       R"({"s":"error","m":"ClickAt: count 100000 is more than 100 clicks"})"},
      {"100,000 clicks if", R"({"n":"ClickAtIf","a":[1,1,0,100000,1]})",
       R"({"s":"error","m":"ClickAtIf: count 100000 is more than 100 clicks"})"},
      {"a wheel turn past 32 bits", R"({"n":"WheelAt","a":[1,1,-2147483648]})",
       R"({"s":"error","m":"WheelAt: -2147483648 notches is more than one turn can hold"})"},
      {"a message wait of more than a minute", R"({"n":"SendTimeout","a":[1,240,0,0,60001]})",
       R"({"s":"error","m":"SendTimeout: 60001 ms is more than 60000 ms"})"},
      {"a message wait of a minute, to no window", R"({"n":"SendTimeout","a":[1,240,0,0,60000]})", R"({"r":[0,false]})"},
      {"an answer wait of 49 days", R"({"n":"Responsive","a":[1,4294967295]})",
       R"({"s":"error","m":"Responsive: 4294967295 ms is more than 60000 ms"})"},
      {"an answer wait of a minute, to no window", R"({"n":"Responsive","a":[1,60000]})", R"({"r":[false]})"},
      {"1,001 program names", R"({"n":"SessionProcesses","a":[)" + list(R"("nosuch.exe")", 1001) + ",1]}",
       R"({"s":"error","m":"SessionProcesses: 1001 names is more than 1000"})"},
      {"1,000 program names", R"({"n":"SessionProcesses","a":[)" + list(R"("nosuch.exe")", 1000) + ",1]}",
       R"({"r":[)", true},
      {"1,001 names for the desktop's session", R"({"n":"DesktopSession","a":[)" + list(R"("x.exe")", 1001) + "]}",
       R"({"s":"error","m":"DesktopSession: 1001 names is more than 1000"})"},
      {"1,000 names for the desktop's session", R"({"n":"DesktopSession","a":[)" + list(R"("x.exe")", 1000) + "]}",
       R"({"r":[)", true},
      {"an own window's key of 1,025 bytes",
       R"({"n":"StartOwnProcess","a":["C:\\nosuch\\program.exe",")" + std::string(1025, 'k') + R"("]})",
       R"(,"StartOwnProcess: a key of 1025 bytes is longer than 1024: not started"]})", false, true},
      {"1,001 programs' words", R"({"n":"ProgramWords","a":[)" + list(R"("C:\nosuch.exe")", 1001) + "]}",
       R"({"s":"error","m":"ProgramWords: 1001 paths is more than 1000"})"},
      {"1,000 programs' words", R"({"n":"ProgramWords","a":[)" + list(R"("C:\nosuch.exe")", 1000) + "]}",
       R"({"r":[{)", true},
      {"glyphs in 1,001 fonts", R"({"n":"GlyphImageSets","a":[)" + list("{}", 1001) + R"(,{},{},"",0]})",
       R"({"s":"error","m":"GlyphImageSets: 1001 fonts is more than 1000"})"},
      {"glyphs in 1,000 fonts", R"({"n":"GlyphImageSets","a":[)" + list("{}", 1000) + R"(,{},{},"",0]})",
       R"({"r":[[{"Pad":0,)", true},
      {"100,001 keys", R"({"n":"SendKeys","a":[)" + list("{}", 100001) + "]}",
       R"({"s":"error","m":"SendKeys: 100001 keys is more than 100000"})"},
      {"100,001 keys to a window", R"({"n":"SendKeysTo","a":[)" + list("{}", 100001) + ",1]}",
       R"({"s":"error","m":"SendKeysTo: 100001 keys is more than 100000"})"},
      // To no window: nothing is typed.
      {"100,000 keys to no window", R"({"n":"SendKeysTo","a":[)" + list("{}", 100000) + ",0]}", R"({"r":[false]})"},
      {"a batch of 10,001 calls", R"({"n":"Batch","a":[)" + list(R"({"n":"Caps"})", 10001) + "]}",
       R"({"s":"error","m":"Batch takes at most 10000 calls"})"},
  };
  test::WriteFileBytes(tmp / L"file", "x");
  Executor ex;
  for (const Case& c : cases) {
    std::string reply = onItsOwnThread(ex, c.call);
    if (c.prefix) EXPECT_EQ(reply.rfind(c.reply, 0), 0u) << c.what << ": " << reply.substr(0, 300);
    else if (c.suffix)
      EXPECT_TRUE(reply.size() >= c.reply.size() && reply.ends_with(c.reply)) << c.what << ": " << reply.substr(0, 300);
    else EXPECT_EQ(reply, c.reply) << c.what << ": " << reply.substr(0, 300);
  }
  EXPECT_EQ(onItsOwnThread(ex, R"({"n":"Caps"})").rfind(R"({"r":[[)", 0), 0u);
}

}  // namespace
}  // namespace korvel::winclient
