// Accessibility trees: the MSAA objects of a window's client area, read
// through the IAccessible slots by number, listed depth first within a depth
// and a count limit. Everything here runs on the executor thread (a
// single-threaded COM apartment) and keeps nothing between calls.
//
// Others may use AccTree (the operation), AccRef with accRoot/accAt and
// accVTCall (the sign-in pages read through the same getters).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "win32/dispatch/call_reply.h"
#include "win32/window/window_info.h"

struct IUnknown;

namespace korvel::win32 {

struct AccQuery {
  std::vector<std::int32_t> Path;  // child positions from the client object
  std::int32_t Depth = 0;          // levels expanded below the start node
  std::int32_t Limit = 0;          // the most nodes listed
  bool VisibleOnly = false;
  std::vector<std::int32_t> Leaf;  // roles listed but not expanded
  template <class V>
  void Fields(V& v) {
    v("Path", Path);
    v("Depth", Depth);
    v("Limit", Limit);
    v("VisibleOnly", VisibleOnly);
    v("Leaf", Leaf);
  }
};

struct AccNode {
  std::optional<std::vector<std::int32_t>> Path;
  std::int32_t Role = -1;
  std::string Name;
  std::string Value;
  std::uint32_t State = 0;
  win32::Rect Rect;
  std::int32_t Kids = 0;
  template <class V>
  void Fields(V& v) {
    v("Path", Path);
    v("Role", Role);
    v("Name", Name);
    v("Value", Value);
    v("State", State);
    v("Rect", Rect);
    v("Kids", Kids);
  }
};

// IAccessible slots read by number.
inline constexpr int kAccChildCount = 8;
inline constexpr int kAccName = 10;
inline constexpr int kAccValue = 11;
inline constexpr int kAccRole = 13;
inline constexpr int kAccState = 14;
inline constexpr int kAccLocation = 22;
inline constexpr int kAccDoDefaultAction = 25;
inline constexpr int kAccPutValue = 27;

// Calls slot (below 32) of obj's virtual table with obj first and words
// after it; answers the raw HRESULT.
std::int32_t accVTCall(IUnknown* obj, int slot, const std::vector<std::uintptr_t>& words);

// One accessible element: an object (one reference held, released by the
// owner) and a child id, 0 for the object itself.
class AccRef {
 public:
  AccRef() = default;
  AccRef(IUnknown* obj, std::int32_t child) : obj_(obj), child_(child) {}  // takes over a reference
  ~AccRef() { reset(); }
  AccRef(const AccRef&) = delete;
  AccRef& operator=(const AccRef&) = delete;
  AccRef(AccRef&& o) noexcept : obj_(o.obj_), child_(o.child_) { o.obj_ = nullptr; }
  AccRef& operator=(AccRef&& o) noexcept;
  void reset();

  IUnknown* obj() const { return obj_; }
  std::int32_t child() const { return child_; }
  explicit operator bool() const { return obj_ != nullptr; }

  // Getters; none fails, each answers a neutral value instead.
  std::string str(int slot) const;   // "" unless S_OK with a text
  std::int64_t num(int slot) const;  // the 32-bit value as unsigned, or -1
  std::int32_t count() const;        // 0 for a simple child
  win32::Rect rect() const;
  std::vector<AccRef> kids() const;  // one entry per child place, empty entries kept
  // Another reference to the same element.
  AccRef copy() const;
  // put_accValue with text; true only on S_OK. The text's BSTR is wiped
  // before it is freed (it may hold a password).
  bool put(const std::string& text) const;
  // accDoDefaultAction; the element's answer.
  std::int32_t doDefaultAction() const;
  // The node at path; false when visibleOnly leaves it out.
  bool node(const std::vector<std::int32_t>& path, bool visibleOnly, AccNode& out) const;

 private:
  IUnknown* obj_ = nullptr;
  std::int32_t child_ = 0;
};

// The client-area object of a window.
core::Error accRoot(Handle h, AccRef& out);
// The element a path of child positions leads to from accRoot.
core::Error accAt(Handle h, const std::vector<std::int32_t>& path, AccRef& out);

// The operation "AccTree". A window that does not answer within
// kAccAnswerMs is refused at once, and the walk stops at kAccTreeLimitMs
// with the nodes read so far.
inline constexpr std::uint32_t kAccAnswerMs = 2000;
inline constexpr std::uint32_t kAccTreeLimitMs = 10000;
std::tuple<std::optional<std::vector<AccNode>>, core::Error> AccTree(Handle h, AccQuery q);

}  // namespace korvel::win32
