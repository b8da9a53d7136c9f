// Test helpers for files: a temporary folder removed at the end, reading and
// writing whole files, and the paths of stand-in programs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace korvel::test {

// A fresh folder under the system's temporary folder, removed with its
// contents when the owner goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

std::string ReadFileBytes(const std::wstring& path);
void WriteFileBytes(const std::wstring& path, const std::string& bytes);
std::int64_t FileSize(const std::wstring& path);  // -1 when missing
bool FileExists(const std::wstring& path);
void RemoveTree(const std::wstring& path);
// Calls f with the path of every file below folder, in no particular order.
void EachFile(const std::wstring& folder, const std::function<void(const std::wstring&)>& f);

// The folder of the running test program; stand-ins are built beside it.
std::wstring ExeDir();
std::wstring StandinPath(const std::wstring& exeName);

}  // namespace korvel::test
