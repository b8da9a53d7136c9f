// Program discovery against fixture installations made in the Wine prefix:
// folders on C:, uninstall entries in the registry, stand-in executables.
#include "win32/base/environment.h"
#include "app/program/discovery.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <gtest/gtest.h>

#include "app/guard/paths.h"
#include "core/utf.h"
#include "support/files.h"
#include "support/process.h"

namespace korvel::app {
namespace {

using core::Narrow;
using core::Widen;

const wchar_t kUninstall[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

void makeFile(const std::wstring& path) {
  std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
  ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  test::WriteFileBytes(path, "MZ");
}

struct Fixture {
  std::wstring tag = std::to_wstring(::GetCurrentProcessId());
  std::vector<std::wstring> folders, keys;
  std::wstring programFiles = Widen(win32::Getenv("ProgramFiles"));

  std::wstring folder(const std::wstring& f) {
    folders.push_back(f);
    return f;
  }
  void entry(const std::wstring& name, const std::wstring& display, const std::wstring& location) {
    std::wstring key = std::wstring(kUninstall) + L"\\" + name + tag;
    HKEY k = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), 0);
    ::RegSetValueExW(k, L"DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(display.c_str()),
                     static_cast<DWORD>((display.size() + 1) * 2));
    ::RegSetValueExW(k, L"InstallLocation", 0, REG_SZ, reinterpret_cast<const BYTE*>(location.c_str()),
                     static_cast<DWORD>((location.size() + 1) * 2));
    ::RegCloseKey(k);
    keys.push_back(key);
  }
  ~Fixture() {
    for (const auto& f : folders) {
      test::RemoveTree(f);
      // Parents the fixture made go too when nothing else is in them.
      std::wstring parent = f.substr(0, f.find_last_of(L'\\'));
      while (parent.size() > 3 && ::RemoveDirectoryW(parent.c_str())) parent = parent.substr(0, parent.find_last_of(L'\\'));
    }
    for (const auto& k : keys) ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, k.c_str());
  }
};

bool contains(const std::vector<std::string>& list, const std::wstring& path) {
  return std::find(list.begin(), list.end(), Narrow(path)) != list.end();
}

TEST(Discover, FixtureInstallations) {
  Fixture fx;
  const std::wstring& t = fx.tag;
  // The folder keeps its name as on the disk; the file name is the pattern's.
  std::wstring pohodaDir = fx.folder(L"C:\\POHODA_K" + t);
  makeFile(pohodaDir + L"\\pohoda.exe");
  std::wstring pohoda = pohodaDir + L"\\Pohoda.exe";
  std::wstring pamica = fx.folder(fx.programFiles + L"\\STORMWARE\\PAMICA K" + t);
  makeFile(pamica + L"\\Pamica.exe");
  makeFile(pamica + L"\\StwPam.exe");
  std::wstring pamicaX86 = fx.folder(L"C:\\Program Files (x86)\\STORMWARE\\PAMICA L" + t);
  makeFile(pamicaX86 + L"\\StwPam.exe");
  std::wstring omega = fx.folder(L"C:\\Omega" + t);
  makeFile(omega + L"\\Omega.exe");
  fx.entry(L"KorvelOmega", L"KROS Omega", omega);  // found twice, listed once
  std::wstring olymp = fx.folder(L"C:\\Korvel Olymp " + t);
  makeFile(olymp + L"\\Olymp.exe");
  fx.entry(L"KorvelOlymp", L"Olymp (kros a.s.)", L"\"" + olymp + L"\"");
  std::wstring notOurs = fx.folder(L"C:\\Korvel Other " + t);
  makeFile(notOurs + L"\\Pohoda.exe");
  fx.entry(L"KorvelOther", L"Notepad++", notOurs);
  std::wstring mrp = fx.folder(fx.programFiles + L"\\Mrp\\K" + t);
  makeFile(mrp + L"\\MrpKS\\mrpks.exe");
  std::wstring onix = fx.folder(L"C:\\ONIX" + t);
  makeFile(onix + L"\\ONIX.exe");
  std::wstring folderNamed = fx.folder(L"C:\\pohoda_dir" + t);
  ::SHCreateDirectoryExW(nullptr, (folderNamed + L"\\Pohoda.exe").c_str(), nullptr);  // a folder, no file

  std::vector<std::string> found = Discover();
  std::string all;
  for (const auto& f : found) all += f + "\n";
  EXPECT_TRUE(contains(found, pohoda)) << all;
  EXPECT_TRUE(contains(found, pamica + L"\\Pamica.exe")) << all;
  EXPECT_FALSE(contains(found, pamica + L"\\StwPam.exe")) << all;
  EXPECT_TRUE(contains(found, pamicaX86 + L"\\StwPam.exe")) << all;
  EXPECT_TRUE(contains(found, omega + L"\\Omega.exe")) << all;
  EXPECT_TRUE(contains(found, olymp + L"\\Olymp.exe")) << all;
  EXPECT_FALSE(contains(found, notOurs + L"\\Pohoda.exe")) << all;
  EXPECT_TRUE(contains(found, mrp + L"\\MrpKS\\mrpks.exe")) << all;
  EXPECT_TRUE(contains(found, onix + L"\\ONIX.exe")) << all;
  EXPECT_FALSE(contains(found, folderNamed + L"\\Pohoda.exe")) << all;
  EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
  for (std::size_t i = 1; i < found.size(); ++i) EXPECT_FALSE(pathEqual(found[i - 1], found[i])) << found[i];
}

