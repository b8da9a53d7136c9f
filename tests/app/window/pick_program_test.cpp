// The program picker: Windows' file dialog, answered by the test as a user
// would (a file name typed, OK pressed).
#include <gtest/gtest.h>

#include <windows.h>

#include <future>

#include "app/window/app_window.h"
#include "core/utf.h"
#include "support/dialogs.h"
#include "support/files.h"

using namespace korvel;

namespace {

const wchar_t kTitle[] =
    L"Where is the program? Choose Pohoda.exe, Pamica.exe, Omega.exe, Olymp.exe, ONIX.exe or mrpks.exe";

HWND FindDialog() {
  HWND found = nullptr;
  test::WaitFor([&] {
    found = ::FindWindowW(L"#32770", kTitle);
    return found != nullptr && ::IsWindowVisible(found);
  });
  return found;
}

// Types path into the dialog's file name field and presses Open.
void Choose(HWND dialog, const std::wstring& path) {
  HWND name = ::GetDlgItem(dialog, 0x47C);  // the file name combo box
  if (!name) name = ::GetDlgItem(dialog, 0x480);  // or its edit
  ASSERT_NE(name, nullptr);
  ::SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

app::ProgramChecks Checks() {
  app::ProgramChecks c;
  c.uncPath = [](const std::string& p) { return p; };
  c.isProgram = [](const std::string& p) {
    std::string name = p.substr(p.find_last_of("\\/") + 1);
    return _stricmp(name.c_str(), "Pohoda.exe") == 0;
  };
  return c;
}

}  // namespace

TEST(PickProgram, AnAcceptedProgramIsReturned) {
  test::TempDir dir;
  test::WriteFileBytes(dir / L"Pohoda.exe", "MZ");
  auto picked = std::async(std::launch::async, [] { return app::PickProgram(Checks()); });
  HWND dialog = FindDialog();
  ASSERT_NE(dialog, nullptr);
  Choose(dialog, dir / L"Pohoda.exe");
  ASSERT_EQ(picked.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(picked.get(), core::Narrow(dir / L"Pohoda.exe"));
}

TEST(PickProgram, AnotherFileShowsTheChooseMessageAndGivesNothing) {
  test::TempDir dir;
  test::WriteFileBytes(dir / L"notes.exe", "MZ");
  auto picked = std::async(std::launch::async, [] { return app::PickProgram(Checks()); });
  HWND dialog = FindDialog();
  ASSERT_NE(dialog, nullptr);
  Choose(dialog, dir / L"notes.exe");
  auto text = test::TakeMessageBox(L"Korvel", ::GetCurrentProcessId());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "Choose Pohoda.exe, Pamica.exe, Omega.exe, Olymp.exe, ONIX.exe or mrpks.exe.");
  ASSERT_EQ(picked.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(picked.get(), "");
}

TEST(PickProgram, CancelledGivesNothing) {
  auto picked = std::async(std::launch::async, [] { return app::PickProgram(Checks()); });
  HWND dialog = FindDialog();
  ASSERT_NE(dialog, nullptr);
  ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  ASSERT_EQ(picked.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(picked.get(), "");
}
