#include "win32/process/system_queries.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/utf.h"
#include "program_copies.h"
#include "win32/base/handle.h"
#include "win32/process/sessions.h"

using namespace korvel;
using namespace korvel::win32;

namespace {

// A key under HKEY_LOCAL_MACHINE made for one test and removed after it.
class MachineKey {
 public:
  explicit MachineKey(std::wstring path) : path_(std::move(path)) {
    EXPECT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key_.put(),
                                nullptr),
              ERROR_SUCCESS);
  }
  ~MachineKey() {
    key_.reset();
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, path_.c_str());
  }
  void SetText(const wchar_t* name, const std::wstring& v) {
    ::RegSetValueExW(key_.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                     static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  }
  template <class T>
  void SetNumber(const wchar_t* name, DWORD type, T v) {
    ::RegSetValueExW(key_.get(), name, 0, type, reinterpret_cast<const BYTE*>(&v), sizeof v);
  }

 private:
  std::wstring path_;
  RegKey key_;
};

struct WindowSearch {
  DWORD pid;
  bool seen = false;
};
BOOL CALLBACK seeWindow(HWND h, LPARAM l) {
  auto* f = reinterpret_cast<WindowSearch*>(l);
  DWORD p = 0;
  ::GetWindowThreadProcessId(h, &p);
  if (p == f->pid && ::IsWindowVisible(h)) f->seen = true;
  return TRUE;
}
bool hasVisibleWindow(DWORD pid) {
  WindowSearch f{pid};
  ::EnumWindows(seeWindow, reinterpret_cast<LPARAM>(&f));
  return f.seen;
}

const std::wstring kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

}  // namespace

TEST(VersionLanguage, ReadsTheFirstTranslation) {
  EXPECT_EQ(VersionLanguage(core::Narrow(test::StandinPath(L"versioned.exe"))), 0x0405);
  EXPECT_EQ(VersionLanguage(core::Narrow(test::StandinPath(L"program_standin.exe"))), 0) << "no version resource";
  EXPECT_EQ(VersionLanguage("C:\\no\\such\\file.exe"), 0);
}

TEST(UninstallEntries, ListsNamedProgramsOncePerView) {
  MachineKey named(kUninstall + L"KorvelTestPohoda");
  named.SetText(L"DisplayName", L"POHODA – účtovníctvo");
  named.SetText(L"InstallLocation", L"C:\\Program Files\\STORMWARE\\POHODA SK");
  MachineKey unnamed(kUninstall + L"KorvelTestNoName");
  unnamed.SetText(L"InstallLocation", L"C:\\nowhere");
  MachineKey numeric(kUninstall + L"KorvelTestNumericName");
  numeric.SetNumber<DWORD>(L"DisplayName", REG_DWORD, 5);

  auto entries = UninstallEntries();
  ASSERT_TRUE(entries);
  UninstallEntry want{"POHODA – účtovníctvo", "C:\\Program Files\\STORMWARE\\POHODA SK"};
  // A 32-bit Windows (as this prefix is) shows the same key in both views.
  EXPECT_EQ(std::count(entries->begin(), entries->end(), want), 2);
  for (const auto& e : *entries) EXPECT_NE(e.InstallLocation, "C:\\nowhere");
}

TEST(RegistryInt, ReadsNumbersAndRefusesOtherTypes) {
  MachineKey key(L"SOFTWARE\\KorvelTest\\Engines");
  key.SetNumber<DWORD>(L"one", REG_DWORD, 1);
  key.SetNumber<std::uint64_t>(L"big", REG_QWORD, 0x123456789ull);
  key.SetText(L"text", L"1");
  struct Case {
    std::string path, name;
    std::uint64_t want;
    bool fails;
  } cases[] = {
      {"SOFTWARE\\KorvelTest\\Engines", "one", 1, false},
      {"SOFTWARE\\KorvelTest\\Engines", "big", 0x123456789ull, false},
      {"SOFTWARE\\KorvelTest\\Engines", "text", 0, true},
      {"SOFTWARE\\KorvelTest\\Engines", "missing", 0, true},
      {"SOFTWARE\\KorvelTest\\Nothing", "one", 0, true},
  };
  for (bool wow32 : {false, true})
    for (const auto& c : cases) {
      auto [v, err] = RegistryInt(c.path, c.name, wow32);
      EXPECT_EQ(v, c.want) << c.name;
      EXPECT_EQ(static_cast<bool>(err), c.fails) << c.name << ": " << err.Message();
    }
  auto [v, err] = RegistryInt("SOFTWARE\\KorvelTest\\Engines", "text", false);
  EXPECT_NE(err.Message().find("unexpected type"), std::string::npos) << err.Message();
}

