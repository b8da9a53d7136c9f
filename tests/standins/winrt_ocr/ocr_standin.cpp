// The stand-in Windows Runtime OCR classes: OcrEngine (statics), Language
// (factory), SoftwareBitmap (statics) and CryptographicBuffer (statics), and
// the objects they make, with the slots the real interfaces have.
//
// The engine recognises dark pixels: a line is a run of rows holding a dark
// pixel, a word a run of dark columns within a line whose gaps are narrower
// than 6 pixels. Word texts come from the script, in order ("?" after it).
//
// A test drives it through two exports:
//   OcrStandinScript("key=value;..."): engines=cs,en-US,user (languages with
//     an engine; user = the profile's languages), maxdim=N, fail=STEP with
//     STEP one of language, bytearray, bitmap, recognize, results, lines,
//     words, getat, rect, text; status=done|error|cancel|stall;
//     errcode=HEX; words=a,b,c; dx=FLOAT (added to every word's left edge).
//     Each call starts from the defaults (every step succeeds, engines cs
//     and en-US, maxdim 10000).
//   OcrStandinCount(NAME): activation:CLASS, engine:TAG, language, recognize,
//     cancel, close, and live (objects made and not released, factories and
//     engines aside).
// KORVEL_OCR_STANDIN_REFUSE=CLASS in the environment makes that class's
// activation fail.
#include <windows.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using HSTRING = struct HSTRING__*;

// QueryInterface matches these identifiers by value, so one changed digit makes the interface
// unreachable and the caller gets E_NOINTERFACE.
const GUID kIUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kIAsyncInfo = {0x00000036, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kIInspectable = {0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};
const GUID kIOcrEngineStatics = {0x5BFFA85A, 0x3384, 0x3540, {0x99, 0x40, 0x69, 0x91, 0x20, 0xD4, 0x28, 0xA8}};
const GUID kILanguageFactory = {0x9B0252AC, 0x0C27, 0x44F8, {0xB7, 0x92, 0x97, 0x93, 0xFB, 0x66, 0xC6, 0x3E}};
const GUID kISoftwareBitmapStatics = {0xDF0385DB, 0x672F, 0x4A9D, {0x80, 0x6E, 0xC2, 0x44, 0x2F, 0x34, 0x3E, 0x86}};
const GUID kICryptographicBufferStatics = {0x320B7E22, 0x3CB0, 0x4CDF, {0x86, 0x63, 0x1D, 0x28, 0x91, 0x00, 0x65, 0xEB}};
const GUID kIActivationFactory = {0x00000035, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// One global instance steers every object. Most settings are read when a method runs, so a new
// script also changes how objects already made behave; words and dx are the exception, copied into
// the Word objects while recognise runs.
struct Script {
  std::vector<std::string> engines{"cs", "en-US"};
  unsigned maxdim = 10000;
  std::string fail;
  std::string status = "done";
  HRESULT errcode = static_cast<HRESULT>(0x887A0005);
  std::vector<std::string> words;
  float dx = 0;
} script;

// Entries only grow: OcrStandinScript resets neither these counts nor live, so a test that runs
// after others in the same process has to compare values from before and after.
std::map<std::string, int> counts;
long live = 0;

// Empty input gives an empty list, not one empty item, so "engines=" means no engine at all.
// Otherwise empty parts are kept: "a,,c" gives three items and "a," gives "a" and "".
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty() || !out.empty()) out.push_back(cur);
  return out;
}

// The script holds a single step name, so at most one step fails at a time; the default empty name
// matches none of them.
bool failing(const char* step) { return script.fail == step; }

