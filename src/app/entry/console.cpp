#include "app/entry/console.h"

#include <windows.h>

namespace korvel::app {

namespace {
void writeTo(DWORD which, std::string_view text) {
  HANDLE h = ::GetStdHandle(which);
  if (!h || h == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD n = 0;
    if (!::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) || n == 0) return;
    text.remove_prefix(n);
  }
}
}  // namespace

void WriteStdout(std::string_view text) { writeTo(STD_OUTPUT_HANDLE, text); }
void WriteStderr(std::string_view text) { writeTo(STD_ERROR_HANDLE, text); }

}  // namespace korvel::app
