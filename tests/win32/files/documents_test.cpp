#include "win32/files/documents.h"

#include <gtest/gtest.h>

#include "core/utf.h"
#include "support/files.h"
#include "unix_link.h"
#include "win32/dispatch/dispatch.h"
#include "win32/base/handle.h"

using namespace korvel;
using namespace korvel::win32;
using core::json::Value;

namespace {

std::string U(const std::wstring& w) { return core::Narrow(w); }

void writeSized(const std::wstring& path, std::size_t size) { test::WriteFileBytes(path, std::string(size, 'd')); }

FILETIME writeTime(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA a{};
  ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a);
  return a.ftLastWriteTime;
}

void setWriteTime(const std::wstring& path, std::uint64_t ticks) {
  UniqueHandle h(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr));
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  ::SetFileTime(h.get(), nullptr, nullptr, &ft);
}

std::uint64_t ticksOf(const FILETIME& ft) { return (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

// Runs the hook during the next document read or copy, once.
struct DuringRead {
  explicit DuringRead(std::function<void(const std::string&)> f) {
    documentBlockHook = [f, done = false](const std::string& p) mutable {
      if (done) return;
      done = true;
      f(p);
    };
  }
  ~DuringRead() { documentBlockHook = nullptr; }
};

std::size_t filesIn(const std::wstring& dir) {
  std::size_t n = 0;
  WIN32_FIND_DATAW fd;
  FindHandle f(::FindFirstFileW((dir + L"\\*").c_str(), &fd));
  if (!f) return 0;
  do n += !(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  while (::FindNextFileW(f.get(), &fd));
  return n;
}

}  // namespace

TEST(DocumentFile, TellsDocumentsByTheirExtension) {
  struct Case {
    std::string path;
    bool want;
  } cases[] = {
      {"C:\\a\\faktura.pdf", true}, {"C:\\a\\FAKTURA.PDF", true}, {"C:\\a\\x.IsDocX", true},
      {"C:\\a\\.pdf", true},        {"C:\\a\\x.pdf.", false},    {"C:\\a.pdf\\x", false},
      {"C:/a.pdf/x", false},        {"x.exe", false},            {"noext", false},
      {"C:\\a\\x.jpeg", true},      {"C:\\a\\x.heic", true},     {"C:\\a\\x.zip", true},
      {"C:\\a\\x.7z", false},       {"C:\\a\\x.pdfx", false},    {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DocumentFile(c.path), c.want) << c.path;
}

TEST(FolderListing, FilesAreAnEmptyListAndFoldersNull) {
  test::TempDir d;
  ::CreateDirectoryW((d / L"sub").c_str(), nullptr);
  EXPECT_EQ(core::json::Marshal(Dispatch("FolderFiles", {U(d.path())}, nullptr)), R"({"r":[[],""]})");
  EXPECT_EQ(core::json::Marshal(Dispatch("FolderDirs", {U(d / L"sub")}, nullptr)), R"({"r":[null,""]})");

  test::WriteFileBytes(d / L"b.pdf", "12");
  test::WriteFileBytes(d / L"A.txt", "1");
  auto [files, err] = FolderFiles(U(d.path()) + "\\.\\sub\\..");
  ASSERT_FALSE(err);
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].Name, "A.txt");
  EXPECT_EQ((*files)[1].Name, "b.pdf");
  EXPECT_EQ((*files)[1].Size, 2);
  auto [none, missing] = FolderFiles(U(d / L"missing"));
  EXPECT_EQ(none, std::nullopt);
  EXPECT_TRUE(core::Is(missing, core::ErrNotExist));
}

TEST(FolderListing, AtMost20000FilesAnd500Folders) {
  test::TempDir d;
  ::CreateDirectoryW((d / L"files").c_str(), nullptr);
  ::CreateDirectoryW((d / L"dirs").c_str(), nullptr);
  // Wine makes and removes files one folder search at a time; the shell fills
  // and empties the folder in a moment.
  std::string files = test::UnixPath(d / L"files"), done = test::UnixPath(d.path()) + "/made";
  ASSERT_TRUE(test::UnixShell("cd '" + files + "' && seq 0 19999 | sed 's/$/.txt/; s/^/f/' | xargs touch && touch '" +
                                  done + "'",
                              done));
  ::CreateDirectoryW((d / L"files\\a folder").c_str(), nullptr);
  auto [all, e1] = FolderFiles(U(d / L"files"));
  ASSERT_FALSE(e1) << e1.Message();
  EXPECT_EQ(all->size(), 20000u);
  test::WriteFileBytes(d / L"files\\one more.txt", "");
  auto [over, e2] = FolderFiles(U(d / L"files"));
  EXPECT_EQ(over, std::nullopt);
  EXPECT_EQ(e2.Message(), U(d / L"files") + " holds more than 20000 files");

  for (int i = 0; i < 600; ++i) ::CreateDirectoryW((d / (L"dirs\\d" + std::to_wstring(1000 + i))).c_str(), nullptr);
  test::WriteFileBytes(d / L"dirs\\a.txt", "");
  auto [names, e3] = FolderDirs(U(d / L"dirs"));
  ASSERT_FALSE(e3);
  ASSERT_EQ(names->size(), 500u);
  EXPECT_EQ(names->front(), "d1000");
  EXPECT_EQ(names->back(), "d1499");
  std::string gone = test::UnixPath(d.path()) + "/emptied";
  ASSERT_TRUE(test::UnixShell("rm -rf '" + files + "' && touch '" + gone + "'", gone));
}

TEST(ReadDocument, ReadsUpTo20MiB) {
  test::TempDir d;
  writeSized(d / L"exact.pdf", 20971520);
  writeSized(d / L"over.pdf", 20971521);
  writeSized(d / L"half.pdf", 20971520 + 524288);
  auto [exact, e1] = ReadDocument(U(d / L"exact.pdf"));
  ASSERT_FALSE(e1) << e1.Message();
  EXPECT_EQ(exact->size(), 20971520u);
  struct Case {
    std::wstring name;
    std::string want;
  } cases[] = {
      {L"over.pdf", "over.pdf has 20 MB, more than 20 MB"},
      {L"half.pdf", "half.pdf has 20 MB, more than 20 MB"},
      {L"x.exe", "x.exe is not a document file"},
  };
  for (const auto& c : cases) {
    auto [none, err] = ReadDocument(U(d / c.name));
    EXPECT_EQ(none, std::nullopt);
    EXPECT_EQ(err.Message(), c.want);
  }
  ::CreateDirectoryW((d / L"folder.pdf").c_str(), nullptr);
  auto [dir, e2] = ReadDocument(U(d / L"folder.pdf"));
  EXPECT_EQ(e2.Message(), "folder.pdf is not a file");
}

TEST(ReadDocument, ADocumentChangedWhileReadIsRefused) {
  test::TempDir d;
  std::wstring doc = d / L"invoice.xml";
  writeSized(doc, 300000);
  std::uint64_t before = ticksOf(writeTime(doc));
  DuringRead during([&](const std::string&) { setWriteTime(doc, before + 10'000'000); });
  auto [data, err] = ReadDocument(U(doc));
  EXPECT_EQ(data, std::nullopt);
  EXPECT_EQ(err.Message(), "invoice.xml changed while it was read: read it again when it is finished");
}

TEST(CopyDocument, CopiesUnderTheDocumentsNameWithItsTime) {
  test::TempDir src, dst;
  std::wstring doc = src / L"Faktúra 2026.pdf";
  writeSized(doc, 150000);
  setWriteTime(doc, ticksOf(writeTime(doc)) - 36'000'000'000ull);
  FILETIME written = writeTime(doc);
  std::wstring temporary;
  DWORD temporaryAttributes = 0;
  DuringRead during([&](const std::string&) {
    WIN32_FIND_DATAW fd;
    FindHandle f(::FindFirstFileW((dst.path() + L"\\*.tmp").c_str(), &fd));
    if (!f) return;
    temporary = fd.cFileName;
    temporaryAttributes = fd.dwFileAttributes;
  });
  auto [fi, err] = CopyDocument(U(doc), U(dst.path()) + "\\");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(fi.Name, "Faktúra 2026.pdf");
  EXPECT_EQ(fi.Size, 150000);
  EXPECT_FALSE(fi.Dir);
  EXPECT_EQ(fi.MTime.ticks, ticksOf(written));
  std::wstring copy = dst / L"Faktúra 2026.pdf";
  EXPECT_EQ(test::ReadFileBytes(copy), test::ReadFileBytes(doc));
  EXPECT_EQ(ticksOf(writeTime(copy)), ticksOf(written));
  EXPECT_FALSE(::GetFileAttributesW(copy.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(filesIn(dst.path()), 1u);
  // While it was written, the copy had a random hidden name of its own.
  ASSERT_EQ(temporary.size(), 20u) << U(temporary);
  EXPECT_EQ(temporary.substr(0, 8), L"~korvel-");
  EXPECT_EQ(temporary.find_first_not_of(L"0123456789abcdef", 8), 16u) << U(temporary);
  EXPECT_EQ(temporary.substr(16), L".tmp");
  EXPECT_TRUE(temporaryAttributes & FILE_ATTRIBUTE_HIDDEN);

  test::WriteFileBytes(copy, "mine");
  auto [again, there] = CopyDocument(U(doc), U(dst.path()));
  EXPECT_EQ(again, FileInfo{});
  EXPECT_EQ(there.Message(), "Faktúra 2026.pdf is there already");
  EXPECT_EQ(test::ReadFileBytes(copy), "mine");
  EXPECT_EQ(filesIn(dst.path()), 1u);

  struct Case {
    std::string doc, folder, want;
  } cases[] = {
      {U(src / L"a.exe"), U(dst.path()), "a.exe is not a document file"},
      {U(doc), U(dst / L"missing"), "the folder " + U(dst / L"missing") + " is not there"},
      {U(doc), U(doc), "the folder " + U(doc) + " is not there"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::get<1>(CopyDocument(c.doc, c.folder)).Message(), c.want);
}

TEST(CopyDocument, ADocumentThatChangesDuringTheCopyLeavesNoFile) {
  struct Case {
    const char* what;
    std::function<void(const std::wstring&)> change;
    std::string want;
  } cases[] = {
      {"grows",
       [](const std::wstring& p) {
         UniqueHandle h(::CreateFileW(p.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
         DWORD n = 0;
         ::WriteFile(h.get(), "more", 4, &n, nullptr);
       },
       "scan.pdf changed while it was copied (200004 bytes, before 200000): try again"},
      {"is rewritten with the same size",
       [](const std::wstring& p) {
         UniqueHandle h(::CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
         ::SetFilePointer(h.get(), 150000, nullptr, FILE_BEGIN);
         DWORD n = 0;
         ::WriteFile(h.get(), "XXXX", 4, &n, nullptr);
         FILETIME later;
         ::GetSystemTimeAsFileTime(&later);
         ::SetFileTime(h.get(), nullptr, nullptr, &later);
       },
       "scan.pdf changed while it was copied (200000 bytes, before 200000): try again"},
  };
  for (const auto& c : cases) {
    test::TempDir src, dst;
    std::wstring doc = src / L"scan.pdf";
    writeSized(doc, 200000);
    setWriteTime(doc, ticksOf(writeTime(doc)) - 600'000'000ull);
    DuringRead during([&](const std::string&) { c.change(doc); });
    auto [fi, err] = CopyDocument(U(doc), U(dst.path()));
    EXPECT_EQ(err.Message(), c.want) << c.what;
    EXPECT_EQ(fi, FileInfo{});
    EXPECT_EQ(filesIn(dst.path()), 0u) << c.what << ": no copy and no temporary file remain";
  }
}

TEST(SameFile, ComparesBlockByBlock) {
  test::TempDir d;
  std::string big(200000, 'x'), other = big;
  other[100000] = 'y';
  test::WriteFileBytes(d / L"e1.txt", "");
  test::WriteFileBytes(d / L"e2.txt", "");
  test::WriteFileBytes(d / L"a.pdf", big);
  test::WriteFileBytes(d / L"b.pdf", big);
  test::WriteFileBytes(d / L"short.pdf", big.substr(0, big.size() - 1));
  test::WriteFileBytes(d / L"other.pdf", other);
  struct Case {
    std::wstring a, b;
    bool want;
  } cases[] = {
      {L"e1.txt", L"e2.txt", true},   {L"a.pdf", L"b.pdf", true},      {L"a.pdf", L"short.pdf", false},
      {L"short.pdf", L"a.pdf", false}, {L"a.pdf", L"other.pdf", false}, {L"a.pdf", L"e1.txt", false},
  };
  for (const auto& c : cases) {
    auto [same, err] = SameFile(U(d / c.a), U(d / c.b));
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(same, c.want) << U(c.a) << " " << U(c.b);
  }
  auto [same, missing] = SameFile(U(d / L"a.pdf"), U(d / L"missing.pdf"));
  EXPECT_FALSE(same);
  EXPECT_TRUE(core::Is(missing, core::ErrNotExist));
}

TEST(DocumentLinks, ALinkMayLeadOnlyToAnotherDocument) {
  test::TempDir d, dst;
  test::WriteFileBytes(d / L"secret.key", "private key");
  test::WriteFileBytes(d / L"real.pdf", "private key");
  ASSERT_TRUE(test::UnixSymlink(d / L"secret.key", d / L"link.pdf"));
  ASSERT_TRUE(test::UnixSymlink(d / L"real.pdf", d / L"alias.pdf"));

  const std::string leads = "link.pdf leads to secret.key, not a document file";
  EXPECT_EQ(std::get<1>(ReadDocument(U(d / L"link.pdf"))).Message(), leads);
  EXPECT_EQ(std::get<1>(CopyDocument(U(d / L"link.pdf"), U(dst.path()))).Message(), leads);
  EXPECT_EQ(filesIn(dst.path()), 0u);
  auto [same, err] = SameFile(U(d / L"real.pdf"), U(d / L"link.pdf"));
  EXPECT_FALSE(same);
  EXPECT_EQ(err.Message(), leads);

  // A link to another document is followed.
  auto [data, e1] = ReadDocument(U(d / L"alias.pdf"));
  ASSERT_FALSE(e1) << e1.Message();
  EXPECT_EQ(std::string(data->begin(), data->end()), "private key");
  auto [same2, e2] = SameFile(U(d / L"alias.pdf"), U(d / L"real.pdf"));
  EXPECT_TRUE(same2);
  EXPECT_FALSE(e2);
  auto [fi, e3] = CopyDocument(U(d / L"alias.pdf"), U(dst.path()));
  EXPECT_FALSE(e3) << e3.Message();
  EXPECT_EQ(fi.Name, "alias.pdf");

  // The guard's test of the final path is asked with the path it leads to.
  std::string asked;
  DocumentFinalPathCheck = [&](const std::string& op, const std::string& final) {
    asked = op + " " + final;
    return core::Error::New("not the app's own data");
  };
  auto [none, e4] = ReadDocument(U(d / L"alias.pdf"));
  DocumentFinalPathCheck = nullptr;
  EXPECT_EQ(e4.Message(), "alias.pdf leads to " + asked.substr(13) + ": not the app's own data");
  EXPECT_EQ(asked.rfind("ReadDocument ", 0), 0u) << asked;
  EXPECT_TRUE(asked.ends_with("real.pdf")) << asked;

  // Wine does not remove Unix links; the shell does.
  std::string dir = test::UnixPath(d.path());
  ASSERT_TRUE(test::UnixShell("rm -f '" + dir + "/link.pdf' '" + dir + "/alias.pdf' && touch '" + dir + "/removed'",
                              dir + "/removed"));
}
