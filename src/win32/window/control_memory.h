// Status bars and tree views answer their read messages only into memory of
// their own process: a small block is placed in the target, the control
// writes into it, and the block is copied back. The only place in the agent
// that writes into another process.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "win32/base/handle.h"
#include "win32/dispatch/call_reply.h"

namespace korvel::win32 {

struct TreeItem {
  Handle Item = 0;
  std::string Name;
  std::string Group;  // the ancestors' names from the top, joined by " > "
  int Level = 0;
  bool Folder = false;  // has at least one child (after it was expanded)
  int Image = 0;
  template <class V>
  void Fields(V& v) {
    v("Item", Item);
    v("Name", Name);
    v("Group", Group);
    v("Level", Level);
    v("Folder", Folder);
    v("Image", Image);
  }
};

// A block of memory in another process, freed with its process handle.
class remote {
 public:
  remote() = default;
  remote(UniqueHandle proc, std::uintptr_t mem) : proc_(std::move(proc)), mem_(mem) {}
  ~remote() { close(); }
  remote(remote&& o) noexcept : proc_(std::move(o.proc_)), mem_(std::exchange(o.mem_, 0)) {}
  remote& operator=(remote&& o) noexcept {
    if (this != &o) {
      close();
      proc_ = std::move(o.proc_);
      mem_ = std::exchange(o.mem_, 0);
    }
    return *this;
  }
  remote(const remote&) = delete;

  std::uintptr_t mem() const { return mem_; }
  // n bytes from mem + offset; fewer (or none) when the read fails.
  std::string read(std::size_t offset, std::size_t n) const;
  // The outcome is not tested: the next message and the length tests catch it.
  void write(std::string_view bytes) const;
  void close();

 private:
  UniqueHandle proc_;
  std::uintptr_t mem_ = 0;
};

// Whether a process of the given kind has 64-bit pointers: on a 64-bit
// Windows every process that does not run under WOW64.
bool has64BitPointers(bool systemIs64Bit, bool targetUnderWOW64);

// Opens the window's process and places a block of size bytes in it.
core::Error openRemote(Handle h, std::size_t size, remote& out);

// The bytes up to the first NUL, read as Windows-1250.
std::string Ansi(std::string_view bytes);

std::vector<std::string> StatusParts(Handle h);
// StatusParts with its time for retries given.
std::vector<std::string> statusPartsWithin(Handle h, std::chrono::milliseconds retryTime);
std::optional<std::vector<TreeItem>> TreeItems(Handle h);

}  // namespace korvel::win32
