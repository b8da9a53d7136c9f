#include "win32/process/command_line.h"

#include <windows.h>
#include <winternl.h>

#include <vector>

#include "core/format.h"
#include "core/utf.h"
#include "win32/base/error.h"
#include "win32/base/handle.h"

namespace korvel::win32 {

namespace {

constexpr ULONG kProcessCommandLineInformation = 60;
constexpr ULONG kProcessWow64Information = 26;
constexpr ULONG kCommandLineBuffer = 64 * 1024;
// The longest command line Windows accepts, in UTF-16 units.
constexpr std::size_t kMaxCommandLineUnits = 32768;

using NtQueryInformationProcessFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
using NtWow64QueryInformationProcess64Fn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
using NtWow64ReadVirtualMemory64Fn = LONG(NTAPI*)(HANDLE, ULONG64, PVOID, ULONG64, PULONG64);

template <class F>
F ntdll(const char* name) {
  HMODULE m = ::GetModuleHandleW(L"ntdll.dll");
  return m ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(m, name))) : nullptr;
}

// The query of Windows 8.1 and later: a UNICODE_STRING followed by the text.
core::Error queryCommandLine(HANDLE process, std::string& out) {
  auto query = ntdll<NtQueryInformationProcessFn>("NtQueryInformationProcess");
  if (!query) return core::Error::New("NtQueryInformationProcess is missing");
  std::vector<std::uint8_t> buf(kCommandLineBuffer);
  ULONG len = 0;
  LONG st = query(process, kProcessCommandLineInformation, buf.data(), kCommandLineBuffer, &len);
  if (st < 0) return NtStatusError("NtQueryInformationProcess", st);
  UNICODE_STRING us;
  memcpy(&us, buf.data(), sizeof us);
  auto begin = reinterpret_cast<std::uintptr_t>(us.Buffer), base = reinterpret_cast<std::uintptr_t>(buf.data());
  if (us.Length == 0) {
    out.clear();
    return {};
  }
  if (begin < base || begin + us.Length > base + buf.size()) return core::Error::New("the command line answer is malformed");
  out = core::Narrow(std::wstring_view(reinterpret_cast<const wchar_t*>(us.Buffer), us.Length / 2));
  return {};
}

core::Error readMemory(HANDLE process, std::uint64_t address, void* into, std::size_t size, bool wide) {
  if (wide) {
    auto read = ntdll<NtWow64ReadVirtualMemory64Fn>("NtWow64ReadVirtualMemory64");
    if (!read) return core::Error::New("NtWow64ReadVirtualMemory64 is missing");
    ULONG64 got = 0;
    LONG st = read(process, address, into, size, &got);
    if (st < 0) return NtStatusError("NtWow64ReadVirtualMemory64", st);
    if (got != size) return core::Error::New("ReadProcessMemory: short read");
    return {};
  }
  if (address > UINTPTR_MAX) return core::Error::New("the address lies beyond this process's reach");
  SIZE_T got = 0;
  if (!::ReadProcessMemory(process, reinterpret_cast<LPCVOID>(static_cast<std::uintptr_t>(address)), into, size, &got))
    return LastError("ReadProcessMemory");
  if (got != size) return core::Error::New("ReadProcessMemory: short read");
  return {};
}