TEST(CloseExportView, TitlesThatShowTheFile) {
  struct Case {
    std::string title;
    bool closes;
  } cases[] = {
      {"data.txt - notepad", true}, {"data - notepad", true},    {"data.txt", true},
      {"*data.txt - notepad", false}, {"other.txt - notepad", false}, {"data.txt2 - notepad", false},
      {"data.txtx", false},
  };
  for (const auto& c : cases) EXPECT_EQ(exportViewTitle(c.title, "data.txt"), c.closes) << c.title;
  EXPECT_TRUE(exportViewTitle("export - notepad", "export"));
}

TEST(CloseExportView, ClosesOnlyTheNewNotepadOfTheFile) {
  test::EndChildrenAtExit();
  test::ProgramFolder programs;
  std::wstring notepad = programs.Add(L"notepad.exe");
  std::uint32_t ours = test::Launch(notepad, {L"Data.txt - Notepad"});
  std::uint32_t marked = test::Launch(notepad, {L"*data.txt - Notepad"});
  std::uint32_t other = test::Launch(notepad, {L"other.txt - Notepad"});
  for (std::uint32_t pid : {ours, marked, other})
    ASSERT_TRUE(test::WaitFor([&] { return hasVisibleWindow(pid); }));
  std::string path = core::Narrow(programs.path()) + "\\Temp\\DATA.TXT";
  EXPECT_EQ(CloseExportView(path, 0), 0) << "no Notepad is that new";
  EXPECT_EQ(CloseExportView(path, 600), 1);
  EXPECT_TRUE(test::Ended(ours));
  EXPECT_TRUE(test::ProcessesOf(notepad).size() == 2);
  for (std::uint32_t pid : {marked, other}) test::End(pid);
}

TEST(Sessions, PickSessionNarrowsByProgramShellAndActivity) {
  std::vector<std::string> names = {"Pohoda.exe"};
  struct Case {
    std::vector<std::uint32_t> candidates;
    std::map<std::uint32_t, bool> active;
    std::map<std::uint32_t, std::vector<std::string>> running;
    std::uint32_t want;
  } cases[] = {
      {{2, 3}, {{2, true}, {3, true}}, {{2, {"explorer.exe"}}, {3, {"POHODA.EXE", "explorer.exe"}}}, 3},
      {{2, 3}, {{2, true}, {3, false}}, {{2, {"notepad.exe"}}, {3, {"Explorer.EXE"}}}, 3},
      {{2, 3}, {{2, false}, {3, true}}, {{2, {"explorer.exe"}}, {3, {"explorer.exe"}}}, 3},
      {{2, 3}, {{2, true}, {3, true}}, {{2, {"explorer.exe"}}, {3, {"explorer.exe"}}}, 0},
      {{2, 3, 4}, {{2, true}, {3, false}, {4, true}}, {{2, {"pohoda.exe"}}, {3, {"pohoda.exe"}}}, 2},
      {{}, {}, {}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(PickSession(c.candidates, c.active, c.running, names), c.want);
}

TEST(Sessions, DesktopSessionOfADesktopOrOfTheVariable) {
  std::uint32_t own = MySession();
  ASSERT_NE(own, 0u);
  auto [s, list] = DesktopSession({"Pohoda.exe"});
  EXPECT_EQ(s, own);
  EXPECT_EQ(list, std::nullopt);

  ::SetEnvironmentVariableW(L"TRINDLE_SESSION", L"3");
  EXPECT_EQ(std::get<0>(DesktopSession({})), own) << "a desktop of its own wins";
  ::SetEnvironmentVariableW(L"SSH_CONNECTION", L"10.0.0.1 5000 10.0.0.2 22");
  struct Case {
    const wchar_t* value;
    std::uint32_t want;
  } cases[] = {{L"3", 3}, {L"s-1x2", 12}, {L"none", 0}};
  for (const auto& c : cases) {
    ::SetEnvironmentVariableW(L"TRINDLE_SESSION", c.value);
    auto [got, none] = DesktopSession({});
    EXPECT_EQ(got, c.want) << core::Narrow(c.value);
    EXPECT_EQ(none, std::nullopt);
  }
  ::SetEnvironmentVariableW(L"TRINDLE_SESSION", nullptr);
  // No session of this user is listed here: the own session, no candidates.
  auto [fallback, candidates] = DesktopSession({});
  EXPECT_EQ(fallback, own);
  EXPECT_EQ(candidates, std::nullopt);
  ::SetEnvironmentVariableW(L"SSH_CONNECTION", nullptr);
}
