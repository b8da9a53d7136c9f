// The dispatcher's steps and every kind of answer it gives.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <stdexcept>

#include "core/failure.h"
#include "core/log.h"
#include "win32/dispatch/action_table.h"
#include "win32/dispatch/dispatch.h"
#include "win32/base/stack_trace.h"
#include "win32/dispatch/dispatch_helpers.h"

using namespace korvel;
using namespace korvel::win32;
using core::json::Value;

using test::ParseArgs;
using test::ReplyJSON;

namespace {

struct FileInfoLike {
  std::string Name;
  std::int64_t Size = 0;
  bool Dir = false;
  template <class V>
  void Fields(V& v) {
    v("Name", Name);
    v("Size", Size);
    v("Dir", Dir);
  }
};

int calls = 0;

std::tuple<std::optional<std::vector<std::uint8_t>>, core::Error> readLike(std::string) {
  ++calls;
  return {std::vector<std::uint8_t>{1, 2, 3}, core::Error()};
}
std::tuple<std::vector<std::uint8_t>, core::Error> plainBytes(std::string) {
  ++calls;
  return {{}, {}};
}
core::Error writeLike(std::string, std::vector<std::uint8_t>) {
  ++calls;
  return {};
}
std::tuple<int, core::Error> openLike(std::string, bool) {
  ++calls;
  return {7, {}};
}
std::tuple<FileInfoLike, core::Error> statLike(std::string) {
  ++calls;
  return {{}, {}};
}
FileInfoLike infoLike(Handle) {
  ++calls;
  return {"w", 1, true};
}
std::tuple<Handle, bool, std::optional<std::vector<std::string>>> threeResults(std::uint32_t a, std::string b) {
  ++calls;
  return {a, b == "yes", std::nullopt};
}
void nothing() { ++calls; }
void failing(int kind) {
  if (kind == 0) core::Fail("no %s here (%d%%)", "luck", 5);
  if (kind == 1) core::FailCode("pohoda_busy", "POHODA is busy");
  core::Blocked("keyboard input was blocked");
}

__attribute__((noinline)) void throwDeep(int depth) {
  if (depth == 0) throw std::runtime_error("the disk is on fire");
  throwDeep(depth - 1);
  asm volatile("");  // no tail call: each level keeps its frame
}
void faulting(int depth) { throwDeep(depth); }

// A function made by hand: its parameters take any JSON as it comes, it
// ends with an error result but names no result types (so a refusal has no
// zero values to answer), and it fails with the text of its first argument.
Signature anyJSON(int params) {
  Signature s;
  for (int i = 0; i < params; ++i)
    s.params.push_back([](const Value& v, std::any& out) -> core::Error {
      out = v;
      return {};
    });
  s.call = [](Args& a) -> Args {
    ++calls;
    core::Fail("got %s", core::json::Marshal(std::any_cast<const Value&>(a.at(0))));
  };
  s.zeros = [] { return Args{}; };
  s.lastIsError = true;
  return s;
}

Action row(Signature s) {
  Action a;
  a.Fn = std::move(s);
  return a;
}

// Log lines written while a test runs.
struct LogCapture {
  std::mutex mu;
  std::vector<std::string> lines;
  LogCapture() {
    core::SetLogSink([this](std::string_view line) {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
    });
  }
  ~LogCapture() { core::SetLogSink(nullptr); }
};

Guard refuseWith(core::Error e) {
  return [e](const std::string&, const Action&, const Args&) { return e; };
}

}  // namespace

TEST(Dispatcher, ErrorTextsOfTheTable) {
  struct Case {
    std::string name;
    std::string args;
    std::string want;
  };
  Case cases[] = {
      {"info", "[]", R"({"s":"error","m":"unknown action \"info\""})"},
      {"batch", "[[]]", R"({"s":"error","m":"unknown action \"batch\""})"},
      {"controlText", "[1]", R"({"s":"error","m":"unknown action \"controlText\""})"},
      {"", "[]", R"({"s":"error","m":"unknown action \"\""})"},
      {"Read\"File\n", "[]", R"({"s":"error","m":"unknown action \"Read\\\"File\\n\""})"},
      {"Info", "[]", R"({"s":"error","m":"Info takes 1 arguments, got 0"})"},
      {"Info", "[1,2]", R"({"s":"error","m":"Info takes 1 arguments, got 2"})"},
      {"Caps", "[null]", R"({"s":"error","m":"Caps takes 0 arguments, got 1"})"},
      {"SendTimeout", "[1,2,3,4]", R"({"s":"error","m":"SendTimeout takes 5 arguments, got 4"})"},
      {"Caps", "[]",
       R"({"r":[["batch","chain","calm","pin","exportview","lbtexts","sessionprograms","onixapi","documents","krosaccount","raise","monitordpi","programwords","readdocument","folderdirs","ownstart","loginconn","foregroundprogram"]]})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReplyJSON(Dispatch(c.name, ParseArgs(c.args), nullptr)), c.want) << c.name << " " << c.args;
}

