#include "win32/ocr/ocr.h"

#include <windows.h>

#include <cmath>
#include <functional>
#include <map>
#include <thread>

#include "core/failure.h"
#include "core/format.h"
#include "core/utf.h"
#include "win32/base/error.h"
#include "win32/base/vtable_call.h"

namespace korvel::win32 {

namespace {

using HSTRING = struct HSTRING__*;

// {5BFFA85A-3384-3540-9940-699120D428A8}
const GUID kIOcrEngineStatics = {0x5BFFA85A, 0x3384, 0x3540, {0x99, 0x40, 0x69, 0x91, 0x20, 0xD4, 0x28, 0xA8}};
// {9B0252AC-0C27-44F8-B792-9793FB66C63E}
const GUID kILanguageFactory = {0x9B0252AC, 0x0C27, 0x44F8, {0xB7, 0x92, 0x97, 0x93, 0xFB, 0x66, 0xC6, 0x3E}};
// {DF0385DB-672F-4A9D-806E-C2442F343E86}
const GUID kISoftwareBitmapStatics = {0xDF0385DB, 0x672F, 0x4A9D, {0x80, 0x6E, 0xC2, 0x44, 0x2F, 0x34, 0x3E, 0x86}};
// {320B7E22-3CB0-4CDF-8663-1D28910065EB}
const GUID kICryptographicBufferStatics = {0x320B7E22, 0x3CB0, 0x4CDF, {0x86, 0x63, 0x1D, 0x28, 0x91, 0x00, 0x65, 0xEB}};
// {00000036-0000-0000-C000-000000000046}
const GUID kIAsyncInfo = {0x00000036, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

constexpr std::uint32_t kBgra8 = 87;
constexpr HRESULT kChangedMode = static_cast<HRESULT>(0x80010106);

// Virtual-table slots.
constexpr int kQueryInterface = 0, kRelease = 2;
constexpr int kMaxImageDimension = 6, kTryCreateFromLanguage = 9, kTryCreateFromUserProfileLanguages = 10;
constexpr int kCreateLanguage = 6, kCreateCopyFromBuffer = 9, kCreateFromByteArray = 9, kRecognizeAsync = 6;
constexpr int kGetResults = 8, kGetStatus = 7, kGetErrorCode = 8, kCancel = 9, kClose = 10;
constexpr int kGetLines = 6, kGetWords = 6, kGetAt = 6, kGetSize = 7, kBoundingRect = 6, kWordText = 7;

// The Windows Runtime's string and activation functions (combase.dll,
// absent before Windows 8: looked up, never imported).
struct Runtime {
  HRESULT(WINAPI* RoInitialize)(int) = nullptr;
  HRESULT(WINAPI* RoGetActivationFactory)(HSTRING, const GUID&, void**) = nullptr;
  HRESULT(WINAPI* WindowsCreateString)(const wchar_t*, UINT32, HSTRING*) = nullptr;
  HRESULT(WINAPI* WindowsDeleteString)(HSTRING) = nullptr;
  const wchar_t*(WINAPI* WindowsGetStringRawBuffer)(HSTRING, UINT32*) = nullptr;
};

template <class F>
bool lookUp(HMODULE m, const char* name, F& out) {
  out = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(m, name)));
  return out != nullptr;
}

core::Error loadRuntime(Runtime& rt) {
  wchar_t dir[MAX_PATH] = {};
  UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return LastError("GetSystemDirectoryW");
  std::wstring path = std::wstring(dir) + L"\\combase.dll";
  HMODULE m = ::LoadLibraryW(path.c_str());  // kept for the life of the process
  if (!m) return LastError("the Windows Runtime (combase.dll)");
  if (!lookUp(m, "RoInitialize", rt.RoInitialize) || !lookUp(m, "RoGetActivationFactory", rt.RoGetActivationFactory) ||
      !lookUp(m, "WindowsCreateString", rt.WindowsCreateString) ||
      !lookUp(m, "WindowsDeleteString", rt.WindowsDeleteString) ||
      !lookUp(m, "WindowsGetStringRawBuffer", rt.WindowsGetStringRawBuffer))
    return core::Error::New("the Windows Runtime (combase.dll) lacks its string or activation functions");
  return {};
}

// What the first use made; never reset. Only the executor thread uses it.
struct State {
  bool started = false;
  core::Error err;
  Runtime rt;
  void* ocrStatics = nullptr;
  void* languageFactory = nullptr;
  void* bitmapStatics = nullptr;
  void* bufferStatics = nullptr;
  std::uint32_t maxDimension = 0;
  std::map<std::string, void*> engines;
};
State& state() {
  static State s;
  return s;
}

std::uintptr_t word(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// A call by slot with at most seven words after the object.
core::Error call(void* obj, int slot, std::initializer_list<std::uintptr_t> words) {
  if (words.size() > 7) core::Fail("winrtObj.call: too many arguments");
  if (slot > 31) core::Fail("winrtObj.call: slot %d is past the table", slot);
  std::int32_t hr = VTableCall(obj, slot, words.begin(), words.size());
  if (hr >= 0) return {};
  return core::Error::New(core::Format("HRESULT 0x%08X", static_cast<std::uint32_t>(hr)));
}

void release(void* obj) {
  if (obj) VTableCall(obj, kRelease, nullptr, 0);
}

// Releases an object at the end of a scope.
struct Held {
  void* p = nullptr;
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { release(p); }
  void** put() { return &p; }
};

core::Error hstring(const std::string& text, HSTRING& out) {
  std::wstring w = core::Widen(text);
  out = nullptr;
  HRESULT hr = state().rt.WindowsCreateString(w.c_str(), static_cast<UINT32>(w.size()), &out);
  if (hr >= 0) return {};
  return core::Error::New(core::Format("WindowsCreateString: HRESULT 0x%08X", static_cast<std::uint32_t>(hr)));
}

core::Error str(void* obj, int slot, std::string& out) {
  out.clear();
  HSTRING h = nullptr;
  if (core::Error e = call(obj, slot, {word(&h)})) return e;
  UINT32 n = 0;
  const wchar_t* buf = state().rt.WindowsGetStringRawBuffer(h, &n);
  if (buf && n > 0) out = core::NarrowZ(buf, n);
  state().rt.WindowsDeleteString(h);
  return {};
}

core::Error factory(const char* name, const GUID& iid, void*& out) {
  HSTRING h = nullptr;
  if (core::Error e = hstring(name, h)) return e;
  HRESULT hr = state().rt.RoGetActivationFactory(h, iid, &out);
  state().rt.WindowsDeleteString(h);
  if (hr >= 0 && out) return {};
  out = nullptr;
  return core::Error::New(core::Format("%s: HRESULT 0x%08X", name, static_cast<std::uint32_t>(hr)));
}

core::Error await(void* op, std::chrono::milliseconds limit, void*& result) {
  result = nullptr;
  Held info;
  if (core::Error e = call(op, kQueryInterface, {word(&kIAsyncInfo), word(info.put())})) return e;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::int32_t status = 0;
    if (core::Error e = call(info.p, kGetStatus, {word(&status)})) return e;
    if (status == 1) break;
    if (status == 2) return core::Error::New("OCR was canceled");
    if (status == 3) {
      HRESULT code = 0;
      call(info.p, kGetErrorCode, {word(&code)});
      return core::Error::New(core::Format("OCR failed: HRESULT 0x%08X", static_cast<std::uint32_t>(code)));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      call(info.p, kCancel, {});
      return core::Error::New(core::Format("OCR timed out after %v", core::Duration(limit)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  core::Error e = call(op, kGetResults, {word(&result)});
  call(info.p, kClose, {});
  if (e) result = nullptr;
  return e;
}

core::Error softwareBitmap(const Image& img, void*& bitmap) {
  bitmap = nullptr;
  std::size_t n = static_cast<std::size_t>(img.width) * img.height;
  std::vector<std::uint8_t> bgra(n * 4);
  const std::uint8_t* src = img.pix.data();
  std::uint8_t* dst = bgra.data();
  for (std::size_t i = 0; i < n; ++i, src += 4, dst += 4) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
    dst[3] = 255;
  }
  Held buffer;
  if (core::Error e = call(state().bufferStatics, kCreateFromByteArray,
                           {static_cast<std::uintptr_t>(bgra.size()), word(bgra.data()), word(buffer.put())}))
    return core::Errorf("CreateFromByteArray: %w", e);
  if (core::Error e = call(state().bitmapStatics, kCreateCopyFromBuffer,
                           {word(buffer.p), kBgra8, static_cast<std::uintptr_t>(img.width),
                            static_cast<std::uintptr_t>(img.height), word(&bitmap)})) {
    bitmap = nullptr;
    return core::Errorf("SoftwareBitmap.CreateCopyFromBuffer: %w", e);
  }
  return {};
}

core::Error vector(void* view, const std::function<core::Error(void*)>& each) {
  std::uint32_t n = 0;
  if (core::Error e = call(view, kGetSize, {word(&n)})) return e;
  for (std::uint32_t i = 0; i < n; ++i) {
    Held element;
    if (core::Error e = call(view, kGetAt, {i, word(element.put())})) return e;
    if (core::Error e = each(element.p)) return e;
  }
  return {};
}

// Adds 0.5 in 32-bit floating point and drops the fraction; values no
// 32-bit number holds are clamped.
std::int32_t roundPx(float v) {
  float r = v + 0.5f;
  if (std::isnan(r)) return 0;
  if (r >= 2147483520.0f) return INT32_MAX;
  if (r <= -2147483648.0f) return INT32_MIN;
  return static_cast<std::int32_t>(r);
}

core::Error ocrLines(void* result, std::int32_t ox, std::int32_t oy, std::vector<OCRLine>& out) {
  Held lines;
  if (core::Error e = call(result, kGetLines, {word(lines.put())})) return e;
  return vector(lines.p, [&](void* line) -> core::Error {
    Held words;
    if (core::Error e = call(line, kGetWords, {word(words.put())})) return e;
    OCRLine l;
    core::Error err = vector(words.p, [&](void* w) -> core::Error {
      float box[4] = {};
      if (core::Error e = call(w, kBoundingRect, {word(box)})) return e;
      OCRWord word;
      core::Error e = str(w, kWordText, word.Text);
      word.X = static_cast<std::int32_t>(static_cast<std::uint32_t>(roundPx(box[0])) + static_cast<std::uint32_t>(ox));
      word.Y = static_cast<std::int32_t>(static_cast<std::uint32_t>(roundPx(box[1])) + static_cast<std::uint32_t>(oy));
      word.W = roundPx(box[2]);
      word.H = roundPx(box[3]);
      l.Words.push_back(std::move(word));
      return e;
    });
    for (std::size_t i = 0; i < l.Words.size(); ++i) l.Text += (i ? " " : "") + l.Words[i].Text;
    out.push_back(std::move(l));
    return err;
  });
}

core::Error ocrEngine(const std::string& tag, void*& engine) {
  core::Error first = ocrEngineFor(tag, engine);
  if (!first) return {};
  const char* other = tag == "cs" ? "sk" : tag == "sk" ? "cs" : nullptr;
  if (other && !ocrEngineFor(other, engine)) return {};
  engine = nullptr;
  return first;
}

}  // namespace

win32::Rect OCRLine::Bounds() const {
  bool any = false;
  std::int64_t l = 0, t = 0, r = 0, b = 0;
  for (const OCRWord& w : Words) {
    if (w.W == 0 || w.H == 0) continue;
    std::int64_t x0 = w.X, y0 = w.Y, x1 = x0 + w.W, y1 = y0 + w.H;
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    if (!any) {
      l = x0, t = y0, r = x1, b = y1;
      any = true;
      continue;
    }
    l = std::min(l, x0), t = std::min(t, y0), r = std::max(r, x1), b = std::max(b, y1);
  }
  return {static_cast<std::int32_t>(l), static_cast<std::int32_t>(t), static_cast<std::int32_t>(r),
          static_cast<std::int32_t>(b)};
}

core::Error ocrInit() {
  State& s = state();
  if (s.started) return s.err;
  s.started = true;
  if (core::Error e = loadRuntime(s.rt)) return s.err = e;
  HRESULT hr = s.rt.RoInitialize(0);
  if (hr < 0 && hr != kChangedMode)
    return s.err = core::Error::New(core::Format("RoInitialize: HRESULT 0x%08X", static_cast<std::uint32_t>(hr)));
  if (core::Error e = factory("Windows.Media.Ocr.OcrEngine", kIOcrEngineStatics, s.ocrStatics)) return s.err = e;
  if (core::Error e = factory("Windows.Globalization.Language", kILanguageFactory, s.languageFactory))
    return s.err = e;
  if (core::Error e = factory("Windows.Graphics.Imaging.SoftwareBitmap", kISoftwareBitmapStatics, s.bitmapStatics))
    return s.err = e;
  if (core::Error e = factory("Windows.Security.Cryptography.CryptographicBuffer", kICryptographicBufferStatics,
                              s.bufferStatics))
    return s.err = e;
  std::uint32_t max = 0;
  if (!call(s.ocrStatics, kMaxImageDimension, {word(&max)})) s.maxDimension = max;
  return {};
}

core::Error ocrEngineFor(const std::string& tag, void*& engine) {
  State& s = state();
  engine = nullptr;
  if (auto it = s.engines.find(tag); it != s.engines.end()) {
    engine = it->second;
    return {};
  }
  void* made = nullptr;
  if (!tag.empty()) {
    HSTRING h = nullptr;
    if (core::Error e = hstring(tag, h)) return e;
    Held language;
    core::Error e = call(s.languageFactory, kCreateLanguage, {word(h), word(language.put())});
    s.rt.WindowsDeleteString(h);
    if (e) return core::Errorf("language %q: %w", tag, e);
    if (core::Error e = call(s.ocrStatics, kTryCreateFromLanguage, {word(language.p), word(&made)})) return e;
  } else {
    if (core::Error e = call(s.ocrStatics, kTryCreateFromUserProfileLanguages, {word(&made)})) return e;
  }
  if (!made)
    return core::Errorf("no Windows OCR engine for language %q (install its OCR language pack)", tag);
  s.engines[tag] = made;
  engine = made;
  return {};
}

std::optional<std::vector<std::string>> OCRLanguages() {
  if (ocrInit()) return std::nullopt;
  std::vector<std::string> tags;
  for (const char* tag : {"sk", "cs", "en-US"}) {
    void* engine = nullptr;
    if (!ocrEngineFor(tag, engine)) tags.push_back(tag);
  }
  if (tags.empty()) return std::nullopt;
  return tags;
}

std::tuple<std::optional<std::vector<OCRLine>>, core::Error> OCR(Picture picture, std::string tag) {
  if (core::Error e = ocrInit()) return {std::nullopt, e};
  void* engine = nullptr;
  if (core::Error e = ocrEngine(tag, engine)) return {std::nullopt, e};
  State& s = state();
  int w = picture ? picture.image->width : 0, h = picture ? picture.image->height : 0;
  if (w <= 0 || h <= 0 || static_cast<std::uint32_t>(w) > s.maxDimension ||
      static_cast<std::uint32_t>(h) > s.maxDimension)
    return {std::nullopt, core::Errorf("image %dx%d: OCR takes 1..%d px per side", w, h, s.maxDimension)};
  // Released in this order, whichever way the recognition ends: the result,
  // the operation, the bitmap.
  Held bitmap, operation, result;
  if (core::Error e = softwareBitmap(*picture.image, bitmap.p)) return {std::nullopt, e};
  if (core::Error e = call(engine, kRecognizeAsync, {word(bitmap.p), word(operation.put())}))
    return {std::nullopt, core::Errorf("RecognizeAsync: %w", e)};
  if (core::Error e = await(operation.p, kOCRTimeLimit, result.p)) return {std::nullopt, e};
  std::vector<OCRLine> lines;
  core::Error e = ocrLines(result.p, 0, 0, lines);
  if (lines.empty()) return {std::nullopt, e};
  return {std::move(lines), e};
}

}  // namespace korvel::win32
