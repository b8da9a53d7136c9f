// The plain file operations: read, write and remove files, make folders,
// describe and list them, match path patterns, read one environment
// variable, read the end of a file, and tell the work folder. The guard
// decides which paths a call may use; these keep only their own limits.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "win32/base/environment.h"
#include "win32/files/file_info.h"

namespace korvel::win32 {

using Bytes = std::optional<std::vector<std::uint8_t>>;  // null when absent
using Names = std::optional<std::vector<std::string>>;
using FileInfos = std::optional<std::vector<FileInfo>>;

// ReadFile reads at most this much.
inline constexpr std::int64_t kReadFileLimit = 47LL << 20;

std::tuple<Bytes, core::Error> ReadFile(std::string path);
core::Error WriteFile(std::string path, std::vector<std::uint8_t> data);
core::Error Remove(std::string path);
core::Error MkdirAll(std::string path);
std::tuple<Names, core::Error> Glob(std::string pattern);
std::string WorkFolder();
std::tuple<FileInfo, core::Error> Stat(std::string path);
std::tuple<FileInfos, core::Error> ReadDir(std::string path);
std::tuple<Bytes, core::Error> FileTail(std::string path, std::int32_t count);

// The description of a path, following links (follow) or of the link itself.
std::tuple<FileInfo, core::Error> stat(const std::string& path, bool follow);

// Reads up to limit bytes from an open file into out; answers the read error.
core::Error readUpTo(HANDLE file, std::int64_t limit, std::vector<std::uint8_t>& out, const std::string& path,
                     const std::function<void()>& afterFirstBlock = {});

// What a listing keeps of an entry's find record, under the record's own
// names: not the whole record, so that a folder of a million entries still
// fits in memory.
struct FindFacts {
  DWORD dwFileAttributes = 0;
  DWORD dwReserved0 = 0;  // the reparse tag of a reparse point
  DWORD nFileSizeHigh = 0, nFileSizeLow = 0;
  FILETIME ftLastWriteTime{};
};
FindFacts factsOf(const WIN32_FIND_DATAW& d);

// Lists a folder's entries in ascending byte order of their names, without
// "." and ".."; a listing that fails part-way answers what it read and the
// error. With `more`, asked after each entry kept, false ends the listing
// there (no error): for a caller that refuses a folder beyond a count.
struct DirEntry {
  std::string name;
  FindFacts data;
};
std::tuple<std::vector<DirEntry>, core::Error> listFolder(const std::string& path,
                                                          const std::function<bool(const DirEntry&)>& more = {});
// The rule of a partial listing: next() gives one entry after another, false
// at the end or with an error; the entries so far come back sorted with it.
std::tuple<std::vector<DirEntry>, core::Error> collectEntries(const std::function<bool(DirEntry&, core::Error&)>& next,
                                                              const std::function<bool(const DirEntry&)>& more = {});

// Whether a listing entry is a link (symbolic link or junction).
bool isLinkEntry(const FindFacts& d);

}  // namespace korvel::win32
