#include "win32/window/control_memory.h"

#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <thread>

#include "core/failure.h"
#include "core/utf.h"
#include "win32/base/error.h"
#include "win32/window/send_timeout.h"
#include "win32/window/window_info.h"
#include "win32/window/window_text.h"

namespace korvel::win32 {

namespace {

constexpr DWORD kRemoteAccess = PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE;

constexpr std::size_t kStatusBlock = 2048;
constexpr int kMaxStatusParts = 32;
constexpr unsigned kMaxStatusText = 1000;

constexpr std::size_t kTreeBlock = 1024;
constexpr std::size_t kTreeImage = 964;  // the item record and its text room
constexpr std::size_t kTreeTextAt = 64;
constexpr std::size_t kTreeTextRoom = 900;
constexpr std::size_t kTreeImageAt = 24;
constexpr int kMaxSiblings = 2000;

void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::int32_t get32(std::string_view b) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) << (8 * i);
  return static_cast<std::int32_t>(v);
}

bool systemIs64Bit() {
  if (sizeof(void*) == 8) return true;
  SYSTEM_INFO si{};
  ::GetNativeSystemInfo(&si);
  return si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
         si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64 || si.wProcessorArchitecture == 12;  // ARM64
}

[[noreturn]] void statusBusy() {
  core::Fail("the program does not respond (busy): its status bar is unverified; try again in a moment");
}

std::vector<std::string> readStatusParts(Handle h) {
  auto [parts, ok] = SendTimeout(h, SB_GETPARTS, 0, 0, kControlTextMs);
  if (!ok) statusBusy();
  auto n = static_cast<std::intptr_t>(parts);
  if (n <= 0 || n > kMaxStatusParts) core::Fail("status bar parts are unverified");
  remote block;
  if (core::Error e = openRemote(h, kStatusBlock, block)) core::Fail("status bar is unverified: %v", e);
  std::vector<std::string> texts;
  for (std::intptr_t i = 0; i < n; ++i) {
    auto [lenAnswer, ok1] = SendTimeout(h, SB_GETTEXTLENGTHW, static_cast<Handle>(i), 0, kControlTextMs);
    if (!ok1) statusBusy();
    unsigned len = LOWORD(lenAnswer);
    if (len > kMaxStatusText) core::Fail("status bar text is too long: unverified");
    if (len == 0) {
      texts.emplace_back();
      continue;
    }
    auto [got, ok2] = SendTimeout(h, SB_GETTEXTW, static_cast<Handle>(i), block.mem(), kControlTextMs);
    if (!ok2) statusBusy();
    if (LOWORD(got) != len) core::Fail("status bar changed while it was read: unverified");
    std::size_t want = 2 * static_cast<std::size_t>(len) + 2;
    std::string bytes = block.read(0, want);
    if (bytes.size() < want) core::Fail("status bar text read is incomplete: unverified");
    texts.push_back(utf16z(bytes));
  }
  return texts;
}

// The item's record as the control reads it: TVIF_TEXT | TVIF_IMAGE, the
// text room at offset 64 of the block (32-bit TVITEMA layout).
std::string treeItemImage(std::uintptr_t block, Handle item) {
  std::string b(kTreeImage, '\0');
  put32(b, 0, TVIF_TEXT | TVIF_IMAGE);
  put32(b, 4, static_cast<std::uint32_t>(item));
  put32(b, 16, static_cast<std::uint32_t>(block + kTreeTextAt));
  put32(b, 20, kTreeTextRoom);
  return b;
}

Handle nextItem(Handle h, unsigned how, Handle item) {
  return std::get<0>(SendTimeout(h, TVM_GETNEXTITEM, how, item, kTreeMs));
}

}  // namespace

std::string remote::read(std::size_t offset, std::size_t n) const {
  std::string out(n, '\0');
  SIZE_T got = 0;
  if (!::ReadProcessMemory(proc_.get(), reinterpret_cast<LPCVOID>(mem_ + offset), out.data(), n, &got)) got = 0;
  out.resize(got);
  return out;
}

void remote::write(std::string_view bytes) const {
  SIZE_T put = 0;
  ::WriteProcessMemory(proc_.get(), reinterpret_cast<LPVOID>(mem_), bytes.data(), bytes.size(), &put);
}

void remote::close() {
  if (proc_ && mem_) ::VirtualFreeEx(proc_.get(), reinterpret_cast<LPVOID>(mem_), 0, MEM_RELEASE);
  mem_ = 0;
  proc_.reset();
}

bool has64BitPointers(bool systemIs64, bool targetUnderWOW64) { return systemIs64 && !targetUnderWOW64; }

