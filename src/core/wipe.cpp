/*
 * Zeros buffers through a volatile pointer, so the writes stay even when nothing reads the memory
 * again.
 */
#include "core/wipe.h"

namespace korvel::core {

void WipeBytes(void* p, std::size_t n) {
  volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) b[i] = 0;
}

void Wipe(std::string& s) {
  // Brings bytes left beyond the current length within size(), without a reallocation.
  s.resize(s.capacity());
  WipeBytes(s.data(), s.size());
  s.clear();
}

void Wipe(std::wstring& s) {
  s.resize(s.capacity());
  WipeBytes(s.data(), s.size() * sizeof(wchar_t));
  s.clear();
}

void Wipe(std::vector<std::uint8_t>& v) {
  v.resize(v.capacity());
  WipeBytes(v.data(), v.size());
  v.clear();
}

}  // namespace korvel::core
