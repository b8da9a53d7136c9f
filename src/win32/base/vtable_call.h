// Calls into COM-style objects by virtual-table slot, for interfaces this
// program declares no type for (MSAA getters read by number, the Windows
// Runtime's OCR classes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvel::win32 {

// The most machine words VTableCall passes after the object.
inline constexpr std::size_t kVTableMaxWords = 12;

// Calls slot of obj's virtual table (__stdcall) with obj first and the n
// words after it; answers the call's raw result (an HRESULT). n above
// kVTableMaxWords is a programming fault (core::Fail).
std::int32_t VTableCall(void* obj, int slot, const std::uintptr_t* words, std::size_t n);

}  // namespace korvel::win32
