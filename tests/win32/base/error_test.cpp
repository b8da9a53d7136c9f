#include "win32/base/error.h"

#include <gtest/gtest.h>

#include "win32/base/handle.h"

using namespace korvel;

TEST(WinError, NamesTheCallAndKnowsMissingFiles) {
  HANDLE h = ::CreateFileW(L"C:\\no-such-folder-korvel\\x.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_EQ(h, INVALID_HANDLE_VALUE);
  core::Error e = win32::LastError("CreateFileW");
  EXPECT_EQ(e.Message().rfind("CreateFileW: ", 0), 0u) << e.Message();
  EXPECT_GT(e.Message().size(), 14u);
  EXPECT_TRUE(core::Is(e, core::ErrNotExist));
  EXPECT_EQ(e.Code(), ERROR_PATH_NOT_FOUND);

  core::Error denied = win32::WinError("OpenProcess", ERROR_ACCESS_DENIED);
  EXPECT_FALSE(core::Is(denied, core::ErrNotExist));
  core::Error hr = win32::HResultError("CoCreateInstance", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(hr.Message().rfind("CoCreateInstance: 0x80070002 ", 0), 0u) << hr.Message();
  EXPECT_TRUE(core::Is(hr, core::ErrNotExist));
}

TEST(Handles, OwnersCloseAndMove) {
  win32::UniqueHandle ev(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(ev);
  HANDLE raw = ev.get();
  win32::UniqueHandle moved = std::move(ev);
  EXPECT_FALSE(ev);
  EXPECT_EQ(moved.get(), raw);
  moved.reset();
  DWORD flags;
  EXPECT_FALSE(::GetHandleInformation(raw, &flags));  // closed

  win32::RegKey key;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.put()), ERROR_SUCCESS);
  EXPECT_TRUE(key);

  win32::Bstr b(L"Účet");
  EXPECT_EQ(b.size(), 4u);
  int calls = 0;
  {
    win32::ScopeExit restore([&] { ++calls; });
  }
  EXPECT_EQ(calls, 1);
}