core::Error openRemote(Handle h, std::size_t size, remote& out) {
  UniqueHandle proc(::OpenProcess(kRemoteAccess, FALSE, PIDOf(h)));
  if (!proc) return LastError("OpenProcess");
  // Our block holds 32-bit addresses and records: a process with 64-bit
  // pointers would read them as garbage.
  BOOL wow64 = FALSE;
  if (systemIs64Bit()) {
    if (!::IsWow64Process(proc.get(), &wow64)) return LastError("IsWow64Process");
    if (has64BitPointers(true, wow64 != FALSE))
      return core::Error::New("the program is a 64-bit process, which this 32-bit agent cannot read this way");
  }
  void* mem = ::VirtualAllocEx(proc.get(), nullptr, size, MEM_COMMIT, PAGE_READWRITE);
  if (!mem) return LastError("VirtualAllocEx");
  out = remote(std::move(proc), reinterpret_cast<std::uintptr_t>(mem));
  return {};
}

std::string Ansi(std::string_view bytes) {
  std::size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  if (bytes.empty()) return "";
  int n = ::MultiByteToWideChar(1250, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(1250, 0, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
  return core::Narrow(w);
}

std::vector<std::string> statusPartsWithin(Handle h, std::chrono::milliseconds retryTime) {
  auto deadline = std::chrono::steady_clock::now() + retryTime;
  for (;;) {
    try {
      return readStatusParts(h);
    } catch (...) {
      if (std::chrono::steady_clock::now() >= deadline) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::vector<std::string> StatusParts(Handle h) { return statusPartsWithin(h, std::chrono::seconds(3)); }

namespace {
// One tree's answer at most: items, and bytes of their names and groups.
constexpr std::size_t kMaxTreeItems = 200000;
constexpr std::size_t kMaxTreeBytes = 32u << 20;
}  // namespace

std::optional<std::vector<TreeItem>> TreeItems(Handle h) {
  remote block;
  if (core::Error e = openRemote(h, kTreeBlock, block)) core::Fail("cannot read the tree: %v", e);
  std::optional<std::vector<TreeItem>> items;
  Handle root = nextItem(h, TVGN_ROOT, 0);

  // Each item before its children, children before the next sibling; an
  // explicit stack, so a deep tree cannot exhaust the thread's stack.
  struct Run {
    Handle item;
    int level;
    std::string group;
    int count = 0;        // items of this run of siblings so far
    bool walked = false;  // item appended and its children walked
  };
  std::vector<Run> stack;
  stack.push_back({root, 0, ""});
  std::size_t treeBytes = 0;
  while (!stack.empty()) {
    Run& run = stack.back();
    if (run.walked) {
      run.item = nextItem(h, TVGN_NEXT, run.item);
      run.walked = false;
      ++run.count;
      continue;
    }
    if (run.item == 0 || run.count >= kMaxSiblings) {
      stack.pop_back();
      continue;
    }
    block.write(treeItemImage(block.mem(), run.item));
    auto [got, ok] = SendTimeout(h, TVM_GETITEMA, 0, block.mem(), kTreeMs);
    if (!ok || got == 0) core::Fail("a tree item could not be read: the tree is unverified");
    std::string text = block.read(kTreeTextAt, kTreeTextRoom);
    std::string image = block.read(kTreeImageAt, 4);
    if (text.size() < kTreeTextRoom || image.size() < 4)
      core::Fail("a tree item was read incomplete: the tree is unverified");
    if (!items) items.emplace();
    // The control ends the text with a NUL within its room; a control that
    // fills the room whole is cut there too.
    text.resize(kTreeTextRoom - 1);
    // However large the control, the answer stays within bounds: each item
    // carries its ancestors' names, so a deep tree grows as its depth squared.
    if (items->size() >= kMaxTreeItems)
      core::Fail("the tree has more than %d items: the tree is unverified", kMaxTreeItems);
    std::string name = Ansi(text);
    treeBytes += name.size() + run.group.size();
    if (treeBytes > kMaxTreeBytes)
      core::Fail("the tree's item names pass %d MiB: the tree is unverified", kMaxTreeBytes >> 20);
    items->push_back({run.item, std::move(name), run.group, run.level, false, get32(image)});
    std::size_t at = items->size() - 1;
    // Expanding first makes trees that fill their branches on demand show them.
    SendTimeout(h, TVM_EXPAND, TVE_EXPAND, run.item, kTreeMs);
    Handle child = nextItem(h, TVGN_CHILD, run.item);
    run.walked = true;
    if (child != 0) {
      (*items)[at].Folder = true;
      const std::string& name = (*items)[at].Name;
      std::string group = run.group.empty() ? name : run.group + " > " + name;
      int level = run.level + 1;
      stack.push_back({child, level, std::move(group)});  // `run` is not used after this
    }
  }
  return items;
}

}  // namespace korvel::win32
