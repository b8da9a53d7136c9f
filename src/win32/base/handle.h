// One owner type per kind of Win32 resource: it closes the resource in its
// destructor, moves and never copies. Code that opens something puts it in
// its owner on the next line, so no error path leaks it.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

#include <utility>

namespace korvel::win32 {

template <class T, class Traits>
class Unique {
 public:
  Unique() = default;
  explicit Unique(T v) : v_(v) {}
  ~Unique() { reset(); }
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  Unique(Unique&& o) noexcept : v_(o.release()) {}
  Unique& operator=(Unique&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }

  T get() const { return v_; }
  explicit operator bool() const { return Traits::Valid(v_); }
  T release() { return std::exchange(v_, Traits::Invalid()); }
  void reset(T v = Traits::Invalid()) {
    if (Traits::Valid(v_)) Traits::Close(v_);
    v_ = v;
  }
  // For out-parameters: frees the old value and hands out the slot.
  T* put() {
    reset();
    return &v_;
  }

 private:
  T v_ = Traits::Invalid();
};

// Kernel handles: both NULL and INVALID_HANDLE_VALUE mean none.
struct HandleTraits {
  static HANDLE Invalid() { return nullptr; }
  static bool Valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { ::CloseHandle(h); }
};
using UniqueHandle = Unique<HANDLE, HandleTraits>;

struct RegKeyTraits {
  static HKEY Invalid() { return nullptr; }
  static bool Valid(HKEY k) { return k != nullptr; }
  static void Close(HKEY k) { ::RegCloseKey(k); }
};
using RegKey = Unique<HKEY, RegKeyTraits>;

struct ModuleTraits {
  static HMODULE Invalid() { return nullptr; }
  static bool Valid(HMODULE m) { return m != nullptr; }
  static void Close(HMODULE m) { ::FreeLibrary(m); }
};
using Module = Unique<HMODULE, ModuleTraits>;

template <class G>
struct GdiTraits {
  static G Invalid() { return nullptr; }
  static bool Valid(G g) { return g != nullptr; }
  static void Close(G g) { ::DeleteObject(g); }
};
template <class G>
using GdiObject = Unique<G, GdiTraits<G>>;
using Bitmap = GdiObject<HBITMAP>;
using Font = GdiObject<HFONT>;
using Brush = GdiObject<HBRUSH>;
using Region = GdiObject<HRGN>;

// A device context made with CreateCompatibleDC or CreateDC.
struct MemoryDCTraits {
  static HDC Invalid() { return nullptr; }
  static bool Valid(HDC d) { return d != nullptr; }
  static void Close(HDC d) { ::DeleteDC(d); }
};
using MemoryDC = Unique<HDC, MemoryDCTraits>;

struct LocalTraits {
  static HLOCAL Invalid() { return nullptr; }
  static bool Valid(HLOCAL p) { return p != nullptr; }
  static void Close(HLOCAL p) { ::LocalFree(p); }
};
using LocalMemory = Unique<HLOCAL, LocalTraits>;

struct CoTaskTraits {
  static void* Invalid() { return nullptr; }
  static bool Valid(void* p) { return p != nullptr; }
  static void Close(void* p) { ::CoTaskMemFree(p); }
};
using CoTaskMemory = Unique<void*, CoTaskTraits>;

struct FindTraits {
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static bool Valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { ::FindClose(h); }
};
using FindHandle = Unique<HANDLE, FindTraits>;

// A DC from GetDC or GetWindowDC, released to its window.
class WindowDC {
 public:
  WindowDC() = default;
  WindowDC(HWND hwnd, HDC dc) : hwnd_(hwnd), dc_(dc) {}
  static WindowDC Get(HWND hwnd) { return WindowDC(hwnd, ::GetDC(hwnd)); }
  ~WindowDC() { reset(); }
  WindowDC(const WindowDC&) = delete;
  WindowDC& operator=(const WindowDC&) = delete;
  WindowDC(WindowDC&& o) noexcept : hwnd_(o.hwnd_), dc_(std::exchange(o.dc_, nullptr)) {}
  WindowDC& operator=(WindowDC&& o) noexcept {
    if (this != &o) {
      reset();
      hwnd_ = o.hwnd_;
      dc_ = std::exchange(o.dc_, nullptr);
    }
    return *this;
  }
  HDC get() const { return dc_; }
  explicit operator bool() const { return dc_ != nullptr; }
  void reset() {
    if (dc_) ::ReleaseDC(hwnd_, dc_);
    dc_ = nullptr;
  }

 private:
  HWND hwnd_ = nullptr;
  HDC dc_ = nullptr;
};

// Selects an object into a DC and puts the old one back at scope end.
class SelectObjectScope {
 public:
  SelectObjectScope(HDC dc, HGDIOBJ obj) : dc_(dc), old_(::SelectObject(dc, obj)) {}
  ~SelectObjectScope() {
    if (old_ && old_ != HGDI_ERROR) ::SelectObject(dc_, old_);
  }
  SelectObjectScope(const SelectObjectScope&) = delete;
  SelectObjectScope& operator=(const SelectObjectScope&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

// A COM interface pointer.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller already holds.
  explicit ComPtr(T* p) : p_(p) {}
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr& operator=(const ComPtr& o) {
    if (this != &o) {
      if (o.p_) o.p_->AddRef();
      reset();
      p_ = o.p_;
    }
    return *this;
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  // Adds a reference of its own.
  static ComPtr Borrow(T* p) {
    if (p) p->AddRef();
    return ComPtr(p);
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  T* detach() { return std::exchange(p_, nullptr); }
  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  template <class U>
  HRESULT As(const IID& iid, ComPtr<U>& out) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(iid, out.put_void());
  }

 private:
  T* p_ = nullptr;
};

class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const wchar_t* s) : b_(s ? ::SysAllocString(s) : nullptr) {}
  Bstr(const wchar_t* s, UINT len) : b_(::SysAllocStringLen(s, len)) {}
  ~Bstr() { reset(); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr(Bstr&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  Bstr& operator=(Bstr&& o) noexcept {
    if (this != &o) {
      reset();
      b_ = std::exchange(o.b_, nullptr);
    }
    return *this;
  }
  BSTR get() const { return b_; }
  BSTR* put() {
    reset();
    return &b_;
  }
  UINT size() const { return b_ ? ::SysStringLen(b_) : 0; }
  void reset() {
    if (b_) ::SysFreeString(std::exchange(b_, nullptr));
  }

 private:
  BSTR b_ = nullptr;
};

class Variant {
 public:
  Variant() { ::VariantInit(&v_); }
  ~Variant() { ::VariantClear(&v_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  Variant(Variant&& o) noexcept {
    v_ = o.v_;
    ::VariantInit(&o.v_);
  }
  Variant& operator=(Variant&& o) noexcept {
    if (this != &o) {
      ::VariantClear(&v_);
      v_ = o.v_;
      ::VariantInit(&o.v_);
    }
    return *this;
  }
  VARIANT* get() { return &v_; }
  const VARIANT* get() const { return &v_; }
  VARIANT* put() {
    ::VariantClear(&v_);
    return &v_;
  }
  VARTYPE type() const { return v_.vt; }

 private:
  VARIANT v_;
};

// Runs a clean-up that is no resource (restoring a state) at scope end.
template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() {
    if (armed_) f_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  void dismiss() { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

}  // namespace korvel::win32