// The runtime's string functions, looked up in combase.dll.
struct Strings {
  HRESULT(WINAPI* create)(const wchar_t*, UINT32, HSTRING*) = nullptr;
  const wchar_t*(WINAPI* raw)(HSTRING, UINT32*) = nullptr;
  Strings() {
    HMODULE m = ::LoadLibraryW(L"combase.dll");
    create = reinterpret_cast<decltype(create)>(reinterpret_cast<void*>(::GetProcAddress(m, "WindowsCreateString")));
    raw = reinterpret_cast<decltype(raw)>(reinterpret_cast<void*>(::GetProcAddress(m, "WindowsGetStringRawBuffer")));
  }
};
Strings& strings() {
  static Strings s;
  return s;
}
// The length comes from the runtime, not from a terminator, so embedded null characters survive. A
// null HSTRING is the runtime's empty string.
std::wstring text(HSTRING h) {
  UINT32 n = 0;
  const wchar_t* p = strings().raw(h, &n);
  return p ? std::wstring(p, n) : std::wstring();
}
// The first call only measures and the second fills. The explicit size keeps the terminator out of
// the result; for an empty string both calls return 0 and the result stays empty.
std::string narrow(const std::wstring& w) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}
// The reverse of narrow, from UTF-8 to a new HSTRING, which the caller owns and has to delete.
HRESULT makeString(const std::string& s, HSTRING* out) {
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), w.data(), n);
  return strings().create(w.c_str(), static_cast<UINT32>(w.size()), out);
}

constexpr HRESULT kFail = E_FAIL;

