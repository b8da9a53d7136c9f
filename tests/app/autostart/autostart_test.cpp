// Autostart in the test prefix's registry: each test uses names of its own,
// so that nothing else in the prefix is touched.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>

#include "app/autostart/autostart.h"
#include "core/format.h"
#include "core/utf.h"
#include "support/dialogs.h"
#include "support/files.h"
#include "win32/base/handle.h"

using namespace korvel;

namespace {

const wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kApproved[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

HKEY Open(const wchar_t* path) {
  HKEY k = nullptr;
  ::RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  return k;
}

void PutString(const wchar_t* key, const std::string& name, const std::wstring& data) {
  win32::RegKey k(Open(key));
  ::RegSetValueExW(k.get(), core::Widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

void PutBinary(const wchar_t* key, const std::string& name, std::vector<BYTE> data) {
  win32::RegKey k(Open(key));
  ::RegSetValueExW(k.get(), core::Widen(name).c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
}

// The value's data as text: "<none>" when absent, "<binary>" for binary.
std::string Get(const wchar_t* key, const std::string& name) {
  win32::RegKey k(Open(key));
  DWORD type = 0, size = 0;
  std::wstring wname = core::Widen(name);
  if (::RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return "<none>";
  if (type != REG_SZ) return "<binary>";
  std::wstring data(size / sizeof(wchar_t), L'\0');
  ::RegQueryValueExW(k.get(), wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  while (!data.empty() && data.back() == L'\0') data.pop_back();
  return core::Narrow(data);
}

std::string ThisExeQuoted() {
  wchar_t buf[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return "\"" + core::Narrow(std::wstring(buf, n)) + "\"";
}

class AutostartTest : public testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    std::string base = core::Format("KorvelTest %d-%d", ::GetCurrentProcessId(), counter++);
    a.Name = base;
    a.Old = {base + " MCP", base + " vandrel"};
    a.Dir = dir.path();
  }
  void TearDown() override {
    for (const auto& n : Names()) {
      win32::RegKey run(Open(kRun)), approved(Open(kApproved));
      ::RegDeleteValueW(run.get(), core::Widen(n).c_str());
      ::RegDeleteValueW(approved.get(), core::Widen(n).c_str());
    }
  }
  std::vector<std::string> Names() { return {a.Name, a.Old[0], a.Old[1]}; }
  std::string Reported() {
    std::string text = "<none>";
    a.report([&](const protocol::Msg& m) { text = m.Type + " " + m.Text; });
    return text;
  }

  test::TempDir dir;
  app::Autostart a;
};

}  // namespace

TEST_F(AutostartTest, FirstStartWritesTheQuotedPathAndRemovesOldNames) {
  PutString(kRun, a.Old[0], L"C:\\old\\korvel.exe");
  PutString(kRun, a.Old[1], L"C:\\older\\korvel.exe");
  EXPECT_FALSE(a.Apply());
  EXPECT_EQ(Get(kRun, a.Name), ThisExeQuoted());
  EXPECT_EQ(Get(kRun, a.Old[0]), "<none>");
  EXPECT_EQ(Get(kRun, a.Old[1]), "<none>");
  EXPECT_EQ(Reported(), "autostart on");
}

TEST_F(AutostartTest, SwitchOffKeepsTheMarkerAndTheNextStartStaysOff) {
  ASSERT_FALSE(a.Apply());
  PutString(kRun, a.Old[0], L"C:\\old\\korvel.exe");
  EXPECT_FALSE(a.Set(false));
  EXPECT_TRUE(test::FileExists(a.offFile()));
  for (const auto& n : Names()) EXPECT_EQ(Get(kRun, n), "<none>") << n;
  EXPECT_EQ(Reported(), "autostart off");
  EXPECT_FALSE(a.Apply());
  EXPECT_EQ(Get(kRun, a.Name), "<none>");
  EXPECT_EQ(Reported(), "autostart off");
  EXPECT_FALSE(a.Set(true));
  EXPECT_FALSE(test::FileExists(a.offFile()));
  EXPECT_EQ(Get(kRun, a.Name), ThisExeQuoted());
}

TEST_F(AutostartTest, SwitchOnClearsWindowsDisabledEntry) {
  PutString(kRun, a.Name, L"\"C:\\korvel.exe\"");
  PutBinary(kApproved, a.Name, {0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Reported(), "autostart off") << "disabled by Windows' startup settings";
  EXPECT_FALSE(a.Set(true));
  EXPECT_EQ(Get(kApproved, a.Name), "<none>");
  EXPECT_EQ(Reported(), "autostart on");
}

TEST_F(AutostartTest, WhatCountsAsOn) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool want;
  } cases[] = {
      {"nothing", [] {}, false},
      {"an old name only", [&] { PutString(kRun, a.Old[0], L"\"C:\\old\\korvel.exe\""); }, true},
      {"binary data", [&] { PutBinary(kRun, a.Name, {1, 2, 3}); }, false},
      {"approved entry, bit 0 clear", [&] {
         PutString(kRun, a.Name, L"\"C:\\korvel.exe\"");
         PutBinary(kApproved, a.Name, {0x02, 0, 0});
       }, true},
      {"approved entry, bit 0 set", [&] {
         PutString(kRun, a.Name, L"\"C:\\korvel.exe\"");
         PutBinary(kApproved, a.Name, {0x03, 0, 0});
       }, false},
      {"disabled name, another enabled", [&] {
         PutString(kRun, a.Name, L"\"C:\\korvel.exe\"");
         PutBinary(kApproved, a.Name, {0x01});
         PutString(kRun, a.Old[1], L"\"C:\\korvel.exe\"");
       }, true},
      {"a long approved entry, bit 0 set", [&] {
         PutString(kRun, a.Name, L"\"C:\\korvel.exe\"");
         PutBinary(kApproved, a.Name, std::vector<BYTE>(100, 0x03));
       }, false},
      {"an empty approved entry", [&] {
         PutString(kRun, a.Name, L"\"C:\\korvel.exe\"");
         PutBinary(kApproved, a.Name, {});
       }, true},
  };
  for (const auto& c : cases) {
    TearDown();
    c.arrange();
    EXPECT_EQ(a.on(), c.want) << c.name;
  }
}

TEST_F(AutostartTest, OffWithOldValueStillOnWhenStartedWithAutostartOff) {
  // An earlier build's value, and no Apply (started with --autostart=false).
  PutString(kRun, a.Old[0], L"\"C:\\old\\korvel.exe\"");
  EXPECT_TRUE(a.on());
}

TEST_F(AutostartTest, DeletingMissingValuesIsNoError) {
  EXPECT_FALSE(a.set(false));
  EXPECT_FALSE(a.set(false));
}

TEST_F(AutostartTest, FailedSwitchOnIsUndone) {
  // A marker that cannot be deleted: a folder of that name.
  ASSERT_TRUE(::CreateDirectoryW(a.offFile().c_str(), nullptr));
  test::WriteFileBytes(a.offFile() + L"\\keep", "x");
  core::Error e = a.Set(true);
  EXPECT_TRUE(e) << "the marker's deletion error";
  EXPECT_EQ(Get(kRun, a.Name), "<none>") << "the registry goes back to off";
  EXPECT_TRUE(test::FileExists(a.offFile()));
  EXPECT_EQ(Reported(), "autostart off");
}

TEST_F(AutostartTest, FailedSwitchOffLeavesTheRegistry) {
  ASSERT_FALSE(a.Set(true));
  a.Dir = dir / L"missing\\folder";
  EXPECT_TRUE(a.Set(false));
  EXPECT_EQ(Get(kRun, a.Name), ThisExeQuoted());
}

TEST_F(AutostartTest, UnreadableMarkerChangesNothing) {
  PutString(kRun, a.Old[0], L"\"C:\\old\\korvel.exe\"");
  a.Dir = dir / L"bad<name";
  EXPECT_TRUE(a.Apply());
  EXPECT_EQ(Get(kRun, a.Old[0]), "\"C:\\old\\korvel.exe\"");
  EXPECT_EQ(Get(kRun, a.Name), "<none>");
}

TEST_F(AutostartTest, PageSwitchReportsTheResultingState) {
  auto mu = std::make_shared<std::mutex>();
  auto shared = std::make_shared<app::Autostart>();
  shared->Name = a.Name;
  shared->Old = a.Old;
  shared->Dir = a.Dir;
  std::vector<std::string> sent;
  app::setAutostart(shared, false, [&](const protocol::Msg& m) {
    std::lock_guard lock(*mu);
    sent.push_back(m.Type + " " + m.Text);
  });
  ASSERT_TRUE(test::WaitFor([&] {
    std::lock_guard lock(*mu);
    return !sent.empty();
  }));
  std::lock_guard lock(*mu);
  EXPECT_EQ(sent, std::vector<std::string>{"autostart off"});
  EXPECT_TRUE(test::FileExists(a.offFile()));
}
