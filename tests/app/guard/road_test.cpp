// The guard on the dispatcher's road: a refusal comes back as "policy: " and
// its text, as the status or as the operation's own error result.
#include <windows.h>

#include <gtest/gtest.h>

#include "app/guard/guard.h"
#include "core/json.h"
#include "core/utf.h"
#include "support/files.h"
#include "win32/dispatch/dispatch.h"

namespace korvel::app {
namespace {

using core::Narrow;

TEST(GuardRoad, RefusalsReachTheReply) {
  test::TempDir dir;
  std::wstring program = dir / L"Pohoda", outside = dir / L"Outside";
  ::CreateDirectoryW(program.c_str(), nullptr);
  ::CreateDirectoryW(outside.c_str(), nullptr);
  test::WriteFileBytes(program + L"\\a.txt", "program data");
  test::WriteFileBytes(outside + L"\\b.txt", "other data");
  Guard g(Narrow(dir / L"data\\work"));
  win32::Guard callback = [&](const std::string& name, const win32::Action& row, const win32::Args& args) {
    return g.Check(name, row, args);
  };
  win32::Reply none = win32::Dispatch("Getenv", {core::json::Value("USERNAME")}, callback);
  EXPECT_EQ(none.Status, "refused");
  EXPECT_EQ(none.Msg, "policy: no program is chosen in the app");

  g.Approve(Narrow(program + L"\\Pohoda.exe"));
  win32::Reply ok = win32::Dispatch("ReadFile", {core::json::Value(Narrow(program + L"\\a.txt"))}, callback);
  EXPECT_EQ(ok.Status, "");
  ASSERT_EQ(ok.Results.size(), 2u);
  std::vector<std::uint8_t> bytes;
  ASSERT_FALSE(core::json::Unmarshal(ok.Results[0].text, bytes)) << ok.Results[0].text;
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "program data");

  std::string other = Narrow(outside + L"\\b.txt");
  win32::Reply refused = win32::Dispatch("ReadFile", {core::json::Value(other)}, callback);
  EXPECT_EQ(refused.Status, "");
  ASSERT_EQ(refused.Results.size(), 2u);
  EXPECT_EQ(refused.Results[1].text, core::json::Marshal("policy: ReadFile: " + other + " is outside the program's folders"));

  win32::Reply env = win32::Dispatch("Getenv", {core::json::Value("PATH")}, callback);
  EXPECT_EQ(env.Status, "refused");
  EXPECT_EQ(env.Msg, "policy: environment variable PATH");

  win32::Reply window = win32::Dispatch("Info", {core::json::Value(reinterpret_cast<std::uintptr_t>(::GetDesktopWindow()))}, callback);
  EXPECT_EQ(window.Status, "refused");
  EXPECT_EQ(window.Msg, "policy: Info: the window is not the chosen program's");
}

}  // namespace
}  // namespace korvel::app