// IInspectable, the first six slots of every object.
class Object {
 public:
  // Objects made with counted = false (factories and engines) stay out of live, so a test can
  // expect live to return to its earlier value while it still holds them.
  explicit Object(bool counted = true) : counted_(counted) {
    if (counted_) ++live;
  }
  // Callers reach methods by their position in the virtual table, which follows declaration order.
  // These six must stay first and in this order; a derived class's first new virtual method then
  // lands in the seventh slot.
  virtual HRESULT __stdcall QueryInterface(const GUID& iid, void** out) {
    if (iid == kIUnknown || iid == kIInspectable || iid == kIActivationFactory || iid == ownIID) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  virtual ULONG __stdcall AddRef() { return static_cast<ULONG>(++refs_); }
  // The count is copied to n first because destroy() frees the object, after which refs_ can no
  // longer be read. Destructors of containers release their children in turn, so live drops for
  // the whole tree.
  virtual ULONG __stdcall Release() {
    long n = --refs_;
    if (n == 0) {
      if (counted_) --live;
      destroy();
    }
    return static_cast<ULONG>(n);
  }
  virtual HRESULT __stdcall GetIids(ULONG* n, GUID** iids) {
    *n = 0;
    *iids = nullptr;
    return S_OK;
  }
  virtual HRESULT __stdcall GetRuntimeClassName(HSTRING* out) {
    *out = nullptr;
    return E_NOTIMPL;
  }
  virtual HRESULT __stdcall GetTrustLevel(int* out) {
    *out = 0;
    return S_OK;
  }

 protected:
  // A derived constructor sets this to the one extra interface it answers to. Left as it is, it
  // adds nothing to the common identifiers.
  GUID ownIID = kIUnknown;  // the object's own interface besides IInspectable
  // Not a virtual destructor: that would take a slot of the table.
  void (*destroyFn)(Object*) = nullptr;
  // Without a function set by make(), this does nothing and the memory stays allocated, so objects
  // should be created through make() and not with plain new.
  void destroy() {
    if (destroyFn) destroyFn(this);
  }
  long refs_ = 1;
  bool counted_;
};

template <class T>
T* make() {
  // The new object starts with one reference, which belongs to whoever called make().
  T* t = new T();
  t->setDestroy();
  return t;
}
// Object's destructor is not virtual, so deletion has to go through the concrete type; otherwise
// members such as vectors and child references would not be cleaned up. Each concrete class needs
// this line for make() to compile.
#define DESTROYABLE(T) \
  void setDestroy() { destroyFn = [](Object* o) { delete static_cast<T*>(o); }; }

class Buffer final : public Object {
 public:
  DESTROYABLE(Buffer)
  std::vector<std::uint8_t> bytes;
};

class Bitmap final : public Object {
 public:
  DESTROYABLE(Bitmap)
  std::vector<std::uint8_t> bytes;
  int width = 0, height = 0;
};

class Language final : public Object {
 public:
  DESTROYABLE(Language)
  std::string tag;
  virtual HRESULT __stdcall get_LanguageTag(HSTRING* out) { return makeString(tag, out); }
};

// box holds left, top, width and height in bitmap pixels, in the order get_BoundingRect hands them
// out.
class Word final : public Object {
 public:
  DESTROYABLE(Word)
  float box[4] = {};
  std::string text;
  virtual HRESULT __stdcall get_BoundingRect(float* out) {
    if (failing("rect")) return kFail;
    for (int i = 0; i < 4; ++i) out[i] = box[i];
    return S_OK;
  }
  virtual HRESULT __stdcall get_Text(HSTRING* out) {
    *out = nullptr;
    if (failing("text")) return kFail;
    return makeString(text, out);
  }
};

// Serves both as the list of lines and as the list of words. It owns one reference to each item:
// whoever pushes an item gives its reference away, and the destructor releases it.
class View final : public Object {
 public:
  DESTROYABLE(View)
  std::vector<Object*> items;
  ~View() {
    for (Object* o : items) o->Release();
  }
  virtual HRESULT __stdcall GetAt(UINT32 i, void** out) {
    *out = nullptr;
    // Only the last item fails: with three items, indexes 0 and 1 succeed and 2 fails, so a caller
    // meets the error after it has already collected some items.
    if (failing("getat") && i == items.size() - 1) return kFail;
    if (i >= items.size()) return static_cast<HRESULT>(0x8000000B);  // E_BOUNDS
    // The caller gets a reference of its own, so the item outlives the view if the caller keeps
    // it.
    items[i]->AddRef();
    *out = items[i];
    return S_OK;
  }
  virtual HRESULT __stdcall get_Size(UINT32* n) {
    *n = static_cast<UINT32>(items.size());
    return S_OK;
  }
};

class Line final : public Object {
 public:
  DESTROYABLE(Line)
  View* words = make<View>();
  // Gives up only the line's own reference; a caller that got the view from get_Words can go on
  // using it after the line is gone.
  ~Line() { words->Release(); }
  virtual HRESULT __stdcall get_Words(void** out) {
    *out = nullptr;
    if (failing("words")) return kFail;
    words->AddRef();
    *out = words;
    return S_OK;
  }
  // Fixed text, unrelated to the words, so a caller that reads it instead of joining the words
  // gets a visibly different result.
  virtual HRESULT __stdcall get_Text(HSTRING* out) { return makeString("the engine's own line text", out); }
};

class Result final : public Object {
 public:
  DESTROYABLE(Result)
  View* lines = make<View>();
  ~Result() { lines->Release(); }
  virtual HRESULT __stdcall get_Lines(void** out) {
    *out = nullptr;
    if (failing("lines")) return kFail;
    lines->AddRef();
    *out = lines;
    return S_OK;
  }
};

// Compares the sum of the three colour bytes with 384 and ignores the fourth byte. (100, 100, 180)
// sums to 380 and is dark; (128, 128, 128) sums to 384 and is not. Rows are packed without
// padding: at width 10, pixel (3, 2) starts at byte (2 * 10 + 3) * 4 = 92. Coordinates are not
// checked here; recognise keeps them in range.
bool dark(const Bitmap& b, int x, int y) {
  const std::uint8_t* p = &b.bytes[(static_cast<std::size_t>(y) * b.width + x) * 4];
  return p[0] + p[1] + p[2] < 3 * 128;
}

// Finds lines by scanning rows, then scans columns within each line for words. The caller owns the
// returned Result, and a bitmap with no dark pixel gives a Result with no lines.
Result* recognise(const Bitmap& b) {
  Result* r = make<Result>();
  // Counts words across the whole bitmap and is not reset per line. With words=a,b, one word in
  // the first line and two in the second, the texts are "a", then "b" and "?".
  std::size_t next = 0;
  int y = 0;
  while (y < b.height) {
    auto rowDark = [&](int row) {
      for (int x = 0; x < b.width; ++x)
        if (dark(b, x, row)) return true;
      return false;
    };
    if (!rowDark(y)) {
      ++y;
      continue;
    }
    int top = y;
    while (y < b.height && rowDark(y)) ++y;
    // The line covers rows top up to but not including bottom, so bottom - top is its height.
    int bottom = y;
    Line* line = make<Line>();
    int x = 0;
    while (x < b.width) {
      // Looks only at this line's rows, so dark pixels of other lines in the same column do not
      // join or widen words.
      auto colDark = [&](int col) {
        for (int row = top; row < bottom; ++row)
          if (dark(b, col, row)) return true;
        return false;
      };
      if (!colDark(x)) {
        ++x;
        continue;
      }
      int left = x, right = x;
      while (x < b.width) {
        if (colDark(x)) {
          // right is always one past the last dark column seen, so right - left is the width
          // without trailing blanks.
          right = ++x;
          continue;
        }
        // Measures the blank run from x. With dark columns 2 to 4 and 9 to 10, the gap at 5 is 4,
        // so x jumps to 9 and the word ends with left 2, right 11 and width 9. A gap of 6 would
        // have made two words.
        int gap = 0;
        while (x + gap < b.width && !colDark(x + gap)) ++gap;
        // A blank run that reaches the bitmap's edge ends the word however short it is. x stays on
        // the first blank column, and the outer loop steps over the rest.
        if (gap >= 6 || x + gap >= b.width) break;
        x += gap;
      }
      Word* w = make<Word>();
      // dx moves only the reported left edge; the width is still computed from the unshifted
      // columns.
      w->box[0] = static_cast<float>(left) + script.dx;
      w->box[1] = static_cast<float>(top);
      w->box[2] = static_cast<float>(right - left);
      w->box[3] = static_cast<float>(bottom - top);
      w->text = next < script.words.size() ? script.words[next] : "?";
      ++next;
      // The reference from make() passes to the view, so there is no AddRef here and no Release
      // afterwards.
      line->words->items.push_back(w);
    }
    r->lines->items.push_back(line);
  }
  return r;
}

class Operation;

// A separate object that carries IAsyncInfo for an Operation, because that interface needs its own
// method table. It holds a reference to the operation, which therefore lives at least as long.
class Info final : public Object {
 public:
  DESTROYABLE(Info)
  Operation* op = nullptr;
  Info() { ownIID = kIAsyncInfo; }
  ~Info();
  virtual HRESULT __stdcall get_Id(UINT32* id) {
    *id = 1;
    return S_OK;
  }
  virtual HRESULT __stdcall get_Status(int* status);
  // Gives the scripted code whatever the status is, so callers should ask for it only after an
  // error status.
  virtual HRESULT __stdcall get_ErrorCode(HRESULT* code) {
    *code = script.errcode;
    return S_OK;
  }
  virtual HRESULT __stdcall Cancel();
  virtual HRESULT __stdcall Close() {
    ++counts["close"];
    return S_OK;
  }
};

// The recognition is already finished when this object is handed out; only the status seen through
// Info makes it look asynchronous. put_Completed is refused, so a caller has to poll.
class Operation final : public Object {
 public:
  DESTROYABLE(Operation)
  Result* result = nullptr;
  int polls = 0;
  bool canceled = false;
  ~Operation() {
    if (result) result->Release();
  }
  HRESULT __stdcall QueryInterface(const GUID& iid, void** out) override {
    if (iid == kIAsyncInfo) {
      // Each query makes a new Info, counted in live until released. op must be set and referenced
      // at once, since ~Info releases it without a null check.
      Info* i = make<Info>();
      i->op = this;
      AddRef();
      *out = i;
      return S_OK;
    }
    return Object::QueryInterface(iid, out);
  }
  virtual HRESULT __stdcall put_Completed(void*) { return E_NOTIMPL; }
  virtual HRESULT __stdcall get_Completed(void** out) {
    *out = nullptr;
    return E_NOTIMPL;
  }
  // Does not look at the status, and repeated calls give the same Result with one more reference
  // each.
  virtual HRESULT __stdcall GetResults(void** out) {
    *out = nullptr;
    if (failing("results")) return kFail;
    result->AddRef();
    *out = result;
    return S_OK;
  }
};

// Defined down here because these bodies need the complete Operation class.
Info::~Info() { op->Release(); }
// The values are those of AsyncStatus: 0 started, 1 completed, 2 canceled, 3 error. A cancel wins
// over everything, even "stall". The poll counter sits in the operation, so a second Info
// continues the count: with status=error the first look gives 0 and the next gives 3. An unknown
// status word counts as done.
HRESULT __stdcall Info::get_Status(int* status) {
  // Started at the first look, then as scripted.
  if (op->canceled) {
    *status = 2;
  } else if (op->polls++ == 0 || script.status == "stall") {
    *status = 0;
  } else {
    *status = script.status == "error" ? 3 : script.status == "cancel" ? 2 : 1;
  }
  return S_OK;
}
HRESULT __stdcall Info::Cancel() {
  ++counts["cancel"];
  op->canceled = true;
  return S_OK;
}

class Engine final : public Object {
 public:
  DESTROYABLE(Engine)
  Engine() : Object(false) {}
  virtual HRESULT __stdcall RecognizeAsync(void* bitmap, void** out) {
    *out = nullptr;
    // Counted before the scripted failure, so refused attempts show up too.
    ++counts["recognize"];
    if (failing("recognize")) return kFail;
    Operation* op = make<Operation>();
    // The pointer has to be a Bitmap made by this module, as nothing checks its type. Recognition
    // runs to the end here, so the operation keeps no reference to the bitmap.
    op->result = recognise(*static_cast<Bitmap*>(static_cast<Object*>(bitmap)));
    *out = op;
    return S_OK;
  }
};

// The comparison is exact and case-sensitive: "en-us" does not match the default "en-US".
bool hasEngine(const std::string& tag) {
  for (const auto& e : script.engines)
    if (e == tag) return true;
  return false;
}

// The methods that return E_NOTIMPL hold their places in the table; removing one would shift the
// later ones, and callers would reach the wrong method.
class OcrStatics final : public Object {
 public:
  DESTROYABLE(OcrStatics)
  OcrStatics() : Object(false) { ownIID = kIOcrEngineStatics; }
  virtual HRESULT __stdcall get_MaxImageDimension(UINT32* out) {
    *out = script.maxdim;
    return S_OK;
  }
  virtual HRESULT __stdcall get_AvailableRecognizerLanguages(void** out) {
    *out = nullptr;
    return E_NOTIMPL;
  }
  virtual HRESULT __stdcall IsLanguageSupported(void*, bool* out) {
    *out = false;
    return E_NOTIMPL;
  }
  virtual HRESULT __stdcall TryCreateFromLanguage(void* language, void** out) {
    *out = nullptr;
    std::string tag = static_cast<Language*>(static_cast<Object*>(language))->tag;
    // A missing engine is not an error: the call succeeds with a null engine, so the caller has to
    // check the pointer as well as the result. Nothing is counted then.
    if (!hasEngine(tag)) return S_OK;
    ++counts["engine:" + tag];
    *out = make<Engine>();
    return S_OK;
  }
  virtual HRESULT __stdcall TryCreateFromUserProfileLanguages(void** out) {
    *out = nullptr;
    if (!hasEngine("user")) return S_OK;
    // Engines for the profile's languages are counted under "engine:" with an empty tag.
    ++counts["engine:"];
    *out = make<Engine>();
    return S_OK;
  }
};

class LanguageFactory final : public Object {
 public:
  DESTROYABLE(LanguageFactory)
  LanguageFactory() : Object(false) { ownIID = kILanguageFactory; }
  virtual HRESULT __stdcall CreateLanguage(HSTRING tag, void** out) {
    *out = nullptr;
    ++counts["language"];
    if (failing("language")) return static_cast<HRESULT>(0x80070057);
    Language* l = make<Language>();
    // The tag is stored as given, without validation; whether an engine exists for it is decided
    // later, in TryCreateFromLanguage.
    l->tag = narrow(text(tag));
    *out = l;
    return S_OK;
  }
};

class BitmapStatics final : public Object {
 public:
  DESTROYABLE(BitmapStatics)
  BitmapStatics() : Object(false) { ownIID = kISoftwareBitmapStatics; }
  virtual HRESULT __stdcall Copy(void*, void** out) { return *out = nullptr, E_NOTIMPL; }
  virtual HRESULT __stdcall Convert(void*, int, void** out) { return *out = nullptr, E_NOTIMPL; }
  virtual HRESULT __stdcall ConvertWithAlpha(void*, int, int, void** out) { return *out = nullptr, E_NOTIMPL; }
  virtual HRESULT __stdcall CreateCopyFromBuffer(void* buffer, int format, int width, int height, void** out) {
    *out = nullptr;
    if (failing("bitmap")) return kFail;
    auto* b = static_cast<Buffer*>(static_cast<Object*>(buffer));
    // The buffer must hold exactly four bytes per pixel: 10 by 5 needs 200 bytes, and both 199 and
    // 201 are rejected. dark() relies on this for its indexing.
    if (format != 87 || width <= 0 || height <= 0 ||
        b->bytes.size() != static_cast<std::size_t>(width) * height * 4)
      return E_INVALIDARG;
    Bitmap* bm = make<Bitmap>();
    // The pixels are copied, so the caller may release the buffer before recognition.
    bm->bytes = b->bytes;
    bm->width = width;
    bm->height = height;
    *out = bm;
    return S_OK;
  }
};

class BufferStatics final : public Object {
 public:
  DESTROYABLE(BufferStatics)
  BufferStatics() : Object(false) { ownIID = kICryptographicBufferStatics; }
  virtual HRESULT __stdcall Compare(void*, void*, bool* out) { return *out = false, E_NOTIMPL; }
  virtual HRESULT __stdcall GenerateRandom(UINT32, void** out) { return *out = nullptr, E_NOTIMPL; }
  virtual HRESULT __stdcall GenerateRandomNumber(UINT32* out) { return *out = 0, E_NOTIMPL; }
  virtual HRESULT __stdcall CreateFromByteArray(UINT32 n, const std::uint8_t* bytes, void** out) {
    *out = nullptr;
    if (failing("bytearray")) return kFail;
    Buffer* b = make<Buffer>();
    // Copies the n bytes, so the caller's array need not outlive the call.
    b->bytes.assign(bytes, bytes + n);
    *out = b;
    return S_OK;
  }
};

}  // namespace

