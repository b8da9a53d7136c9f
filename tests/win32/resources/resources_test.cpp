// Menus, string tables and program words read from the menus stand-in's
// resources (compiled with windres) and from a live window's menu bar.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "core/json.h"
#include "core/utf.h"
#include "support/files.h"
#include "support/window_standin.h"
#include "win32/dispatch/dispatch.h"
#include "win32/resources/resources.h"

using namespace korvel;
using namespace korvel::win32;
using core::json::Value;

namespace {

std::string menusExe() { return core::Narrow(test::StandinPath(L"menus.exe")); }

std::string results(const std::string& name, const Value& arg) {
  Reply r = Dispatch(name, {arg}, nullptr);
  EXPECT_EQ(r.Status, "") << r.Msg;
  std::string out;
  for (const auto& x : r.Results) out += x.text;
  return out;
}

}  // namespace

TEST(FileMenus, ListEveryCommandDownToTheSixthLevel) {
  EXPECT_EQ(results("FileMenus", Value(menusExe())),
            R"([{"ID":101,"Path":["\u0026Soubor","\u0026Otevřít...\tCtrl+O"]},)"
            R"({"ID":103,"Path":["\u0026Soubor","\u0026Export","Do \u0026XML"]},)"
            R"({"ID":106,"Path":["Úroveň 1","Úroveň 2","Úroveň 3","Úroveň 4","Úroveň 5","Šestá"]},)"
            R"({"ID":105,"Path":["\u0026Konec"]},)"
            R"({"ID":201,"Path":["Pře\u0026hled","Otevřít…"]},)"
            R"({"ID":202,"Path":["Pře\u0026hled","Faktury . ."]}])");
}

TEST(FileMenus, AFileThatCannotBeReadGivesEmptyAnswers) {
  test::TempDir dir;
  std::wstring text = dir / L"not-a-program.exe";
  test::WriteFileBytes(text, "MZ but nothing else");
  for (const std::string& path : {core::Narrow(text), core::Narrow(dir / L"missing.exe"), std::string("a\0b", 3)}) {
    EXPECT_EQ(results("FileMenus", Value(path)), "null");
    EXPECT_EQ(results("FileMenuCaptions", Value(path)), "{}");
    EXPECT_EQ(results("ProgramWords", Value::array({path})), R"({"Words":null,"Texts":null,"Names":null})");
  }
  EXPECT_EQ(results("ProgramWords", Value::array()), R"({"Words":null,"Texts":null,"Names":null})");
}

TEST(FileStrings, BlocksKeepTheirIdsAcrossGaps) {
  auto strings = fileStrings(menusExe());
  ASSERT_TRUE(strings);
  std::vector<std::int32_t> ids;
  for (const auto& [id, text] : *strings) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 3, 16, 17, 18, 19, 20, 21, 32, 34, 48, 49}));
  EXPECT_EQ(strings->at(1), "Přehled   dokladů");
  EXPECT_EQ(strings->at(17), "Řádek\njeden");
}

TEST(FileMenuCaptions, TakeTheShortLineAfterTwoLineFeeds) {
  EXPECT_EQ(results("FileMenuCaptions", Value(menusExe())),
            R"({"16":"Otevřít","18":")" + std::string(79, 'b') + R"("})");
}

TEST(ProgramWords, CondenseTheTextsOfThePrograms) {
  std::string exe = menusExe();
  // The same program twice adds nothing.
  ProgramTexts t = ProgramWords({exe, exe});
  ASSERT_TRUE(t.Words && t.Texts && t.Names);
  EXPECT_EQ(*t.Words, (std::vector<std::string>{"dokladů", "otevře", "otevřít", "přehled", "úroveň",
                                                std::string("ř") + std::string(498, 'a'),
                                                std::string("ř") + std::string(499, 'a'), "řádek"}));
  EXPECT_EQ(*t.Texts, (std::vector<std::string>{"Přehled dokladů", "Otevře soubor. Otevřít", "Řádek jeden",
                                                std::string("ř") + std::string(498, 'a')}));
  EXPECT_EQ(*t.Names, (std::vector<std::string>{"Soubor", "Otevřít", "Export", "Do XML", "Úroveň 1", "Úroveň 2",
                                                "Úroveň 3", "Úroveň 4", "Úroveň 5", "Šestá", "Konec", "Přehled",
                                                "Faktury"}));
}

TEST(ProgramWords, SplitAndCleanAsTheMenusShowThem) {
  EXPECT_EQ(textWords("&Otevřít...\tCtrl+O"), (std::vector<std::string>{"otevřít", "ctrl", "o"}));
  EXPECT_EQ(textWords("Úvod \tfaktúry 12x"), (std::vector<std::string>{"úvod", "faktúry", "x"}));
  EXPECT_EQ(menuCaption("&Open...\tCtrl+O"), "Open");
  EXPECT_EQ(menuCaption("  Uložit jako… . "), "Uložit jako");
  EXPECT_EQ(menuCaption("&&"), "");
}

// Wine keeps menus inside the process that made them (another process's
// menu bar reads as no items), so the window is the test's own.
TEST(WindowMenus, ReadTheMenuBarOfAWindow) {
  HMENU bar = ::CreateMenu(), file = ::CreatePopupMenu(), account = ::CreatePopupMenu();
  ::AppendMenuW(file, MF_STRING, 101, L"&Otevřít...\tCtrl+O");
  ::AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
  ::AppendMenuW(account, MF_STRING, 111, L"Nový");
  ::AppendMenuW(file, MF_POPUP, reinterpret_cast<UINT_PTR>(account), L"Ú&čet");
  ::AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&Soubor");
  ::AppendMenuW(bar, MF_STRING, 105, L"&Konec");
  HWND w = ::CreateWindowExW(0, L"STATIC", L"menu", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, bar, nullptr, nullptr);
  ASSERT_TRUE(w);
  HWND plain = ::CreateWindowExW(0, L"STATIC", L"plain", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                 nullptr, nullptr);
  EXPECT_EQ(results("WindowMenus", Value(reinterpret_cast<Handle>(w))),
            R"([{"ID":101,"Path":["\u0026Soubor","\u0026Otevřít...\tCtrl+O"]},)"
            R"({"ID":111,"Path":["\u0026Soubor","Ú\u0026čet","Nový"]},)"
            R"({"ID":105,"Path":["\u0026Konec"]}])");
  EXPECT_EQ(results("WindowMenus", Value(reinterpret_cast<Handle>(plain))), "null");
  EXPECT_EQ(results("WindowMenus", Value(0x12345678)), "null");
  EXPECT_TRUE(::IsMenu(bar)) << "the window's own menu stays";
  ::DestroyWindow(w);
  ::DestroyWindow(plain);
}
