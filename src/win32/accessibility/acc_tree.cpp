#include "win32/accessibility/acc_tree.h"

#include <windows.h>
#include <oleacc.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "core/failure.h"
#include "core/format.h"
#include "core/utf.h"
#include "core/wipe.h"
#include "win32/base/vtable_call.h"
#include "win32/window/send_timeout.h"

namespace korvel::win32 {

namespace {

// {618736E0-3C3D-11CF-810C-00AA00389B71}
const IID kIIDAccessible = {0x618736E0, 0x3C3D, 0x11CF, {0x81, 0x0C, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

constexpr LONG kObjIDClient = -4;
constexpr std::uint32_t kStateInvisible = 0x8000;

// The child id as a VARIANT of kind VT_I4 passed by value: four machine
// words on the stack.
struct ChildWords {
  std::uintptr_t w[sizeof(VARIANT) / sizeof(std::uintptr_t)];
  explicit ChildWords(std::int32_t child) {
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = child;
    static_assert(sizeof v == sizeof w);
    std::memcpy(w, &v, sizeof w);
  }
};

std::uintptr_t word(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

std::string pathText(const std::vector<std::int32_t>& path) {
  std::string s = "[";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) s += ' ';
    s += std::to_string(path[i]);
  }
  return s + "]";
}

}  // namespace

std::int32_t accVTCall(IUnknown* obj, int slot, const std::vector<std::uintptr_t>& words) {
  if (slot < 0 || slot >= 32) core::Fail("accVTCall: slot %d is not below 32", slot);
  return VTableCall(obj, slot, words.data(), words.size());
}

AccRef& AccRef::operator=(AccRef&& o) noexcept {
  if (this != &o) {
    reset();
    obj_ = std::exchange(o.obj_, nullptr);
    child_ = o.child_;
  }
  return *this;
}

void AccRef::reset() {
  if (obj_) std::exchange(obj_, nullptr)->Release();
}

std::string AccRef::str(int slot) const {
  if (!obj_) return "";
  ChildWords c(child_);
  BSTR b = nullptr;
  std::int32_t hr = accVTCall(obj_, slot, {c.w[0], c.w[1], c.w[2], c.w[3], word(&b)});
  if (hr != S_OK || !b) return "";
  std::string text = core::Narrow(std::wstring_view(b, ::SysStringLen(b)));
  ::SysFreeString(b);
  return text;
}

std::int64_t AccRef::num(int slot) const {
  if (!obj_) return -1;
  ChildWords c(child_);
  VARIANT out;
  ::VariantInit(&out);
  if (accVTCall(obj_, slot, {c.w[0], c.w[1], c.w[2], c.w[3], word(&out)}) != S_OK) return -1;
  std::int64_t n = -1;
  if (out.vt == VT_I4 || out.vt == VT_UI4 || out.vt == VT_INT) n = static_cast<std::uint32_t>(out.lVal);
  ::VariantClear(&out);
  return n;
}

std::int32_t AccRef::count() const {
  if (!obj_ || child_ != 0) return 0;
  LONG n = 0;
  if (accVTCall(obj_, kAccChildCount, {word(&n)}) != S_OK) return 0;
  return n;
}

win32::Rect AccRef::rect() const {
  if (!obj_) return {};
  ChildWords c(child_);
  LONG l = 0, t = 0, w = 0, h = 0;
  if (accVTCall(obj_, kAccLocation, {word(&l), word(&t), word(&w), word(&h), c.w[0], c.w[1], c.w[2], c.w[3]}) !=
      S_OK)
    return {};
  auto add = [](LONG a, LONG b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
  };
  return {l, t, add(l, w), add(t, h)};
}

std::vector<AccRef> AccRef::kids() const {
  std::vector<AccRef> out;
  std::int32_t n = count();
  if (n <= 0) return out;
  std::vector<VARIANT> got(static_cast<std::size_t>(n));
  for (auto& v : got) ::VariantInit(&v);
  LONG obtained = 0;
  HRESULT hr = ::AccessibleChildren(reinterpret_cast<IAccessible*>(obj_), 0, n, got.data(), &obtained);
  if (FAILED(hr)) return out;
  if (obtained < 0) obtained = 0;
  if (obtained > n) obtained = n;
  for (LONG i = 0; i < obtained; ++i) {
    VARIANT& v = got[static_cast<std::size_t>(i)];
    if (v.vt == VT_I4) {
      obj_->AddRef();
      out.emplace_back(obj_, v.lVal);
    } else if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) {
      IUnknown* p = v.vt == VT_DISPATCH ? static_cast<IUnknown*>(v.pdispVal) : v.punkVal;
      void* acc = nullptr;
      if (p) {
        HRESULT q = p->QueryInterface(kIIDAccessible, &acc);
        p->Release();
        if (FAILED(q)) acc = nullptr;
      }
      out.emplace_back(static_cast<IUnknown*>(acc), 0);
    } else {
      ::VariantClear(&v);
      out.emplace_back();
    }
  }
  return out;
}

AccRef AccRef::copy() const {
  if (!obj_) return {};
  obj_->AddRef();
  return AccRef(obj_, child_);
}

bool AccRef::put(const std::string& text) const {
  if (!obj_) return false;
  ChildWords c(child_);
  std::wstring w = core::Widen(text);
  BSTR b = ::SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
  core::Wipe(w);
  if (!b) return false;
  std::int32_t hr = accVTCall(obj_, kAccPutValue, {c.w[0], c.w[1], c.w[2], c.w[3], word(b)});
  core::WipeBytes(b, ::SysStringByteLen(b));
  ::SysFreeString(b);
  return hr == S_OK;
}

std::int32_t AccRef::doDefaultAction() const {
  if (!obj_) return E_POINTER;
  ChildWords c(child_);
  return accVTCall(obj_, kAccDoDefaultAction, {c.w[0], c.w[1], c.w[2], c.w[3]});
}

bool AccRef::node(const std::vector<std::int32_t>& path, bool visibleOnly, AccNode& out) const {
  out = AccNode{};
  if (!path.empty()) out.Path = path;  // the client object itself: null
  std::int64_t state = num(kAccState);
  if (state == -1) state = 0;
  if (visibleOnly && (state & kStateInvisible)) return false;
  out.State = static_cast<std::uint32_t>(state);
  out.Role = static_cast<std::int32_t>(num(kAccRole));
  out.Name = str(kAccName);
  out.Value = str(kAccValue);
  out.Rect = rect();
  out.Kids = count();
  return true;
}

core::Error accRoot(Handle h, AccRef& out) {
  out.reset();
  void* p = nullptr;
  HRESULT hr = ::AccessibleObjectFromWindow(reinterpret_cast<HWND>(h), static_cast<DWORD>(kObjIDClient),
                                            kIIDAccessible, &p);
  if (hr >= 0 && p) {
    out = AccRef(static_cast<IUnknown*>(p), 0);
    return {};
  }
  if (p) static_cast<IUnknown*>(p)->Release();
  return core::Error::New(
      core::Format("no accessible object for window %#x (0x%08X)", h, static_cast<std::uint32_t>(hr)));
}

core::Error accAt(Handle h, const std::vector<std::int32_t>& path, AccRef& out) {
  AccRef cur;
  if (core::Error e = accRoot(h, cur)) return e;
  int level = 0;
  for (std::int32_t index : path) {
    ++level;
    std::vector<AccRef> list = cur.kids();
    cur.reset();
    if (index < 0 || static_cast<std::size_t>(index) >= list.size() || !list[static_cast<std::size_t>(index)])
      return core::Error::New(core::Format("accessible node %s is gone (level %d has %d children)", pathText(path),
                                           level, static_cast<int>(list.size())));
    cur = std::move(list[static_cast<std::size_t>(index)]);
  }
  out = std::move(cur);
  return {};
}

std::tuple<std::optional<std::vector<AccNode>>, core::Error> AccTree(Handle h, AccQuery q) {
  // A program that stopped answering would hold the executor in the first
  // cross-process call for as long as it hangs.
  if (::IsWindow(reinterpret_cast<HWND>(h)) && !Responsive(h, kAccAnswerMs))
    return {std::nullopt, core::Error::New(core::Format("window %#x is not responding", h))};
  AccRef start;
  if (core::Error e = accAt(h, q.Path, start)) return {std::nullopt, e};

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAccTreeLimitMs);
  std::vector<AccNode> list;
  core::Error err;

