#include "win32/files/files.h"

#include <algorithm>

#include "core/format.h"
#include "core/utf.h"
#include "win32/files/clean_path.h"
#include "win32/base/error.h"
#include "win32/base/fold_compare.h"
#include "win32/base/handle.h"
#include "win32/files/work_dir.h"

namespace korvel::win32 {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kBlock = 64 * 1024;

UniqueHandle openRead(const std::string& path, DWORD& code) {
  UniqueHandle h(::CreateFileW(core::Widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  code = h ? 0 : ::GetLastError();
  return h;
}

}  // namespace

core::Error readUpTo(HANDLE file, std::int64_t limit, std::vector<std::uint8_t>& out, const std::string& path,
                     const std::function<void()>& afterFirstBlock) {
  out.clear();
  std::vector<std::uint8_t> block(kBlock);
  bool first = true;
  while (static_cast<std::int64_t>(out.size()) < limit) {
    DWORD want = static_cast<DWORD>(std::min<std::int64_t>(kBlock, limit - static_cast<std::int64_t>(out.size())));
    DWORD got = 0;
    if (!::ReadFile(file, block.data(), want, &got, nullptr)) {
      DWORD code = ::GetLastError();
      if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return {};
      return PathError("read", path, code);
    }
    if (got == 0) return {};
    out.insert(out.end(), block.begin(), block.begin() + got);
    if (first && afterFirstBlock) afterFirstBlock();
    first = false;
  }
  return {};
}

std::tuple<Bytes, core::Error> ReadFile(std::string path) {
  DWORD code = 0;
  UniqueHandle h = openRead(path, code);
  if (!h) return {std::nullopt, PathError("open", path, code)};
  std::vector<std::uint8_t> data;
  if (core::Error e = readUpTo(h.get(), kReadFileLimit + 1, data, path)) return {std::nullopt, e};
  if (static_cast<std::int64_t>(data.size()) > kReadFileLimit)
    return {std::nullopt, core::Errorf("%s is larger than %d MB", PathBase(path), 47)};
  return {std::move(data), core::Error()};
}

core::Error WriteFile(std::string path, std::vector<std::uint8_t> data) {
  std::wstring p = core::Widen(path);
  UniqueHandle h(::CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return PathError("open", path, ::GetLastError());
  if (!::SetEndOfFile(h.get())) return PathError("open", path, ::GetLastError());
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 20));
    if (!::WriteFile(h.get(), data.data() + done, want, &n, nullptr)) return PathError("write", path, ::GetLastError());
    done += n;
  }
  return {};
}

core::Error Remove(std::string path) {
  std::wstring p = core::Widen(path);
  if (::DeleteFileW(p.c_str())) return {};
  DWORD e = ::GetLastError();
  if (::RemoveDirectoryW(p.c_str())) return {};
  DWORD e1 = ::GetLastError();
  if (e1 != e) {
    DWORD a = ::GetFileAttributesW(p.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
      e = ::GetLastError();
    } else if (a & FILE_ATTRIBUTE_DIRECTORY) {
      e = e1;
    } else if (a & FILE_ATTRIBUTE_READONLY) {
      if (::SetFileAttributesW(p.c_str(), a & ~FILE_ATTRIBUTE_READONLY)) {
        if (::DeleteFileW(p.c_str())) return {};
        e = ::GetLastError();
        ::SetFileAttributesW(p.c_str(), a);  // not removed: leave it as it was
      }
    }
  }
  return PathError("remove", path, e);
}

namespace {

// The length of the folder above the first n bytes of path, from its last
// separator (trailing ones skipped); 0 when there is none to make (no
// separator, or only a volume above).
std::size_t parentLength(const std::string& path, std::size_t n) {
  std::size_t i = n;
  while (i > 0 && (path[i - 1] == '\\' || path[i - 1] == '/')) --i;
  while (i > 0 && path[i - 1] != '\\' && path[i - 1] != '/') --i;
  if (i <= 1) return 0;
  if (i - 1 == 2 && path[1] == ':') return 0;
  return i - 1;
}

// Makes one folder whose parent exists; an existing folder is no error.
core::Error makeOne(const std::string& path) {
  if (::CreateDirectoryW(core::Widen(path).c_str(), nullptr)) return {};
  DWORD code = ::GetLastError();
  DWORD a = ::GetFileAttributesW(core::Widen(path).c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return PathError("mkdir", path, code);
}

}  // namespace

core::Error MkdirAll(std::string path) {
  // Each folder on the way down is a leading part of path, kept as its
  // length, outermost first: a loop and a list, so that a path of any number
  // of elements costs no stack.
  std::vector<std::size_t> levels;
  for (std::size_t n = path.size();;) {
    levels.push_back(n);
    n = parentLength(path, n);
    if (n == 0) break;
  }
  std::reverse(levels.begin(), levels.end());
  // The deepest one that exists: a folder's parents exist when it does, so
  // it is found by halving, with a few lookups even for thousands of levels.
  auto attributes = [&](std::size_t i) { return ::GetFileAttributesW(core::Widen(path.substr(0, levels[i])).c_str()); };
  std::size_t found = 0;  // the levels known to exist: [0, found)
  std::size_t unknown = levels.size();  // from here on they are known not to
  while (found < unknown) {
    std::size_t mid = found + (unknown - found) / 2;
    if (attributes(mid) != INVALID_FILE_ATTRIBUTES) found = mid + 1;
    else unknown = mid;
  }
  if (found > 0) {
    DWORD a = attributes(found - 1);
    if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY))
      return PathError("mkdir", path.substr(0, levels[found - 1]), ERROR_DIRECTORY);
  }
  for (std::size_t i = found; i < levels.size(); ++i)
    if (core::Error e = makeOne(path.substr(0, levels[i]))) return e;
  return {};
}

