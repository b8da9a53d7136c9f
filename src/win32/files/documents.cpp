#include "win32/files/documents.h"

#include <bcrypt.h>

#include <algorithm>
#include <set>

#include "core/format.h"
#include "core/utf.h"
#include "win32/files/clean_path.h"
#include "win32/base/error.h"
#include "win32/base/fold_compare.h"
#include "win32/base/handle.h"
#include "win32/base/random.h"

namespace korvel::win32 {

std::function<core::Error(const std::string&, const std::string&)> DocumentFinalPathCheck;
std::function<void(const std::string&)> documentBlockHook;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

const std::set<std::string>& documentExts() {
  static const std::set<std::string> exts = {".pdf", ".isdoc", ".isdocx", ".xml", ".txt", ".csv", ".jpg",
                                             ".jpeg", ".png", ".gif", ".bmp", ".tif", ".tiff", ".webp",
                                             ".heic", ".doc", ".docx", ".xls", ".xlsx", ".odt", ".ods",
                                             ".rtf", ".eml", ".msg", ".zip"};
  return exts;
}

struct Description {
  std::int64_t size = 0;
  FILETIME written{};
  DWORD attributes = 0;
  bool regular() const {
    return !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
  }
  bool sameAs(const Description& o) const {
    return size == o.size && ::CompareFileTime(&written, &o.written) == 0;
  }
};

core::Error describe(HANDLE h, const std::string& path, Description& out) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return PathError("stat", path, ::GetLastError());
  out.size = static_cast<std::int64_t>((std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  out.written = info.ftLastWriteTime;
  out.attributes = info.dwFileAttributes;
  // Only a disk file is a regular file (not a console, pipe or device).
  if (::GetFileType(h) != FILE_TYPE_DISK) out.attributes |= FILE_ATTRIBUTE_DEVICE;
  return {};
}

UniqueHandle openDocument(const std::string& path, core::Error& err) {
  UniqueHandle h(::CreateFileW(core::Widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!h) err = PathError("open", path, ::GetLastError());
  return h;
}

// Where an opened document leads must be a document as well: a link with a
// document's name may lead to any file.
core::Error checkFinalPath(const std::string& operation, HANDLE h, const std::string& path) {
  std::string final;
  if (core::Error e = handlePath(h, final)) {
    WIN32_FILE_ATTRIBUTE_DATA a{};
    bool looked = ::GetFileAttributesExW(core::Widen(path).c_str(), GetFileExInfoStandard, &a);
    if (!looked || (a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return core::Errorf("%s: where it leads cannot be read: %v", PathBase(path), e);
    return {};
  }
  if (!DocumentFile(final)) return core::Errorf("%s leads to %s, not a document file", PathBase(path), PathBase(final));
  if (DocumentFinalPathCheck) {
    std::string plain = final;
    if (plain.rfind("\\\\?\\UNC\\", 0) == 0) plain = "\\\\" + plain.substr(8);
    else if (plain.rfind("\\\\?\\", 0) == 0) plain = plain.substr(4);
    if (core::Error e = DocumentFinalPathCheck(operation, plain))
      return core::Errorf("%s leads to %s: %v", PathBase(path), plain, e);
  }
  return {};
}

core::Error randomName(std::string& out) {
  std::string hex;
  if (core::Error e = RandomHex(4, hex)) return e;
  out = "~korvel-" + hex + ".tmp";
  return {};
}

std::string joinPath(const std::string& dir, const std::string& name) { return CleanPath(dir + "\\" + name); }

// Copies from an open document into an open file, at most limit bytes;
// answers the bytes copied.
core::Error copyStream(HANDLE from, HANDLE to, std::int64_t limit, const std::string& from_path,
                       const std::string& to_path, std::int64_t& copied) {
  copied = 0;
  std::vector<std::uint8_t> block(64 * 1024);
  bool first = true;
  while (copied < limit) {
    DWORD want = static_cast<DWORD>(std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), limit - copied));
    DWORD got = 0;
    if (!::ReadFile(from, block.data(), want, &got, nullptr)) {
      DWORD code = ::GetLastError();
      if (code == ERROR_HANDLE_EOF) return {};
      return PathError("read", from_path, code);
    }
    if (got == 0) return {};
    DWORD put = 0;
    if (!::WriteFile(to, block.data(), got, &put, nullptr) || put != got)
      return PathError("write", to_path, ::GetLastError());
    copied += got;
    if (first && documentBlockHook) documentBlockHook(from_path);
    first = false;
  }
  return {};
}

}  // namespace

bool DocumentFile(const std::string& path) {
  std::size_t i = path.find_last_of(".\\/");
  if (i == std::string::npos || path[i] != '.') return false;
  std::string ext = path.substr(i);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return documentExts().count(ext) > 0;
}

core::Error handlePath(HANDLE file, std::string& out) {
  std::vector<wchar_t> buf(32768);
  DWORD n = ::GetFinalPathNameByHandleW(file, buf.data(), static_cast<DWORD>(buf.size()), 0);
  if (n == 0) return LastError("GetFinalPathNameByHandle");
  if (n >= buf.size()) return core::Error::New("the path is too long");
  out = core::Narrow(std::wstring_view(buf.data(), n));
  return {};
}

core::Error moveNew(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(core::Widen(from).c_str(), core::Widen(to).c_str(), 0))
    return core::Errorf("rename %s %s: %s", from, to, SystemMessage(::GetLastError()));
  return {};
}

std::tuple<FileInfos, core::Error> FolderFiles(std::string folder) {
  std::string dir = CleanPath(folder);
  // The listing stops at the first file past the limit: such a folder is
  // refused whatever else it holds.
  std::size_t files = 0;
  auto [entries, err] = listFolder(dir, [&](const DirEntry& e) {
    if (!(e.data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
      ++files;
    return files <= kFolderFilesLimit;
  });
  if (err) return {std::nullopt, err};
  std::vector<FileInfo> out;
  for (const DirEntry& e : entries) {
    DWORD attributes = e.data.dwFileAttributes;
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) continue;
    // The listing's own description: one look-up per entry would cost a
    // search of the folder each on some file systems.
    FileInfo fi = fileInfoOf(e.name, attributes, e.data.nFileSizeHigh, e.data.nFileSizeLow, e.data.ftLastWriteTime);
    out.push_back(std::move(fi));
    if (out.size() > kFolderFilesLimit)
      return {std::nullopt, core::Errorf("%s holds more than %d files", folder, kFolderFilesLimit)};
  }
  return {std::move(out), core::Error()};
}

std::tuple<Names, core::Error> FolderDirs(std::string folder) {
  auto [entries, err] = listFolder(CleanPath(folder));
  if (err) return {std::nullopt, err};
  Names out;
  for (const DirEntry& e : entries) {
    if (!(e.data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || isLinkEntry(e.data)) continue;
    if (!out) out.emplace();
    if (out->size() == kFolderDirsLimit) break;
    out->push_back(e.name);
  }
  return {std::move(out), core::Error()};
}

std::tuple<Bytes, core::Error> ReadDocument(std::string path) {
  path = CleanPath(path);
  std::string name = PathBase(path);
  if (!DocumentFile(path)) return {std::nullopt, core::Errorf("%s is not a document file", name)};
  core::Error err;
  UniqueHandle h = openDocument(path, err);
  if (!h) return {std::nullopt, err};
  if (core::Error e = checkFinalPath("ReadDocument", h.get(), path)) return {std::nullopt, e};
  Description before;
  if (core::Error e = describe(h.get(), path, before)) return {std::nullopt, e};
  if (!before.regular()) return {std::nullopt, core::Errorf("%s is not a file", name)};
  if (before.size > kReadDocumentLimit)
    return {std::nullopt, core::Errorf("%s has %d MB, more than %d MB", name, before.size >> 20, 20)};
  std::vector<std::uint8_t> data;
  if (core::Error e = readUpTo(h.get(), kReadDocumentLimit + 1, data, path, [&] {
        if (documentBlockHook) documentBlockHook(path);
      }))
    return {std::nullopt, e};
  Description after;
  bool unchanged = !describe(h.get(), path, after) && static_cast<std::int64_t>(data.size()) == before.size &&
                   after.sameAs(before);
  if (!unchanged)
    return {std::nullopt, core::Errorf("%s changed while it was read: read it again when it is finished", name)};
  return {std::move(data), core::Error()};
}

std::tuple<FileInfo, core::Error> CopyDocument(std::string document, std::string folder) {
  document = CleanPath(document);
  folder = CleanPath(folder);
  std::string name = PathBase(document);
  if (!DocumentFile(document)) return {FileInfo{}, core::Errorf("%s is not a document file", name)};
  core::Error err;
  UniqueHandle src = openDocument(document, err);
  if (!src) return {FileInfo{}, err};
  if (core::Error e = checkFinalPath("CopyDocument", src.get(), document)) return {FileInfo{}, e};
  Description before;
  if (core::Error e = describe(src.get(), document, before)) return {FileInfo{}, e};
  if (!before.regular()) return {FileInfo{}, core::Errorf("%s is not a file", document)};
  if (before.size > kCopyDocumentLimit)
    return {FileInfo{}, core::Errorf("%s is larger than %d MB", name, 64)};
  auto [dirInfo, dirErr] = stat(folder, true);
  if (dirErr || !dirInfo.Dir) return {FileInfo{}, core::Errorf("the folder %s is not there", folder)};

  std::string target = joinPath(folder, name);
  {
    WIN32_FILE_ATTRIBUTE_DATA a{};
    if (::GetFileAttributesExW(core::Widen(target).c_str(), GetFileExInfoStandard, &a) ||
        !IsNotExistCode(::GetLastError()))
      return {FileInfo{}, core::Errorf("%s is there already", PathBase(target))};
  }
  std::string tmpName;
  if (core::Error e = randomName(tmpName)) return {FileInfo{}, e};
  std::string tmp = joinPath(folder, tmpName);
  UniqueHandle out(::CreateFileW(core::Widen(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) return {FileInfo{}, PathError("open", tmp, ::GetLastError())};
  {
    // Hidden while it exists; set through the handle, which shares nothing.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_HIDDEN;
    ::SetFileInformationByHandle(out.get(), FileBasicInfo, &basic, sizeof basic);
  }

  std::int64_t copied = 0;
  core::Error failed = copyStream(src.get(), out.get(), kCopyDocumentLimit + 1, document, tmp, copied);
  if (!failed) {
    // A change shows in the size or, for a rewrite of the same length, in
    // the last-write time: either way the copy may be torn.
    Description after;
    bool changed = copied != before.size || describe(src.get(), document, after) || !after.sameAs(before);
    if (changed)
      failed = core::Errorf("%s changed while it was copied (%d bytes, before %d): try again", name, copied,
                            before.size);
  }
  if (!failed && !::FlushFileBuffers(out.get())) failed = PathError("sync", tmp, ::GetLastError());
  if (!failed) {
    // Set the times through the handle still open for writing.
    ::SetFileTime(out.get(), nullptr, &before.written, &before.written);
  }
  HANDLE raw = out.release();
  if (!::CloseHandle(raw) && !failed) failed = PathError("close", tmp, ::GetLastError());
  if (!failed) failed = moveNew(tmp, target);
  if (failed) {
    ::SetFileAttributesW(core::Widen(tmp).c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(core::Widen(tmp).c_str());
    return {FileInfo{}, failed};
  }
  ::SetFileAttributesW(core::Widen(target).c_str(), FILE_ATTRIBUTE_NORMAL);
  FileInfo fi;
  fi.Name = PathBase(target);
  fi.Size = before.size;
  fi.Dir = false;
  fi.MTime.ticks = (std::uint64_t(before.written.dwHighDateTime) << 32) | before.written.dwLowDateTime;
  return {fi, core::Error()};
}

std::tuple<bool, core::Error> SameFile(std::string a, std::string b) {
  a = CleanPath(a);
  b = CleanPath(b);
  core::Error err;
  UniqueHandle fa = openDocument(a, err);
  if (!fa) return {false, err};
  UniqueHandle fb = openDocument(b, err);
  if (!fb) return {false, err};
  for (auto [h, path] : {std::pair{fa.get(), a}, std::pair{fb.get(), b}})
    if (core::Error e = checkFinalPath("SameFile", h, path)) return {false, e};
  constexpr DWORD kBlock = 65536;
  std::vector<std::uint8_t> ba(kBlock), bb(kBlock);
  // Fills the buffer until it is full or the file ends.
  auto fill = [](HANDLE h, std::vector<std::uint8_t>& buf, const std::string& path, DWORD& n, bool& ended) {
    n = 0;
    ended = false;
    while (n < buf.size()) {
      DWORD got = 0;
      if (!::ReadFile(h, buf.data() + n, static_cast<DWORD>(buf.size()) - n, &got, nullptr)) {
        DWORD code = ::GetLastError();
        if (code == ERROR_HANDLE_EOF) {
          ended = true;
          return core::Error();
        }
        return PathError("read", path, code);
      }
      if (got == 0) {
        ended = true;
        return core::Error();
      }
      n += got;
    }
    return core::Error();
  };
  for (;;) {
    DWORD na = 0, nb = 0;
    bool enda = false, endb = false;
    core::Error ea = fill(fa.get(), ba, a, na, enda);
    core::Error eb = fill(fb.get(), bb, b, nb, endb);
    if (na != nb || !std::equal(ba.begin(), ba.begin() + na, bb.begin())) return {false, core::Error()};
    if (enda && endb) return {true, core::Error()};
    if (enda || endb) return {false, core::Error()};
    if (ea) return {false, ea};
    if (eb) return {false, eb};
  }
}

}  // namespace korvel::win32
