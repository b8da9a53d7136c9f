// Window operations through the whole road of a call: the stand-in service
// sends calls over the WebSocket, the session hands them to the executor,
// the dispatcher asks the guard of the chosen program (the window stand-in)
// and runs them on the stand-in's windows.
#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include "app/session/client.h"
#include "app/device/device_key.h"
#include "core/json.h"
#include "core/utf.h"
#include "support/files.h"
#include "support/korvel_service.h"
#include "support/window_standin.h"
#include "win32/capture/picture.h"
#include "win32/window/window_info.h"
#include "winclient/executor.h"

using namespace korvel;
using namespace std::chrono_literals;

namespace {

std::string call(const std::string& name, const std::string& args) {
  return R"({"n":")" + name + R"(","a":)" + args + "}";
}

}  // namespace

TEST(WindowRoad, CallsOnTheChosenProgramsWindowsAnswerThroughTheSession) {
  test::WindowStandin standin({L"edits", L"nest", L"topmost"});
  test::TempDir dir;
  // The same program copied elsewhere is another program to the guard.
  std::wstring copy = dir / L"other.exe";
  ASSERT_TRUE(::CopyFileW(test::StandinPath(L"window_standin.exe").c_str(), copy.c_str(), TRUE));
  test::WindowStandin stranger({L"edits"}, copy);
  test::WindowStandin acc({L"acc"});
  test::KorvelService service;

  app::Client client;
  std::shared_ptr<app::Signer> signer;
  ASSERT_FALSE(app::softwareSigner(core::Narrow(dir / L"device.key"), signer));
  client.URL = service.URL();
  client.Version = "abc1234";
  client.Lang = "en";
  client.Signer = signer;
  client.Guard = std::make_shared<app::Guard>(core::Narrow(dir.path()) + "\\work");
  client.Guard->Approve(core::Narrow(test::StandinPath(L"window_standin.exe")));
  client.Exec = std::make_shared<winclient::Executor>();
  std::jthread runner([&](std::stop_token stop) { client.Run(stop); });

  auto conn = service.WaitConnection();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->WaitHandshake());
  ASSERT_TRUE(conn->proofVerified) << conn->proofProblem;

  std::string edit = std::to_string(standin.Window("edit"));
  std::string other = std::to_string(stranger.Window("edit"));
  win32::Rect n9 = win32::WindowRect(standin.Window("n9"));
  std::string point = "[" + std::to_string((n9.L + n9.R) / 2) + "," + std::to_string((n9.T + n9.B) / 2) + "]";
  std::string menus = core::json::Marshal(core::Narrow(test::StandinPath(L"menus.exe")));
  auto png = [](int w, int h) {
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(win32::EncodePNG({w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 255)}, bytes));
    return "\"" + core::Base64Encode(bytes) + "\"";
  };
  struct Case {
    std::string call;
    std::string want;  // a part of the reply
  } cases[] = {
      {call("Info", "[" + edit + "]"), R"("Class":"Edit")"},
      {call("ControlText", "[" + edit + "]"), R"({"r":["Příliš žluťoučký kůň"]})"},
      {call("ControlText", "[" + std::to_string(standin.Window("password")) + "]"), R"({"r":[""]})"},
      {call("ChildInfos", "[" + std::to_string(standin.Window("n7")) + "]"), R"("Class":"KorvelStandinMain")"},
      {call("PointChain", point), R"("H":)" + std::to_string(standin.Window("n2")) + ","},
      {call("CaptureOrScreen", "[" + std::to_string(standin.Window("main")) + "]"), R"({"r":["iVBORw0KGgo)"},
      {call("Info", "[" + other + "]"), R"({"s":"refused","m":"policy: Info: the window is not the chosen program's"})"},
      {call("ControlText", "[" + other + "]"), R"("s":"refused")"},
      {call("AccTree", "[" + std::to_string(acc.Window("acc")) + R"(,{"Depth":1,"Limit":2}])"),
       R"({"r":[[{"Path":null,"Role":10,"Name":"Klient","Value":"","State":0,"Rect":{"L":)"},
      {call("AccTree", "[" + other + R"(,{"Limit":2}])"), R"({"r":[null,"policy: AccTree: )"},
      {call("TextImage", R"(["Faktura",16])"), R"({"r":["iVBORw0KGgo)"},
      {call("GlyphImageSets", R"([[{"Face":"Tahoma","Height":12}],{},{"R":255,"G":255,"B":255},"ab",1])"),
       R"({"r":[[{"Pad":1,"Images":{"97":"iVBORw0KGgo)"},
      {call("FileMenus", "[" + menus + "]"), R"({"r":[[{"ID":101,"Path":["\u0026Soubor",)"},
      {call("FileMenuCaptions", "[" + menus + "]"), R"({"r":[{"16":"Otevřít",)"},
      // Wine keeps a menu inside the process that made it.
      {call("WindowMenus", "[" + std::to_string(acc.Window("main")) + "]"), R"({"r":[null]})"},
      {call("ProgramWords", "[[" + menus + "]]"), R"({"r":[{"Words":["dokladů",)"},
      {call("OCR", "[" + png(2, 2) + R"(,"cs"])"), R"({"r":[null,"Windows.Media.Ocr.OcrEngine: HRESULT 0x80040154"]})"},
      {call("OCR", "[" + png(20000, 1) + R"(,"cs"])"),
       R"({"s":"error","m":"OCR argument 1: a picture of 20000×1 pixels is too large"})"},
  };
  std::int64_t seq = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(conn->SendCall(++seq, c.call));
    std::string reply;
    ASSERT_TRUE(conn->WaitReply(seq, reply)) << c.call;
    EXPECT_NE(reply.find(c.want), std::string::npos) << c.call << "\n" << reply.substr(0, 400);
  }
  runner.request_stop();
}
