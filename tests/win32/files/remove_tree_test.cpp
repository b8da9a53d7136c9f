// Removing a folder tree: what a link inside it leads to stays.
#include "win32/files/remove_tree.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/utf.h"
#include "support/files.h"
#include "unix_link.h"

using namespace korvel;

TEST(RemoveTree, ALinkInsideGoesAsItselfAndItsTargetStays) {
  test::TempDir tree, outside;
  test::WriteFileBytes(outside / L"keep.txt", "kept");
  std::wstring sub = tree / L"sub";
  ASSERT_TRUE(::CreateDirectoryW(sub.c_str(), nullptr));
  test::WriteFileBytes(sub + L"\\file.txt", "x");
  ::SetFileAttributesW((sub + L"\\file.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(test::UnixSymlink(outside.path(), tree / L"folder-link"));
  ASSERT_TRUE(test::UnixSymlink(outside / L"keep.txt", tree / L"file-link"));

  core::Error e = win32::RemoveTree(core::Narrow(tree.path()));
  EXPECT_EQ(test::ReadFileBytes(outside / L"keep.txt"), "kept") << "the link was followed";
  EXPECT_FALSE(test::FileExists(sub)) << "the tree's own entries go";
  if (e) {
    // A link that this system cannot remove as itself stays, untouched.
    std::vector<std::wstring> left;
    WIN32_FIND_DATAW d;
    HANDLE h = ::FindFirstFileW((tree / L"*").c_str(), &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    do {
      if (std::wstring(d.cFileName) != L"." && std::wstring(d.cFileName) != L"..") left.push_back(d.cFileName);
    } while (::FindNextFileW(h, &d));
    ::FindClose(h);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::wstring>{L"file-link", L"folder-link"})) << e.Message();
  } else {
    EXPECT_FALSE(test::FileExists(tree.path()));
  }
  EXPECT_FALSE(win32::RemoveTree(core::Narrow((tree / L"gone").c_str()))) << "a missing tree is no error";
}
