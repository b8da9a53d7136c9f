#include "win32/base/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

#include "win32/base/error.h"

namespace korvel::win32 {

core::Error RandomBytes(void* out, std::size_t n) {
  NTSTATUS st = ::BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(n),
                                  BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(st)) return NtStatusError("BCryptGenRandom", st);
  return {};
}

core::Error RandomHex(std::size_t n, std::string& out) {
  out.clear();
  std::vector<unsigned char> b(n);
  if (core::Error e = RandomBytes(b.data(), n)) return e;
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return {};
}

}  // namespace korvel::win32