extern "C" __declspec(dllexport) HRESULT __stdcall DllGetActivationFactory(HSTRING id, void** out) {
  *out = nullptr;
  std::string name = narrow(text(id));
  // Counted before the refusal and before the name is checked, so failed and unknown activations
  // are included.
  ++counts["activation:" + name];
  const char* refuse = std::getenv("KORVEL_OCR_STANDIN_REFUSE");
  if (refuse && name == refuse) return static_cast<HRESULT>(0x80040154);
  Object* f = nullptr;
  // Each activation makes a new factory, whose only reference goes to the caller; the state that
  // factories share is in the globals.
  if (name == "Windows.Media.Ocr.OcrEngine") f = make<OcrStatics>();
  else if (name == "Windows.Globalization.Language") f = make<LanguageFactory>();
  else if (name == "Windows.Graphics.Imaging.SoftwareBitmap") f = make<BitmapStatics>();
  else if (name == "Windows.Security.Cryptography.CryptographicBuffer") f = make<BufferStatics>();
  if (!f) return static_cast<HRESULT>(0x80040154);
  *out = f;
  return S_OK;
}

// S_FALSE tells the runtime that the module is still in use, so it stays loaded and the script and
// counts survive between activations.
extern "C" __declspec(dllexport) HRESULT __stdcall DllCanUnloadNow() { return S_FALSE; }