  // Depth first without recursion: each open level keeps its element, the
  // list of its children and the next position to visit.
  struct Level {
    AccRef self;
    std::vector<AccRef> kids;
    std::size_t next = 0;
    std::vector<std::int32_t> path;
    std::int32_t depth = 0;
  };
  std::vector<Level> open;
  auto leaf = [&](std::int32_t role) {
    for (std::int32_t r : q.Leaf)
      if (r == role) return true;
    return false;
  };
  // Lists one element; true when its children are to be visited.
  auto visit = [&](const AccRef& ref, const std::vector<std::int32_t>& path, std::int32_t depth) {
    AccNode n;
    if (!ref.node(path, q.VisibleOnly, n)) return false;
    std::int32_t kids = n.Kids, role = n.Role;
    list.push_back(std::move(n));
    if (depth >= q.Depth || kids == 0) return false;
    if (depth > 0 && leaf(role)) return false;
    return true;
  };
  auto full = [&] { return static_cast<std::int64_t>(list.size()) >= q.Limit; };
  auto late = [&] {
    if (std::chrono::steady_clock::now() < deadline) return false;
    err = core::Error::New(core::Format("the accessibility tree of window %#x took longer than %v", h,
                                        core::Duration(std::chrono::milliseconds(kAccTreeLimitMs))));
    return true;
  };

  if (!full() && visit(start, q.Path, 0)) {
    Level l;
    l.kids = start.kids();
    l.path = q.Path;
    open.push_back(std::move(l));
  }
  while (!open.empty() && !full() && !late()) {
    Level& top = open.back();
    if (top.next >= top.kids.size()) {
      open.pop_back();
      continue;
    }
    std::size_t i = top.next++;
    AccRef entry = std::move(top.kids[i]);
    if (!entry) continue;
    std::vector<std::int32_t> path = top.path;
    path.push_back(static_cast<std::int32_t>(i));
    std::int32_t depth = top.depth + 1;
    if (visit(entry, path, depth)) {
      Level l;
      l.kids = entry.kids();
      l.self = std::move(entry);
      l.path = std::move(path);
      l.depth = depth;
      open.push_back(std::move(l));  // top is not used after this
    }
  }
  open.clear();
  start.reset();
  if (list.empty()) return {std::nullopt, err};
  return {std::move(list), err};
}

}  // namespace korvel::win32
