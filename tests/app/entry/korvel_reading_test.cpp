// The real korvel.exe answers the reading operations (accessibility trees,
// the program's menus and words, text and glyph pictures, OCR) through its
// executor and guard, against a stand-in POHODA and the stand-in service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base64.h"
#include "core/json.h"
#include "core/utf.h"
#include "started_program.h"
#include "support/korvel_service.h"
#include "support/window_standin.h"
#include "win32/capture/picture.h"

using namespace korvel;
using namespace std::chrono_literals;

namespace {

std::string call(const std::string& name, const std::string& args) {
  return R"({"n":")" + name + R"(","a":)" + args + "}";
}

std::string png(int w, int h) {
  std::vector<std::uint8_t> bytes;
  EXPECT_FALSE(win32::EncodePNG({w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 255)}, bytes));
  return "\"" + core::Base64Encode(bytes) + "\"";
}

}  // namespace

TEST(KorvelReading, TreesMenusPicturesAndOCRThroughTheWholeRoad) {
  test::TempDir appData, record, programs;
  std::wstring pohoda = programs / L"Pohoda.exe", menusExe = programs / L"menus.exe";
  ASSERT_TRUE(::CopyFileW(test::StandinPath(L"window_standin.exe").c_str(), pohoda.c_str(), FALSE));
  ASSERT_TRUE(::CopyFileW(test::StandinPath(L"menus.exe").c_str(), menusExe.c_str(), FALSE));
  test::WindowStandin program({L"acc"}, pohoda);
  test::WindowStandin stranger({L"acc"});  // the same windows, but another program
  test::KorvelService service;
  test::Started app(test::StandinPath(L"korvel.exe"),
                    {L"--server", core::Widen(service.URL()), L"--exe", pohoda, L"--autostart=false"},
                    {{L"LOCALAPPDATA", appData.path()}, {L"KORVEL_WEBVIEW_RECORD", record / L"view.txt"}});
  auto conn = service.WaitConnection(30s);
  ASSERT_NE(conn, nullptr) << test::LogOf(appData);
  ASSERT_TRUE(conn->proofVerified) << conn->proofProblem;

  std::string acc = std::to_string(program.Window("acc")), other = std::to_string(stranger.Window("acc"));
  std::string menus = core::json::Marshal(core::Narrow(menusExe));
  struct Case {
    std::string call;
    std::string want;  // the start of the reply
  };
  const Case cases[] = {
      {call("AccTree", "[" + acc + R"(,{"Depth":1,"Limit":2}])"),
       R"({"r":[[{"Path":null,"Role":10,"Name":"Klient","Value":"","State":0,"Rect":{"L":)"},
      {call("AccTree", "[" + other + R"(,{"Limit":2}])"), R"({"r":[null,"policy: AccTree: )"},
      {call("FileMenus", "[" + menus + "]"), R"({"r":[[{"ID":101,"Path":["\u0026Soubor",)"},
      {call("FileMenuCaptions", "[" + menus + "]"), R"({"r":[{"16":"Otevřít",)"},
      {call("ProgramWords", "[[" + menus + "]]"), R"({"r":[{"Words":["dokladů",)"},
      {call("WindowMenus", "[" + std::to_string(program.Window("main")) + "]"), R"({"r":[null]})"},
      {call("TextImage", R"(["Faktura",16])"), R"({"r":["iVBORw0KGgo)"},
      {call("GlyphImageSets", R"([[{"Face":"Tahoma","Height":12}],{},{"R":255,"G":255,"B":255},"ab",1])"),
       R"({"r":[[{"Pad":1,"Images":{"97":"iVBORw0KGgo)"},
      // No OCR engine is registered in the test prefix outside the OCR tests.
      {call("OCR", "[" + png(2, 2) + R"(,"cs"])"), R"({"r":[null,"Windows.Media.Ocr.OcrEngine: HRESULT 0x80040154"]})"},
      {call("OCR", "[" + png(20000, 1) + R"(,"cs"])"),
       R"({"s":"error","m":"OCR argument 1: a picture of 20000×1 pixels is too large"})"},
  };
  std::int64_t seq = 0;
  for (const Case& c : cases) {
    ++seq;
    ASSERT_TRUE(conn->SendCall(seq, c.call));
    std::string reply;
    // A process's first font under Wine loads the prefix's font list: on a
    // loaded machine that alone can take many seconds.
    ASSERT_TRUE(conn->WaitReply(seq, reply, 90s)) << c.call << "\n" << test::LogOf(appData);
    EXPECT_EQ(reply.rfind(c.want, 0), 0u) << c.call.substr(0, 200) << "\n" << reply.substr(0, 400);
  }

  HWND hwnd = app.Window();
  ASSERT_NE(hwnd, nullptr);
  ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0u);
}
