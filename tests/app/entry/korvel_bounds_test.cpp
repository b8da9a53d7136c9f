// Oversized inputs of a hostile service through the whole road of the real
// korvel.exe, with POHODA chosen: each is answered with an error at its
// bound, and the agent goes on answering on the same connection.
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "core/utf.h"
#include "started_program.h"
#include "support/korvel_service.h"
#include "support/window_standin.h"

using namespace korvel;
using namespace std::chrono_literals;

namespace {

std::string call(const std::string& name, const std::string& args) {
  return R"({"n":")" + name + R"(","a":)" + args + "}";
}

// A JSON list of n copies of one value.
std::string list(const std::string& one, int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) (s += i ? "," : "") += one;
  return s + "]";
}

}  // namespace

TEST(KorvelBounds, OversizedInputsAreAnsweredWithErrors) {
  test::TempDir appData, programs;
  std::wstring pohoda = programs / L"Pohoda.exe";
  ASSERT_TRUE(::CopyFileW(test::StandinPath(L"window_standin.exe").c_str(), pohoda.c_str(), FALSE));
  test::WindowStandin program({}, pohoda);
  test::KorvelService service;
  test::Started app(test::StandinPath(L"korvel.exe"),
                    {L"--server", core::Widen(service.URL()), L"--exe", pohoda, L"--autostart=false"},
                    {{L"LOCALAPPDATA", appData.path()}});
  auto conn = service.WaitConnection(30s);
  ASSERT_NE(conn, nullptr) << test::LogOf(appData);
  ASSERT_TRUE(conn->proofVerified) << conn->proofProblem;

  std::string main = std::to_string(program.Window("main"));
  std::string exe = core::json::Marshal(core::Narrow(pohoda));
  struct Case {
    std::string call;
    std::string want;  // the whole reply, or its end when `end`
    bool end = false;
  };
  const Case cases[] = {
      {call("Batch", "[" + list(R"({"n":"Caps"})", 10001) + "]"),
       R"({"s":"error","m":"Batch takes at most 10000 calls"})"},
      {call("Responsive", "[" + main + ",4294967295]"),
       R"({"s":"error","m":"Responsive: 4294967295 ms is more than 60000 ms"})"},
      {call("SessionProcesses", "[" + list(R"("Pohoda.exe")", 1001) + ",1]"),
       R"({"s":"error","m":"SessionProcesses: 1001 names is more than 1000"})"},
      {call("DesktopSession", "[" + list(R"("Pohoda.exe")", 1001) + "]"),
       R"({"s":"error","m":"DesktopSession: 1001 names is more than 1000"})"},
      {call("StartOwnProcess", "[" + exe + ",\"" + std::string(1025, 'k') + "\"]"),
       R"(,"StartOwnProcess: a key of 1025 bytes is longer than 1024: not started"]})", true},
      {call("ProgramWords", "[" + list(exe, 1001) + "]"),
       R"({"s":"error","m":"ProgramWords: 1001 paths is more than 1000"})"},
      {call("GlyphImageSets", "[" + list("{}", 1001) + R"(,{},{},"",0])"),
       R"({"s":"error","m":"GlyphImageSets: 1001 fonts is more than 1000"})"},
      {call("DecimalMark", "[]"), R"({"r":[)", false},
  };
  std::int64_t seq = 0;
  for (const Case& c : cases) {
    ++seq;
    ASSERT_TRUE(conn->SendCall(seq, c.call));
    std::string reply;
    ASSERT_TRUE(conn->WaitReply(seq, reply)) << c.call.substr(0, 200) << "\n" << test::LogOf(appData);
    if (c.end)
      EXPECT_TRUE(reply.ends_with(c.want)) << c.call.substr(0, 200) << "\n" << reply.substr(0, 400);
    else if (c.want.ends_with("}"))
      EXPECT_EQ(reply, c.want) << c.call.substr(0, 200) << "\n" << reply.substr(0, 400);
    else
      EXPECT_EQ(reply.rfind(c.want, 0), 0u) << c.call.substr(0, 200) << "\n" << reply.substr(0, 400);
  }

  HWND hwnd = app.Window();
  ASSERT_NE(hwnd, nullptr);
  ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0u);
}

TEST(KorvelBounds, AMessageOfTooManyValuesEndsOnlyItsConnection) {
  test::TempDir appData, programs;
  std::wstring pohoda = programs / L"Pohoda.exe";
  ASSERT_TRUE(::CopyFileW(test::StandinPath(L"window_standin.exe").c_str(), pohoda.c_str(), FALSE));
  test::KorvelService service;
  test::Started app(test::StandinPath(L"korvel.exe"),
                    {L"--server", core::Widen(service.URL()), L"--exe", pohoda, L"--autostart=false"},
                    {{L"LOCALAPPDATA", appData.path()}});
  auto first = service.WaitConnection(30s);
  ASSERT_NE(first, nullptr) << test::LogOf(appData);
  ASSERT_TRUE(first->WaitHandshake());

  // 20 million empty objects in 60 MB, within the read limit: parsed, they
  // would take more than the whole address space of the process.
  std::string text = R"({"type":"call","seq":1,"call":{"n":"Caps","a":[[)";
  text.reserve(text.size() + 60000000 + 16);
  for (int i = 0; i < 20000000; ++i) text += i ? ",{}" : "{}";
  text += "]]}}";
  ASSERT_TRUE(first->SendText(text));
  text = std::string();
  EXPECT_TRUE(first->WaitEnded(60s));

  auto second = service.WaitConnection(60s);
  ASSERT_NE(second, nullptr) << test::LogOf(appData);
  ASSERT_TRUE(second->SendCall(2, call("DecimalMark", "[]")));
  std::string reply;
  ASSERT_TRUE(second->WaitReply(2, reply)) << test::LogOf(appData);
  EXPECT_EQ(reply.rfind(R"({"r":[)", 0), 0u) << reply;
  EXPECT_NE(test::LogOf(appData).find("more than 2000000 values"), std::string::npos) << test::LogOf(appData);

  HWND hwnd = app.Window();
  ASSERT_NE(hwnd, nullptr);
  ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0u);
}
