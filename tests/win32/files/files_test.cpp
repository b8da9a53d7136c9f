#include "win32/files/files.h"

#include <gtest/gtest.h>

#include "core/utf.h"
#include "support/files.h"
#include "win32/files/clean_path.h"
#include "win32/dispatch/dispatch.h"
#include "win32/files/glob.h"
#include "win32/files/work_dir.h"

using namespace korvel;
using namespace korvel::win32;
using core::json::Value;

namespace {

std::string U(const std::wstring& w) { return core::Narrow(w); }

void writeSized(const std::wstring& path, std::size_t size) { test::WriteFileBytes(path, std::string(size, 'k')); }

std::string reply(const std::string& name, std::vector<Value> args) {
  return core::json::Marshal(Dispatch(name, args, nullptr));
}

}  // namespace

TEST(ReadFile, ReadsUpTo47MiBAndNoMore) {
  test::TempDir d;
  writeSized(d / L"exact.bin", 49283072);
  writeSized(d / L"over.bin", 49283073);
  test::WriteFileBytes(d / L"empty.txt", "");
  auto [exact, e1] = ReadFile(U(d / L"exact.bin"));
  ASSERT_FALSE(e1) << e1.Message();
  EXPECT_EQ(exact->size(), 49283072u);
  auto [over, e2] = ReadFile(U(d / L"over.bin"));
  EXPECT_EQ(over, std::nullopt);
  EXPECT_EQ(e2.Message(), "over.bin is larger than 47 MB");

  // On the wire: an empty file is an empty text, a missing one null and a
  // marked error that reads back as does-not-exist.
  EXPECT_EQ(reply("ReadFile", {U(d / L"empty.txt")}), R"({"r":["",""]})");
  Reply missing = Dispatch("ReadFile", {U(d / L"missing.txt")}, nullptr);
  ASSERT_EQ(missing.Results.size(), 2u);
  EXPECT_EQ(missing.Results[0].text, "null");
  Value v;
  ASSERT_FALSE(core::json::Parse(missing.Results[1].text, v));
  core::Error back;
  ASSERT_FALSE(DecodeErrorArgument(v, back));
  EXPECT_TRUE(core::Is(back, core::ErrNotExist)) << back.Message();
  EXPECT_EQ(back.Message().rfind("open " + U(d / L"missing.txt") + ": ", 0), 0u) << back.Message();
}

