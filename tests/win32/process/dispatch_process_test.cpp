#include <gtest/gtest.h>

#include "core/utf.h"
#include "support/files.h"
#include "win32/dispatch/action_table.h"
#include "win32/dispatch/dispatch.h"
#include "win32/process/processes.h"

using namespace korvel;
using namespace korvel::win32;
using core::json::Value;

TEST(ProcessOperations, AnswerThroughTheDispatcher) {
  ReleaseProcesses();
  EXPECT_EQ(TableMismatches(), std::vector<std::string>{});
  std::string versioned = core::Narrow(test::StandinPath(L"versioned.exe"));
  struct Case {
    std::string name;
    std::vector<Value> args;
    std::string want;
  } cases[] = {
      {"ReleaseProcesses", {}, "{}"},
      {"PinProcesses", {Value::array({1, 2})}, "{}"},
      {"SessionProcesses", {Value::array(), 1}, R"({"r":[null]})"},
      {"MySession", {}, R"({"r":[1]})"},
      {"VersionLanguage", {versioned}, R"({"r":[1029]})"},
      {"ProcessImage", {0xFFFFFFF0u}, R"({"r":[""]})"},
      {"RegistryInt", {"SOFTWARE\\KorvelTest\\None", "x", false},
       R"({"r":[0,"\u0000not exist\u0000RegOpenKeyEx: File not found."]})"},
      {"DesktopSession", {Value::array()}, R"({"r":[1,null]})"},
      {"CloseExportView", {"C:\\nowhere\\Temp\\data.txt", 0}, R"({"r":[0]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::json::Marshal(Dispatch(c.name, c.args, nullptr)), c.want) << c.name;

  Reply r = Dispatch("StartProcess", {Value("C:\\windows\\no-such-program.exe")}, nullptr);
  ASSERT_EQ(r.Results.size(), 2u);
  EXPECT_EQ(r.Results[0].text, R"({"PID":0,"Parent":0,"Exe":"","Created":0,"Exited":0})");
  EXPECT_EQ(r.Results[1].text.rfind("\"\\u0000not exist\\u0000CreateProcess: ", 0), 0u) << r.Results[1].text;
}
