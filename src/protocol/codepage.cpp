/*
 * Forwards Windows-1250 conversions to two functions installed at run time, and returns a shared
 * error while the needed one is null.
 */
#include "protocol/codepage.h"

#include <atomic>

namespace korvel::protocol {

namespace {
std::atomic<core::Error (*)(std::string_view, std::string&)> gDecode{nullptr};
std::atomic<core::Error (*)(std::string_view, std::string&)> gEncode{nullptr};

core::Error notInstalled() {
  static const core::Error e = core::Error::New("no Windows-1250 conversion is installed");
  return e;
}
}  // namespace

void InstallWindows1250(CodePage1250 cp) {
  gDecode.store(cp.Decode);
  gEncode.store(cp.Encode);
}

core::Error DecodeWindows1250(std::string_view in, std::string& out) {
  // Loaded once, so the pointer tested is the one called, even if another thread installs a new
  // one in between.
  auto f = gDecode.load();
  if (!f) return notInstalled();
  return f(in, out);
}

core::Error EncodeWindows1250(std::string_view in, std::string& out) {
  auto f = gEncode.load();
  if (!f) return notInstalled();
  return f(in, out);
}

}  // namespace korvel::protocol