// The parameter block's command line, through the process environment block.
// Offsets of the 32-bit and 64-bit layouts: PEB.ProcessParameters at 0x10 or
// 0x20, RTL_USER_PROCESS_PARAMETERS.CommandLine at 0x40 or 0x70.
core::Error pebCommandLine(HANDLE process, std::string& out) {
  auto query = ntdll<NtQueryInformationProcessFn>("NtQueryInformationProcess");
  if (!query) return core::Error::New("NtQueryInformationProcess is missing");
  BOOL selfWow = FALSE, targetWow = FALSE;
  ::IsWow64Process(::GetCurrentProcess(), &selfWow);
  ::IsWow64Process(process, &targetWow);
  std::uint64_t peb = 0;
  bool wide = false;  // the target is a 64-bit process seen from this 32-bit one
  if (selfWow && !targetWow) {
    auto query64 = ntdll<NtWow64QueryInformationProcess64Fn>("NtWow64QueryInformationProcess64");
    if (!query64) return core::Error::New("NtWow64QueryInformationProcess64 is missing");
    struct {
      LONG ExitStatus;
      ULONG pad;
      ULONG64 PebBaseAddress, AffinityMask;
      LONG BasePriority;
      ULONG pad2;
      ULONG64 UniqueProcessId, InheritedFromUniqueProcessId;
    } info64{};
    LONG st = query64(process, 0, &info64, sizeof info64, nullptr);
    if (st < 0) return NtStatusError("NtWow64QueryInformationProcess64", st);
    peb = info64.PebBaseAddress;
    wide = true;
  } else if (selfWow && targetWow) {
    ULONG_PTR peb32 = 0;
    LONG st = query(process, kProcessWow64Information, &peb32, sizeof peb32, nullptr);
    if (st < 0) return NtStatusError("NtQueryInformationProcess", st);
    peb = peb32;
  } else {
    PROCESS_BASIC_INFORMATION info{};
    LONG st = query(process, ProcessBasicInformation, &info, sizeof info, nullptr);
    if (st < 0) return NtStatusError("NtQueryInformationProcess", st);
    peb = reinterpret_cast<std::uintptr_t>(info.PebBaseAddress);
  }
  if (peb == 0) return core::Error::New("the process has no environment block");

  // A process that Wine starts writes its own parameter block while it
  // starts, and moves it to another place once (freeing the first): a read
  // that meets that move sees a block that is no longer there, or zeros.
  // The read counts only when the block's place and its command line's
  // length and place are the same after it as before it.
  struct Place {
    std::uint64_t params = 0, text = 0;
    std::uint16_t length = 0;
    bool operator==(const Place&) const = default;
  };
  auto place = [&](Place& at) -> core::Error {
    if (wide) {
      if (core::Error e = readMemory(process, peb + 0x20, &at.params, 8, true)) return e;
      if (at.params == 0) return core::Error::New("the process has no parameter block yet");
      if (core::Error e = readMemory(process, at.params + 0x70, &at.length, 2, true)) return e;
      if (core::Error e = readMemory(process, at.params + 0x78, &at.text, 8, true)) return e;
    } else {
      std::uint32_t p32 = 0, t32 = 0;
      if (core::Error e = readMemory(process, peb + 0x10, &p32, 4, false)) return e;
      if (p32 == 0) return core::Error::New("the process has no parameter block yet");
      if (core::Error e = readMemory(process, p32 + 0x40ull, &at.length, 2, false)) return e;
      if (core::Error e = readMemory(process, p32 + 0x44ull, &t32, 4, false)) return e;
      at.params = p32;
      at.text = t32;
    }
    return {};
  };
  constexpr int kReads = 8;
  for (int i = 0; i < kReads; ++i) {
    Place before, after;
    if (core::Error e = place(before)) return e;
    if (before.length % 2 != 0 || before.length / 2 > kMaxCommandLineUnits)
      return core::Error::New("the command line is malformed");
    std::wstring units(before.length / 2, L'\0');
    core::Error read;
    if (before.length > 0) read = readMemory(process, before.text, units.data(), before.length, wide);
    if (core::Error e = place(after)) return e;
    if (!(after == before)) continue;  // moved under the read: read again
    if (read) return read;
    out = core::Narrow(units);
    return {};
  }
  return core::Error::New("the command line kept moving while it was read");
}

}  // namespace

core::Error readCommandLine(std::uint32_t pid, std::string& out) {
  out.clear();
  UniqueHandle limited(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!limited) return core::Errorf("command line of pid %d: %v", pid, LastError("OpenProcess"));
  core::Error direct = queryCommandLine(limited.get(), out);
  if (!direct) return {};
  // Reading another process's memory needs more rights than the query.
  UniqueHandle full(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
  if (!full)
    return core::Errorf("command line of pid %d: %v; from its memory: %v", pid, direct, LastError("OpenProcess"));
  if (core::Error e = pebCommandLine(full.get(), out)) {
    out.clear();
    return core::Errorf("command line of pid %d: %v; from its memory: %v", pid, direct, e);
  }
  return {};
}

std::string commandLine(std::uint32_t pid) {
  std::string out;
  if (readCommandLine(pid, out)) return "";
  return out;
}

}  // namespace korvel::win32
