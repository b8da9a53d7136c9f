#include "win32/base/vtable_call.h"

#include <windows.h>

#include <utility>

#include "core/failure.h"

namespace korvel::win32 {

namespace {

template <std::size_t... I>
std::int32_t callWords(void* fn, void* obj, const std::uintptr_t* w, std::index_sequence<I...>) {
  using F = HRESULT(__stdcall*)(void*, decltype((void)I, std::uintptr_t{})...);
  return reinterpret_cast<F>(fn)(obj, w[I]...);
}

template <std::size_t N>
std::int32_t callN(void* fn, void* obj, const std::uintptr_t* w) {
  return callWords(fn, obj, w, std::make_index_sequence<N>{});
}

}  // namespace

std::int32_t VTableCall(void* obj, int slot, const std::uintptr_t* w, std::size_t n) {
  if (!obj || slot < 0) core::Fail("VTableCall: no object or slot %d", slot);
  void* fn = (*static_cast<void***>(obj))[slot];
  switch (n) {
    case 0: return callN<0>(fn, obj, w);
    case 1: return callN<1>(fn, obj, w);
    case 2: return callN<2>(fn, obj, w);
    case 3: return callN<3>(fn, obj, w);
    case 4: return callN<4>(fn, obj, w);
    case 5: return callN<5>(fn, obj, w);
    case 6: return callN<6>(fn, obj, w);
    case 7: return callN<7>(fn, obj, w);
    case 8: return callN<8>(fn, obj, w);
    case 9: return callN<9>(fn, obj, w);
    case 10: return callN<10>(fn, obj, w);
    case 11: return callN<11>(fn, obj, w);
    case 12: return callN<12>(fn, obj, w);
  }
  core::Fail("VTableCall: %d words is more than %d", static_cast<int>(n), static_cast<int>(kVTableMaxWords));
}

}  // namespace korvel::win32