TEST(ChooseProgram, Rules) {
  test::TempDir dir;
  std::string a = Narrow(dir / L"A\\Pohoda.exe"), b = Narrow(dir / L"B\\Omega.exe");
  std::string saved = Narrow(dir / L"C\\Olymp.exe"), notes = Narrow(dir / L"C\\notes.txt");
  makeFile(Widen(a));
  makeFile(Widen(b));
  makeFile(Widen(saved));
  makeFile(Widen(notes));
  std::string flexi = "flexi:https://flexi.example";
  struct {
    std::vector<std::string> found;
    std::string saved, want;
  } cases[] = {
      {{a, b, flexi}, flexi, flexi},
      {{a, b}, flexi, ""},                  // a saved address not among found falls through
      {{a}, flexi, a},
      {{a, b}, saved, saved},               // an existing program file need not be among found
      {{a, b}, Narrow(dir / L"C\\Gone.exe"), ""},
      {{a, b}, Narrow(dir / L"D\\Pohoda.exe"), ""},  // saved no longer exists, neither runs
      {{a, b}, notes, ""},
      {{b}, "", b},
      {{}, "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseProgram(c.found, c.saved), c.want) << c.saved;
}

TEST(ChooseProgram, TheOnlyOneRunning) {
  test::TempDir dir;
  std::wstring a = dir / L"A\\Pohoda.exe", b = dir / L"B\\Omega.exe";
  makeFile(b);
  ::SHCreateDirectoryExW(nullptr, (dir / L"A").c_str(), nullptr);
  ASSERT_TRUE(::CopyFileW(test::StandinPath(L"guardwin.exe").c_str(), a.c_str(), FALSE));
  test::StartedProcess running = test::StartProgram(a, {L"KorvelRuns", L"Runs", L"0", L"0", L"10", L"10"});
  EXPECT_TRUE(runs(Narrow(a)));
  EXPECT_FALSE(runs(Narrow(b)));
  EXPECT_EQ(ChooseProgram({Narrow(a), Narrow(b)}, ""), Narrow(a));
  ::TerminateProcess(running.process.get(), 0);
  ::WaitForSingleObject(running.process.get(), 5000);
  EXPECT_EQ(ChooseProgram({Narrow(a), Narrow(b)}, ""), "");
}

TEST(IsProgram, FileNames) {
  struct {
    std::string path;
    bool want;
  } cases[] = {
      {"C:\\x\\POHODA.EXE", true}, {"\\\\srv\\s\\mrpks.exe", true}, {"C:/x/StwPam.exe", true},
      {"onix.exe", true},          {"C:\\x\\StwPh.exe", false},    {"C:\\x\\Pohoda.exe.txt", false},
      {"C:\\Pohoda.exe\\", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsProgram(c.path), c.want) << c.path;
}

TEST(MatchName, ShellPatterns) {
  struct {
    std::string pattern, name;
    bool want;
  } cases[] = {
      {"pohoda*", "pohoda sk", true}, {"pohoda*", "pohod", false},   {"*", "", true},
      {"p?m", "pam", true},           {"[a-c]x", "bx", true},        {"[^a-c]x", "bx", false},
      {"[a", "a", false},             {"a*b*c", "aXbYc", true},      {"a*b*c", "aXbY", false},
      {"program files*", "program files (x86)", true},
  };
  for (const auto& c : cases) EXPECT_EQ(matchName(c.pattern, c.name), c.want) << c.pattern << " " << c.name;
}

TEST(GlobFold, CaseAndProgramFiles) {
  Fixture fx;
  std::wstring a = fx.folder(L"C:\\KorvelGlob" + fx.tag);
  makeFile(a + L"\\ONE\\Pohoda.exe");
  makeFile(a + L"\\two\\pohoda.EXE");
  std::vector<std::string> got = globFold(Narrow(a) + "\\*\\POHODA.exe");
  EXPECT_EQ(got, (std::vector<std::string>{Narrow(a) + "\\ONE\\POHODA.exe", Narrow(a) + "\\two\\POHODA.exe"}));
  got = globFold(Narrow(a) + "\\*\\pohoda*");
  EXPECT_EQ(got, (std::vector<std::string>{Narrow(a) + "\\ONE\\Pohoda.exe", Narrow(a) + "\\two\\pohoda.EXE"}));
  EXPECT_TRUE(globFold(Narrow(a) + "\\[\\x").empty());
}

}  // namespace
}  // namespace korvel::app
