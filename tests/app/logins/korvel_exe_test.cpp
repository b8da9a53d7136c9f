// The real korvel.exe: a POHODA login kept through the page bridge and the
// stand-in credential prompt, reported to the stand-in service without its
// password, and forgotten.
#include <gtest/gtest.h>

#include <regex>

#include "app/entry/started_program.h"
#include "core/utf.h"
#include "support/credui_script.h"
#include "support/korvel_service.h"
#include "support/view_standin.h"

using namespace korvel;
using namespace std::chrono_literals;

namespace {

std::vector<std::wstring> LoginFiles(const std::wstring& folder) {
  std::vector<std::wstring> out;
  WIN32_FIND_DATAW d;
  HANDLE h = ::FindFirstFileW((folder + L"\\pohoda*-login.dat*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return out;
  do out.push_back(d.cFileName);
  while (::FindNextFileW(h, &d));
  ::FindClose(h);
  return out;
}

}  // namespace

TEST(KorvelLogins, KeptReportedAndForgottenThroughThePage) {
  const std::string secret = "korvel-e2e-Heslo-9";
  test::TempDir appData, record, programs;
  std::wstring pohoda = programs / L"Pohoda.exe";
  ASSERT_TRUE(::CopyFileW(test::StandinPath(L"program_standin.exe").c_str(), pohoda.c_str(), FALSE));
  test::CredUIScript prompt;
  test::KorvelService service;
  test::Started app(test::StandinPath(L"korvel.exe"),
                    {L"--server", core::Widen(service.URL()), L"--exe", pohoda, L"--autostart=false"},
                    {{L"LOCALAPPDATA", appData.path()}, {L"KORVEL_WEBVIEW_RECORD", record / L"view.txt"}});
  auto conn = service.WaitConnection(30s);
  ASSERT_NE(conn, nullptr) << test::LogOf(appData);
  protocol::Msg m;
  ASSERT_TRUE(conn->NextLogin("pohoda", m));
  EXPECT_EQ(m.Text, "") << "nothing kept at first";

  HWND hwnd = app.Window();
  ASSERT_NE(hwnd, nullptr);
  std::string key = test::WaitPageKey(record / L"view.txt");
  ASSERT_NE(key, "");
  HWND view = test::ViewWindow(hwnd);
  ASSERT_NE(view, nullptr);

  prompt.Add({"Účtovníčka\t" + secret});
  test::SendViewCommand(view, core::Widen("message\nlogin:" + key + "::en"));
  ASSERT_TRUE(conn->NextLogin("pohoda", m)) << test::LogOf(appData);
  EXPECT_EQ(m.Text, "Účtovníčka");
  std::wstring folder = appData / L"Trindle";
  auto files = LoginFiles(folder);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(core::Narrow(files[0]), std::regex("pohoda-[0-9a-f]{12}-login\\.dat")))
      << core::Narrow(files[0]);
  ASSERT_EQ(prompt.Asked().size(), 1u);
  EXPECT_EQ(prompt.Asked()[0].find("Korvel – program sign-in\tThe name and password you sign in to POHODA with."),
            0u);
  EXPECT_NE(prompt.Asked()[0].find("\tparent=1\t"), std::string::npos) << "the app window owns the prompt";

  test::SendViewCommand(view, core::Widen("message\nlogout:" + key + "::en"));
  ASSERT_TRUE(conn->NextLogin("pohoda", m));
  EXPECT_EQ(m.Text, "");
  EXPECT_TRUE(LoginFiles(folder).empty());

  ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Wait(), 0u);
  for (const auto& text : conn->received()) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  std::string log = test::LogOf(appData);
  EXPECT_EQ(log.find(secret), std::string::npos);
  EXPECT_FALSE(log.empty());
}