std::string WorkFolder() { return WorkDir(); }

std::tuple<FileInfo, core::Error> stat(const std::string& path, bool follow) {
  std::wstring p = core::Widen(path);
  if (follow) {
    UniqueHandle h(::CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return {FileInfo{}, PathError("stat", path, ::GetLastError())};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.get(), &info)) return {FileInfo{}, PathError("stat", path, ::GetLastError())};
    return {fileInfoOf(PathBase(path), info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow,
                       info.ftLastWriteTime),
            core::Error()};
  }
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (!::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &a))
    return {FileInfo{}, PathError("lstat", path, ::GetLastError())};
  return {fileInfoOf(PathBase(path), a.dwFileAttributes, a.nFileSizeHigh, a.nFileSizeLow, a.ftLastWriteTime),
          core::Error()};
}

std::tuple<FileInfo, core::Error> Stat(std::string path) { return stat(path, true); }

bool isLinkEntry(const FindFacts& d) {
  return (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (d.dwReserved0 == IO_REPARSE_TAG_SYMLINK || d.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

FindFacts factsOf(const WIN32_FIND_DATAW& d) {
  return {d.dwFileAttributes, d.dwReserved0, d.nFileSizeHigh, d.nFileSizeLow, d.ftLastWriteTime};
}

std::tuple<std::vector<DirEntry>, core::Error> collectEntries(const std::function<bool(DirEntry&, core::Error&)>& next,
                                                              const std::function<bool(const DirEntry&)>& more) {
  std::vector<DirEntry> out;
  core::Error err;
  for (DirEntry e{}; next(e, err); e = DirEntry{}) {
    if (e.name == "." || e.name == "..") continue;
    out.push_back(std::move(e));
    if (more && !more(out.back())) break;
  }
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return {std::move(out), err};
}

std::tuple<std::vector<DirEntry>, core::Error> listFolder(const std::string& path,
                                                          const std::function<bool(const DirEntry&)>& more) {
  std::string pattern = path;
  if (pattern.empty() || (pattern.back() != '\\' && pattern.back() != '/')) pattern += "\\";
  pattern += "*";
  WIN32_FIND_DATAW record{};
  FindHandle find(::FindFirstFileExW(core::Widen(pattern).c_str(), FindExInfoBasic, &record, FindExSearchNameMatch,
                                     nullptr, 0));
  if (!find) {
    DWORD code = ::GetLastError();
    // A folder without even "." (a drive's empty root) has no entries.
    if (code == ERROR_FILE_NOT_FOUND && ::GetFileAttributesW(core::Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES)
      return {std::vector<DirEntry>{}, core::Error()};
    return {std::vector<DirEntry>{}, PathError("open", path, code)};
  }
  bool haveFirst = true;
  return collectEntries(
      [&](DirEntry& e, core::Error& err) {
        if (haveFirst) {
          haveFirst = false;
        } else if (!::FindNextFileW(find.get(), &record)) {
          DWORD code = ::GetLastError();
          if (code != ERROR_NO_MORE_FILES) err = PathError("readdir", path, code);
          return false;
        }
        e.name = core::NarrowZ(record.cFileName, MAX_PATH);
        e.data = factsOf(record);
        return true;
      },
      more);
}

std::tuple<FileInfos, core::Error> ReadDir(std::string path) {
  auto [entries, err] = listFolder(path);
  FileInfos out;
  for (const DirEntry& e : entries) {
    if (!out) out.emplace();
    DWORD attributes = e.data.dwFileAttributes;
    // A link is described as the link: neither folder nor its target's size.
    if (isLinkEntry(e.data)) {
      FileInfo fi = fileInfoOf(e.name, attributes & ~FILE_ATTRIBUTE_DIRECTORY, 0, 0, e.data.ftLastWriteTime);
      out->push_back(fi);
      continue;
    }
    out->push_back(fileInfoOf(e.name, attributes, e.data.nFileSizeHigh, e.data.nFileSizeLow, e.data.ftLastWriteTime));
  }
  return {std::move(out), err};
}

std::tuple<Bytes, core::Error> FileTail(std::string path, std::int32_t count) {
  if (count < 0) return {std::nullopt, core::Errorf("FileTail: the count %d is negative", count)};
  DWORD code = 0;
  UniqueHandle h = openRead(path, code);
  if (!h) return {std::nullopt, PathError("open", path, code)};
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h.get(), &size)) return {std::nullopt, PathError("stat", path, ::GetLastError())};
  std::int64_t start = std::max<std::int64_t>(0, size.QuadPart - count);
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size.QuadPart - start));
  if (data.empty()) return {std::move(data), core::Error()};
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(start);
  at.OffsetHigh = static_cast<DWORD>(start >> 32);
  DWORD got = 0;
  if (!::ReadFile(h.get(), data.data(), static_cast<DWORD>(data.size()), &got, &at)) {
    DWORD e = ::GetLastError();
    if (e == ERROR_HANDLE_EOF) return {std::nullopt, core::Error::New("EOF")};
    return {std::nullopt, PathError("read", path, e)};
  }
  if (got < data.size()) return {std::nullopt, core::Error::New("EOF")};
  return {std::move(data), core::Error()};
}

}  // namespace korvel::win32
