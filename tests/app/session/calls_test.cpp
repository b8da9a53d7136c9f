#include <gtest/gtest.h>

#include "app/guard/program_db.h"
#include "app/session/client.h"

namespace korvel::app {
namespace {

// What the session registers with the guard after a call's reply.
TEST(Calls, ASuccessfulDBOpenIsRecognised) {
  struct {
    const char* name;
    const char* call;
    const char* reply;
    bool ok;
    std::int64_t handle;
    bool jet;
  } cases[] = {
      {"opened, no error", R"({"n":"DBOpen","a":["Provider=SQLOLEDB;Data Source=.",true]})", R"({"r":[7,null]})",
       true, 7, false},
      {"opened, empty error", R"({"n":"DBOpen","a":["x",true]})", R"({"r":[8,""]})", true, 8, false},
      {"error result not a text", R"({"n":"DBOpen","a":["x",true]})", R"({"r":[9,{"a":1}]})", true, 9, false},
      {"Jet in capitals", R"({"n":"DBOpen","a":["Provider=Microsoft.JET.OLEDB.4.0;Data Source=a.mdb",false]})",
       R"({"r":[3,null]})", true, 3, true},
      // No handle is no open database: nothing is registered as handle 0.
      {"a null handle", R"({"n":"DBOpen","a":["x",true]})", R"({"r":[null,null]})", false, 0, false},
      {"the open failed", R"({"n":"DBOpen","a":["x",true]})", R"({"r":[0,"cannot open"]})", false, 0, false},
      {"refused", R"({"n":"DBOpen","a":["x",true]})", R"({"r":[0,null],"s":"refused","m":"policy: no"})", false, 0,
       false},
      {"another operation", R"({"n":"DBQuery","a":[7,"SELECT 1",10]})", R"({"r":[7,null]})", false, 0, false},
      {"name in other case", R"({"n":"dbopen","a":["x",true]})", R"({"r":[7,null]})", false, 0, false},
      {"no arguments", R"({"n":"DBOpen"})", R"({"r":[7,null]})", false, 0, false},
      {"one result", R"({"n":"DBOpen","a":["x",true]})", R"({"r":[7]})", false, 0, false},
      {"handle not a number", R"({"n":"DBOpen","a":["x",true]})", R"({"r":["7",null]})", false, 0, false},
      {"connection string not a text", R"({"n":"DBOpen","a":[5,true]})", R"({"r":[7,null]})", false, 0, false},
      {"reply not JSON", R"({"n":"DBOpen","a":["x",true]})", R"({"r":[7,)", false, 0, false},
  };
  for (const auto& c : cases) {
    std::vector<OpenedHandle> got = openedHandles(c.call, c.reply);
    ASSERT_EQ(got.size(), c.ok ? 1u : 0u) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(got[0].handle, c.handle) << c.name;
    EXPECT_EQ(got[0].jet, c.jet) << c.name;
  }
}

TEST(Calls, FreeCallsUseOnlyTheOperationsWithoutAWindow) {
  const char* allowed[] = {"SessionProcesses", "ReleaseProcesses", "ProcessImage", "MySession", "DesktopSession",
                           "VersionLanguage", "UninstallEntries", "RegistryInt", "DecimalMark", "SystemLocale",
                           "Caps", "DBOpen", "DBClose", "DBQuery", "DBTables", "ReadFile", "WriteFile", "Remove",
                           "MkdirAll", "Glob", "Getenv", "WorkFolder", "Stat", "ReadDir", "FileTail", "FolderFiles",
                           "FolderDirs", "CopyDocument", "SameFile", "ReadDocument"};
  EXPECT_EQ(std::size(allowed), 30u);
  for (const char* name : allowed) EXPECT_TRUE(windowlessAction(name)) << name;
  for (const char* name : {"ClickAt", "Info", "SendKeys", "ForegroundWindow", "readfile", "ReadFile ", "Batch", ""})
    EXPECT_FALSE(windowlessAction(name)) << name;

  Client c;
  c.Guard = std::make_shared<Guard>("C:\\work");
  protocol::Msg freeCall;
  freeCall.Free = true;
  win32::Guard g = c.callGuard(freeCall, [] { return true; });
  win32::Action row;
  EXPECT_EQ(g("SendKeys", row, {}).Message(),
            "SendKeys: not an operation without a window (the command reads only files and databases)");
  EXPECT_EQ(g("Caps", row, {}).Message(), "no program is chosen in the app") << "passed on to the Guard";
  protocol::Msg windowCall;
  win32::Guard w = c.callGuard(windowCall, [] { return true; });
  EXPECT_EQ(w("SendKeys", row, {}).Message(), "no program is chosen in the app");
}

}  // namespace
}  // namespace korvel::app