// Null or empty text just restores the defaults. Items without "=" and unknown keys are skipped
// silently, so a misspelt key leaves its default in place.
extern "C" __declspec(dllexport) void __stdcall OcrStandinScript(const char* text) {
  script = Script{};
  for (const std::string& item : split(text ? text : "", ';')) {
    std::size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    // Splits at the first "=", so a value may itself contain "=", but not ";", which has already
    // separated the items.
    std::string k = item.substr(0, eq), v = item.substr(eq + 1);
    if (k == "engines") script.engines = split(v, ',');
    else if (k == "maxdim") script.maxdim = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
    else if (k == "fail") script.fail = v;
    else if (k == "status") script.status = v;
    else if (k == "errcode") script.errcode = static_cast<HRESULT>(std::strtoul(v.c_str(), nullptr, 16));
    else if (k == "words") script.words = split(v, ',');
    else if (k == "dx") script.dx = std::strtof(v.c_str(), nullptr);
  }
}

extern "C" __declspec(dllexport) int __stdcall OcrStandinCount(const char* name) {
  std::string n = name ? name : "";
  if (n == "live") return static_cast<int>(live);
  // Uses find instead of the index operator so that asking for a name does not create an entry; a
  // name never counted gives 0.
  auto it = counts.find(n);
  return it == counts.end() ? 0 : it->second;
}
