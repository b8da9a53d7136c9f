#include "win32/base/codepage.h"

#include <windows.h>

#include <limits>

#include "core/format.h"
#include "core/utf.h"
#include "protocol/codepage.h"
#include "win32/base/error.h"

namespace korvel::win32 {

namespace {
bool undefined1250(unsigned char b) { return b == 0x81 || b == 0x83 || b == 0x88 || b == 0x90 || b == 0x98; }
}  // namespace

core::Error Decode1250(std::string_view in, std::string& out) {
  out.clear();
  if (in.empty()) return {};
  if (in.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return core::Error::New("the text is too long to convert");
  for (std::size_t i = 0; i < in.size(); i++)
    if (undefined1250(static_cast<unsigned char>(in[i])))
      return core::Errorf("byte %d (0x%02X) has no character in Windows-1250", i,
                          static_cast<unsigned>(static_cast<unsigned char>(in[i])));
  int len = static_cast<int>(in.size());
  int n = ::MultiByteToWideChar(1250, MB_ERR_INVALID_CHARS, in.data(), len, nullptr, 0);
  if (n <= 0) return LastError("MultiByteToWideChar");
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  if (::MultiByteToWideChar(1250, MB_ERR_INVALID_CHARS, in.data(), len, w.data(), n) != n)
    return LastError("MultiByteToWideChar");
  out = core::Narrow(w);
  return {};
}

core::Error Encode1250(std::string_view in, std::string& out) {
  out.clear();
  if (in.empty()) return {};
  if (!core::ValidUTF8(in)) return core::Error::New("the text is not valid UTF-8");
  std::wstring w = core::Widen(in);
  if (w.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return core::Error::New("the text is too long to convert");
  int len = static_cast<int>(w.size());
  BOOL usedDefault = FALSE;
  int n = ::WideCharToMultiByte(1250, WC_NO_BEST_FIT_CHARS, w.data(), len, nullptr, 0, nullptr, &usedDefault);
  if (n <= 0) return LastError("WideCharToMultiByte");
  std::string bytes(static_cast<std::size_t>(n), '\0');
  usedDefault = FALSE;
  if (::WideCharToMultiByte(1250, WC_NO_BEST_FIT_CHARS, w.data(), len, bytes.data(), n, nullptr, &usedDefault) != n)
    return LastError("WideCharToMultiByte");
  if (usedDefault) return core::Error::New("the text has a character without a code in Windows-1250");
  out = std::move(bytes);
  return {};
}

void InstallCodePages() { protocol::InstallWindows1250({&Decode1250, &Encode1250}); }

}  // namespace korvel::win32
