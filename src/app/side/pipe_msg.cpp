#include "app/side/pipe_msg.h"

#include "core/utf.h"
#include "win32/base/environment.h"

namespace korvel::app {

std::wstring sidePipe(std::uint32_t session) {
  std::wstring user = core::Widen(win32::Getenv("USERNAME"));
  std::wstring name;
  for (std::size_t i = 0; i < user.size(); ++i) {
    wchar_t c = user[i];
    bool keep = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9');
    // One "_" for each character, a surrogate pair being one.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < user.size() && user[i + 1] >= 0xDC00 && user[i + 1] <= 0xDFFF) ++i;
    name += keep ? c : L'_';
  }
  return L"\\\\.\\pipe\\korvel-side-" + name + L"-" + std::to_wstring(session);
}

std::string sideLine(const sideMsg& m) { return core::json::Marshal(m) + "\n"; }

core::Error sideReader::Read(sideMsg& out) {
  out = sideMsg{};
  for (;;) {
    std::size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      return core::json::Unmarshal(line, out);
    }
    if (buffered_.size() > limit_) return core::Errorf("a message longer than %d bytes", limit_);
    char chunk[4096];
    std::size_t got = 0;
    if (core::Error e = source_(chunk, sizeof chunk, got)) return e;
    buffered_.append(chunk, got);
  }
}

}  // namespace korvel::app
