#include "app/side/side_mark.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include "core/utf.h"
#include "win32/base/error.h"
#include "win32/files/small_file.h"

namespace korvel::app {

std::string markPath(const std::string& dir) { return dir + "\\side-session.json"; }

bool readMark(const std::string& dir, sideMark& out) {
  std::string text;
  // A mark is a few hundred bytes; anything far larger was not written by us.
  if (win32::ReadSmallFile(markPath(dir), 64 << 10, text)) return false;
  sideMark m;
  if (core::json::Unmarshal(text, m)) return false;
  out = m;
  return true;
}

core::Error storeMark(const std::string& dir, const sideMark& m) {
  std::string path = markPath(dir), tmp = path + ".tmp";
  if (core::Error e = win32::WriteSmallFile(tmp, core::json::Marshal(m))) return e;
  std::wstring from = core::Widen(tmp), to = core::Widen(path);
  core::Error last;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    last = win32::LastError("MoveFileExW");
  }
  ::DeleteFileW(from.c_str());
  return last;
}

core::Error removeMark(const std::string& dir) {
  if (::DeleteFileW(core::Widen(markPath(dir)).c_str())) return {};
  DWORD code = ::GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
  return win32::WinError("DeleteFileW", code);
}

}  // namespace korvel::app