TEST(WriteFile, CreatesAndTruncatesButMakesNoFolders) {
  test::TempDir d;
  ASSERT_FALSE(WriteFile(U(d / L"a.txt"), {'l', 'o', 'n', 'g', 'e', 'r'}));
  ASSERT_FALSE(WriteFile(U(d / L"a.txt"), {'x'}));
  EXPECT_EQ(test::ReadFileBytes(d / L"a.txt"), "x");
  EXPECT_FALSE(::GetFileAttributesW((d / L"a.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
  core::Error e = WriteFile(U(d / L"no\\such\\b.txt"), {'x'});
  EXPECT_TRUE(core::Is(e, core::ErrNotExist)) << e.Message();
}

TEST(Remove, RemovesFilesReadOnlyFilesAndEmptyFolders) {
  test::TempDir d;
  test::WriteFileBytes(d / L"ro.txt", "x");
  ::SetFileAttributesW((d / L"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  ::CreateDirectoryW((d / L"empty").c_str(), nullptr);
  ::CreateDirectoryW((d / L"full").c_str(), nullptr);
  test::WriteFileBytes(d / L"full\\f.txt", "x");
  EXPECT_FALSE(Remove(U(d / L"ro.txt")));
  EXPECT_FALSE(test::FileExists(d / L"ro.txt"));
  EXPECT_FALSE(Remove(U(d / L"empty")));
  core::Error full = Remove(U(d / L"full"));
  EXPECT_TRUE(full);
  EXPECT_EQ(full.Message().rfind("remove " + U(d / L"full") + ": ", 0), 0u) << full.Message();
  EXPECT_TRUE(core::Is(Remove(U(d / L"gone.txt")), core::ErrNotExist));
}

TEST(MkdirAll, MakesEveryMissingFolder) {
  test::TempDir d;
  EXPECT_FALSE(MkdirAll(U(d / L"a\\b\\c")));
  EXPECT_TRUE(::GetFileAttributesW((d / L"a\\b\\c").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(MkdirAll(U(d / L"a\\b")));
  test::WriteFileBytes(d / L"file", "x");
  core::Error e = MkdirAll(U(d / L"file\\sub"));
  EXPECT_TRUE(e);
  EXPECT_TRUE(MkdirAll(U(d / L"file")));
}

TEST(Glob, MatchesElementByElementInNameOrder) {
  test::TempDir d;
  for (const wchar_t* f : {L"b.txt", L"a.txt", L"B.TXT2", L"c.csv", L"ab.txt", L"x1\\in.txt", L"x2\\in.txt",
                           L"x2\\out.pdf", L"y\\in.txt", L"[x].txt"}) {
    std::wstring p = d / f;
    auto slash = p.find_last_of(L'\\');
    ::CreateDirectoryW(p.substr(0, slash).c_str(), nullptr);
    test::WriteFileBytes(p, "x");
  }
  std::string root = U(d.path());
  struct Case {
    std::string pattern;
    std::optional<std::vector<std::string>> want;
    std::string err;
  } cases[] = {
      {"\\*.txt", std::vector<std::string>{"\\[x].txt", "\\a.txt", "\\ab.txt", "\\b.txt"}, ""},
      {"\\?.txt", std::vector<std::string>{"\\a.txt", "\\b.txt"}, ""},
      {"\\[ab].txt", std::vector<std::string>{"\\a.txt", "\\b.txt"}, ""},
      {"\\[^a].txt", std::vector<std::string>{"\\b.txt"}, ""},
      {"\\[a-b]*", std::vector<std::string>{"\\a.txt", "\\ab.txt", "\\b.txt"}, ""},
      {"\\x*\\*.txt", std::vector<std::string>{"\\x1\\in.txt", "\\x2\\in.txt"}, ""},
      {"/x?/in.txt", std::vector<std::string>{"\\x1\\in.txt", "\\x2\\in.txt"}, ""},
      {"\\*\\out.pdf", std::vector<std::string>{"\\x2\\out.pdf"}, ""},
      {"\\c.csv", std::vector<std::string>{"\\c.csv"}, ""},  // no wildcard: itself when it exists
      {"\\none.csv", std::nullopt, ""},
      {"\\*.none", std::nullopt, ""},
      {"\\[", std::nullopt, "syntax error in pattern"},
      {"\\[]a", std::nullopt, "syntax error in pattern"},
      {"\\*.[a-", std::nullopt, "syntax error in pattern"},
      {"\\[\\x].txt", std::nullopt, "syntax error in pattern"},  // "\" is no escape but a separator
  };
  for (const auto& c : cases) {
    auto [got, err] = Glob(root + c.pattern);
    std::optional<std::vector<std::string>> want;
    if (c.want) {
      want.emplace();
      for (const auto& w : *c.want) want->push_back(root + w);
    }
    EXPECT_EQ(got, want) << c.pattern;
    EXPECT_EQ(err.Message(), c.err) << c.pattern;
  }
  // On the wire, no match is null.
  EXPECT_EQ(reply("Glob", {root + "\\*.none"}), R"({"r":[null,""]})");
}

TEST(Glob, PatternRules) {
  struct Case {
    std::string pattern, name;
    bool want;
    bool bad;
  } cases[] = {
      {"*", "abc", true, false},        {"a*c", "abc", true, false},     {"a*c", "abd", false, false},
      {"*c", "a\\c", false, false},     {"a?c", "abc", true, false},     {"a?c", "a\\c", false, false},
      {"?", "č", true, false},          {"[č-ž]", "ř", true, false},     {"[^a-c]x", "dx", true, false},
      {"[^a-c]x", "bx", false, false},  {"a[", "a", false, true},        {"a[", "b", false, true},
      {"[]", "x", false, true},         {"[-]", "-", false, true},       {"[x-]", "x", false, true},
      {"a\\b", "a\\b", true, false},    {"*.TXT", "a.txt", false, false}, {"x*yz", "xayzbyz", true, false},
      {"", "", true, false},            {"", "a", false, false},
  };
  for (const auto& c : cases) {
    bool matched = true;
    core::Error err = MatchPattern(c.pattern, c.name, matched);
    EXPECT_EQ(matched, c.want) << c.pattern << " " << c.name;
    EXPECT_EQ(static_cast<bool>(err), c.bad) << c.pattern << " " << c.name;
  }
}

TEST(ReadDir, ListsInByteOrderAndDescribesFolders) {
  test::TempDir d;
  test::WriteFileBytes(d / L"b.txt", "12345");
  test::WriteFileBytes(d / L"B.csv", "1");
  ::CreateDirectoryW((d / L"a").c_str(), nullptr);
  auto [list, err] = ReadDir(U(d.path()));
  ASSERT_FALSE(err);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].Name, "B.csv");
  EXPECT_EQ((*list)[1].Name, "a");
  EXPECT_TRUE((*list)[1].Dir);
  EXPECT_EQ((*list)[1].Size, 0);
  EXPECT_EQ((*list)[2].Name, "b.txt");
  EXPECT_EQ((*list)[2].Size, 5);

  auto [none, e2] = ReadDir(U(d / L"a"));
  EXPECT_EQ(none, std::nullopt);
  EXPECT_FALSE(e2);
  auto [missing, e3] = ReadDir(U(d / L"missing"));
  EXPECT_EQ(missing, std::nullopt);
  EXPECT_TRUE(core::Is(e3, core::ErrNotExist)) << e3.Message();
}

TEST(ReadDir, AListingCutShortGivesWhatItReadWithTheError) {
  const core::Error broken = core::Error::New("readdir X: The network connection was lost.");
  int calls = 0;
  auto [entries, err] = collectEntries([&](DirEntry& e, core::Error& out) {
    const char* names[] = {"zeta.txt", ".", "alfa.txt", ".."};
    if (calls == 4) {
      out = broken;
      return false;
    }
    e.name = names[calls++];
    return true;
  });
  EXPECT_EQ(err, broken);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "alfa.txt");
  EXPECT_EQ(entries[1].name, "zeta.txt");
}

TEST(MTime, RFC3339InLocalTimeWithTrimmedFraction) {
  // 2026-01-02T03:04:05.1234567Z as FILETIME ticks.
  SYSTEMTIME st{2026, 1, 5, 2, 3, 4, 5, 0};
  FILETIME ft;
  ASSERT_TRUE(::SystemTimeToFileTime(&st, &ft));
  std::uint64_t whole = (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  struct Case {
    std::uint64_t ticks;
    int offset;
    std::string want;
  } cases[] = {
      {whole, 0, "2026-01-02T03:04:05Z"},
      {whole + 1234567, 0, "2026-01-02T03:04:05.1234567Z"},
      {whole + 5000000, 60, "2026-01-02T04:04:05.5+01:00"},
      {whole + 1200, 120, "2026-01-02T05:04:05.00012+02:00"},
      {whole, -330, "2026-01-01T21:34:05-05:30"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339(c.ticks, c.offset), c.want);
  EXPECT_EQ(ModTime{}.Text(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(core::json::Marshal(FileInfo{}), R"({"Name":"","Size":0,"Dir":false,"MTime":"0001-01-01T00:00:00Z"})");

  // A real file's time, in this machine's zone.
  test::TempDir d;
  test::WriteFileBytes(d / L"t.txt", "abc");
  {
    HANDLE h = ::CreateFileW((d / L"t.txt").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    FILETIME at{static_cast<DWORD>(whole + 1234567), static_cast<DWORD>((whole + 1234567) >> 32)};
    ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &at));
    ::CloseHandle(h);
  }
  TIME_ZONE_INFORMATION tz;
  ::GetTimeZoneInformation(&tz);
  auto [fi, err] = Stat(U(d / L"t.txt"));
  ASSERT_FALSE(err);
  EXPECT_EQ(fi.Name, "t.txt");
  EXPECT_EQ(fi.Size, 3);
  if (tz.Bias == 0 && tz.DaylightBias == 0) {
    EXPECT_EQ(fi.MTime.Text(), "2026-01-02T03:04:05.1234567Z");
  }
  EXPECT_NE(fi.MTime.Text().find(".1234567"), std::string::npos) << fi.MTime.Text();
}

TEST(Stat, DescribesFoldersAndFollowsNothingMissing) {
  test::TempDir d;
  auto [fi, err] = Stat(U(d.path()));
  ASSERT_FALSE(err);
  EXPECT_TRUE(fi.Dir);
  EXPECT_EQ(fi.Size, 0);
  auto [none, missing] = Stat(U(d / L"missing"));
  EXPECT_EQ(none, FileInfo{});
  EXPECT_TRUE(core::Is(missing, core::ErrNotExist));
}

TEST(FileTail, ReadsTheLastBytes) {
  test::TempDir d;
  test::WriteFileBytes(d / L"log.txt", "0123456789");
  struct Case {
    std::int32_t count;
    std::string want;
  } cases[] = {{3, "789"}, {10, "0123456789"}, {100, "0123456789"}, {0, ""}};
  for (const auto& c : cases) {
    auto [data, err] = FileTail(U(d / L"log.txt"), c.count);
    ASSERT_FALSE(err) << c.count;
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), c.want) << c.count;
  }
  auto [none, err] = FileTail(U(d / L"missing.txt"), 5);
  EXPECT_TRUE(core::Is(err, core::ErrNotExist));
}

TEST(Environment, GetenvAndWorkFolder) {
  ::SetEnvironmentVariableW(L"KORVEL_TEST_VALUE", L"ÚČTO");
  EXPECT_EQ(Getenv("KORVEL_TEST_VALUE"), "ÚČTO");
  EXPECT_EQ(Getenv("KORVEL_TEST_UNSET"), "");
  EXPECT_EQ(_wcsicmp(core::Widen(WorkFolder()).c_str(), test::ExeDir().c_str()), 0) << WorkFolder();
}

TEST(Paths, CleanAndLastElement) {
  struct Case {
    std::string path, clean, base;
  } cases[] = {
      {"C:\\a\\b\\..\\c.pdf", "C:\\a\\c.pdf", "c.pdf"},
      {"C:/a//b/./c/", "C:\\a\\b\\c", "c"},
      {"C:\\..\\a", "C:\\a", "a"},
      {"C:\\", "C:\\", "\\"},
      {"C:", "C:.", "\\"},
      {"a\\..\\..\\b", "..\\b", "b"},
      {"", ".", "."},
      {"\\\\server\\share\\x\\..\\y.txt", "\\\\server\\share\\y.txt", "y.txt"},
      {"\\\\server\\share", "\\\\server\\share", "\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanPath(c.path), c.clean) << c.path;
    EXPECT_EQ(PathBase(c.path), c.base) << c.path;
  }
  test::TempDir d;
  auto [fi, err] = Stat(core::Narrow(d.path()) + "\\");
  ASSERT_FALSE(err);
  EXPECT_EQ(core::Widen(fi.Name), d.path().substr(d.path().find_last_of(L'\\') + 1));
}