TEST(Dispatcher, ArgumentsDecodeInOrderBeforeAnythingRuns) {
  Action a = row(Bind(&threeResults));
  int guarded = 0;
  Guard g = [&](const std::string&, const Action&, const Args&) {
    ++guarded;
    return core::Error();
  };
  calls = 0;
  struct Case {
    std::string args, want;
  };
  Case cases[] = {
      {R"([1,2])", R"({"s":"error","m":"T argument 2: json: cannot unmarshal number into Go value of type string"})"},
      {R"(["1",2])", R"({"s":"error","m":"T argument 1: json: cannot unmarshal string into Go value of type uint32"})"},
      {R"([-1,"x"])", R"({"s":"error","m":"T argument 1: json: cannot unmarshal number -1 into Go value of type uint32"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplyJSON(DispatchAction("T", a, ParseArgs(c.args), g)), c.want) << c.args;
  EXPECT_EQ(guarded, 0);
  EXPECT_EQ(calls, 0);

  // The guard sees the decoded values; then the results are encoded in order.
  Guard seeing = [&](const std::string& name, const Action& r, const Args& args) {
    EXPECT_EQ(name, "T");
    EXPECT_EQ(&r, &a);
    std::uint32_t n = 0;
    std::string s;
    EXPECT_TRUE(ArgAs(args, 0, n));
    EXPECT_TRUE(ArgAs(args, 1, s));
    EXPECT_EQ(n, 42u);
    EXPECT_EQ(s, "yes");
    return core::Error();
  };
  EXPECT_EQ(ReplyJSON(DispatchAction("T", a, ParseArgs(R"([42,"yes"])"), seeing)), R"({"r":[42,true,null]})");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ReplyJSON(DispatchAction("N", row(Bind(&nothing)), {}, nullptr)), "{}");
}

TEST(Dispatcher, GuardRefusalsTakeTheShapeOfTheOperation) {
  core::Error no = core::Error::New("outside the program's folders");
  struct Case {
    const char* what;
    Signature fn;
    std::string args;
    core::Error refusal;
    std::string want;
  };
  Case cases[] = {
      {"bytes and error: absent bytes", Bind(&readLike), R"(["C:\\x"])", no,
       R"({"r":[null,"policy: outside the program's folders"]})"},
      {"plain bytes are absent too", Bind(&plainBytes), R"(["C:\\x"])", no,
       R"({"r":[null,"policy: outside the program's folders"]})"},
      {"error alone", Bind(&writeLike), R"(["C:\\x","AQID"])", no, R"({"r":["policy: outside the program's folders"]})"},
      {"number and error", Bind(&openLike), R"(["Provider=x",true])", no,
       R"({"r":[0,"policy: outside the program's folders"]})"},
      {"record and error", Bind(&statLike), R"(["C:\\x"])", no,
       R"({"r":[{"Name":"","Size":0,"Dir":false},"policy: outside the program's folders"]})"},
      {"no error result", Bind(&infoLike), "[5]", no, R"({"s":"refused","m":"policy: outside the program's folders"})"},
      {"a refusal that says missing file is still a plain text", Bind(&readLike), R"(["x"])",
       NotExistError("no such file"), R"({"r":[null,"policy: no such file"]})"},
      {"desktop changed", Bind(&readLike), R"(["x"])", ErrDesktopChanged,
       R"({"s":"blocked","m":"the input desktop changed while the command ran (the assistant's own desktop was turned on, off or opened anew in the Korvel app): nothing more done","c":"desktop_unavailable"})"},
      {"wrapping desktop changed", Bind(&infoLike), "[5]", core::Errorf("side: %w", ErrDesktopChanged),
       R"({"s":"blocked","m":"side: the input desktop changed while the command ran (the assistant's own desktop was turned on, off or opened anew in the Korvel app): nothing more done","c":"desktop_unavailable"})"},
      {"an error result but no result types", anyJSON(1), R"(["x"])", no,
       R"({"s":"refused","m":"policy: outside the program's folders"})"},
  };
  for (auto& c : cases) {
    calls = 0;
    EXPECT_EQ(ReplyJSON(DispatchAction("Op", row(c.fn), ParseArgs(c.args), refuseWith(c.refusal))), c.want) << c.what;
    EXPECT_EQ(calls, 0) << c.what;
  }
}

TEST(Dispatcher, FailuresBecomeTheReplyAndAreNotLogged) {
  LogCapture log;
  Action a = row(Bind(&failing));
  EXPECT_EQ(ReplyJSON(DispatchAction("F", a, ParseArgs("[0]"), nullptr)), R"x({"s":"error","m":"no luck here (5%)"})x");
  EXPECT_EQ(ReplyJSON(DispatchAction("F", a, ParseArgs("[1]"), nullptr)),
            R"({"s":"error","m":"POHODA is busy","c":"pohoda_busy"})");
  EXPECT_EQ(ReplyJSON(DispatchAction("F", a, ParseArgs("[2]"), nullptr)),
            R"({"s":"blocked","m":"keyboard input was blocked"})");
  // A Failure in the guard is answered the same way.
  Guard blocking = [](const std::string&, const Action&, const Args&) -> core::Error { core::Blocked("busy"); };
  EXPECT_EQ(ReplyJSON(DispatchAction("F", a, ParseArgs("[0]"), blocking)), R"({"s":"blocked","m":"busy"})");
  EXPECT_TRUE(log.lines.empty());
}

TEST(Dispatcher, OtherFaultsAreLoggedWithTheStackTheyWereThrownFrom) {
  LogCapture log;
  EXPECT_EQ(ReplyJSON(DispatchAction("Boom", row(Bind(&faulting)), ParseArgs("[3]"), nullptr)),
            R"({"s":"error","m":"the disk is on fire"})");
  ASSERT_EQ(log.lines.size(), 1u);
  const std::string& line = log.lines[0];
  ASSERT_EQ(line.find("Boom: the disk is on fire\n  at "), line.find("Boom: ")) << line;
  // The frames of the calls that led to the throw are there, although the
  // stack had unwound when the dispatcher caught it: the three returns into
  // the recursion.
  std::string fn = CodePlace(reinterpret_cast<const void*>(&throwDeep));
  std::string module = fn.substr(0, fn.find('+'));
  auto offset = [](const std::string& place) { return std::stoul(place.substr(place.find('+') + 3), nullptr, 16); };
  int inThrower = 0, frames = 0;
  for (std::size_t p = line.find("  at "); p != std::string::npos; p = line.find("  at ", p + 1)) {
    std::string place = line.substr(p + 5, line.find('\n', p) - p - 5);
    ++frames;
    if (place.rfind(module + "+0x", 0) == 0 && offset(place) >= offset(fn) && offset(place) < offset(fn) + 512)
      ++inThrower;
  }
  EXPECT_EQ(inThrower, 3) << line;
  EXPECT_GE(frames, 5) << line;

  // A fault in the guard is recovered the same way.
  log.lines.clear();
  Guard broken = [](const std::string&, const Action&, const Args& args) -> core::Error {
    (void)std::any_cast<const std::string&>(args.at(0));  // the argument is an int: a wrong cast
    return {};
  };
  Reply r = DispatchAction("G", row(Bind(&failing)), ParseArgs("[0]"), broken);
  EXPECT_EQ(r.Status, "error");
  EXPECT_FALSE(r.Msg.empty());
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("G: " + r.Msg + "\n  at "), std::string::npos) << log.lines[0];
}

TEST(Dispatcher, ParametersOfAnyJSONTakeItAsItComes) {
  Action a = row(anyJSON(1));
  calls = 0;
  EXPECT_EQ(ReplyJSON(DispatchAction("J", a, ParseArgs(R"([{"any":"json"}])"), nullptr)),
            R"({"s":"error","m":"got {\"any\":\"json\"}"})");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ReplyJSON(DispatchAction("J", a, ParseArgs("[]"), nullptr)),
            R"({"s":"error","m":"J takes 1 arguments, got 0"})");
  EXPECT_EQ(calls, 1);
}

TEST(Dispatcher, EveryRowOfTheTableAnswers) {
  // Here the guard refuses each step, so nothing runs.
  core::Error no = core::Error::New("no");
  for (const auto& [name, action] : ActionTable()) {
    std::vector<Value> args(action.Fn.params.size());
    Reply r = Dispatch(name, args, refuseWith(no));
    std::string json = ReplyJSON(r);
    if (name == "SendTimeout" || name == "Post") {
      EXPECT_EQ(json, R"({"s":"refused","m":"policy: message 0x0000 is not allowed"})") << name;
    } else if (r.Status.empty()) {
      ASSERT_FALSE(r.Results.empty()) << name << " " << json;
      EXPECT_TRUE(action.Fn.lastIsError) << name;
      EXPECT_EQ(r.Results.back().text, R"("policy: no")") << name;
    } else {
      EXPECT_EQ(json, R"({"s":"refused","m":"policy: no"})") << name;
    }
  }
}
