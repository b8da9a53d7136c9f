// The stand-in Remote Desktop control: see CMakeLists.txt.
#include <windows.h>
#include <ole2.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "standins/session_world/world.h"

namespace {

namespace sw = korvel::sessionworld;

// With a session world, a connect signs the child session of the caller's
// session in when there is none: the same user and domain, signed in now,
// from this computer by Remote Desktop; the world's child session is then
// that one, and it is active while connected, disconnected after.
void childSessionConnected(bool connected) {
  std::wstring path = sw::WorldPath();
  if (path.empty()) return;
  // The change runs under the world's lock, so looking for the child and adding one are a single
  // step. Two processes that connect at once cannot both add a session.
  korvel::core::Error e = sw::UpdateWorld(path, [connected](sw::World& w) {
    // A child id of 0 means none. An id that no listed session has also gives null, so a connect
    // then makes a new session and points the world at it.
    sw::Session* child = w.child ? w.find(w.child) : nullptr;
    // A disconnect without a child session has nothing to mark, and false leaves the file
    // unwritten.
    if (!child && !connected) return false;
    if (!child) {
      sw::Session made;
      // The parent points into w.sessions, so its fields are copied before push_back can move the
      // elements. When the caller's session is not listed, user and domain stay empty.
      if (const sw::Session* parent = w.find(w.sessionOf(::GetCurrentProcessId()))) {
        made.user = parent->user;
        made.domain = parent->domain;
      }
      made.id = w.freeId();
      made.logon = sw::FiletimeNow();
      wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
      DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
      // On success size is the length without the terminator, which makes the view exact. On
      // failure the client name stays empty.
      if (::GetComputerNameW(name, &size)) made.client = korvel::core::Narrow(std::wstring_view(name, size));
      made.protocol = 2;
      w.sessions.push_back(made);
      w.child = made.id;
      // Clears a failure set for WTSGetChildSessionId, which would otherwise hide the new id from
      // callers.
      w.childError = 0;
      // Taken only after push_back, because growing the vector invalidates earlier pointers into
      // it.
      child = &w.sessions.back();
    }
    child->state = connected ? sw::kActive : sw::kDisconnected;
    return true;
  });
  (void)e;
}

// The control's extended settings, as the control declares them.
struct IExtendedSettings : IUnknown {
  // Callers reach these two through the vtable, so their order after IUnknown's three methods and
  // their signatures are a binary contract.
  virtual HRESULT STDMETHODCALLTYPE put_Property(BSTR name, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Property(BSTR name, VARIANT* value) = 0;
};
const IID kIIDExtendedSettings = {0x302D8188, 0x0052, 0x4807, {0x80, 0x6A, 0x36, 0x2B, 0x62, 0x8F, 0x9A, 0xC5}};
const CLSID kControlClass = {0x8B918B82, 0x7985, 0x4C24, {0x89, 0xDF, 0xC3, 0x3A, 0xD2, 0xBB, 0xFB, 0xCD}};

// With n = -1 the text ends at its terminator, which the conversion counts and pop_back removes:
// L"ab" gives size 3 and a result of 2 bytes. With a given n exactly that many characters are
// converted, embedded nulls included. A null pointer gives an empty string.
std::string narrow(const wchar_t* s, int n = -1) {
  if (!s) return "";
  int size = ::WideCharToMultiByte(CP_UTF8, 0, s, n, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size : 0, '\0');
  if (size > 0) ::WideCharToMultiByte(CP_UTF8, 0, s, n, out.data(), size, nullptr, nullptr);
  if (n < 0 && !out.empty()) out.pop_back();
  return out;
}

// Appends one line to the file that KORVEL_RDP_RECORD names and does nothing when it is unset or
// too long. The file is opened and closed for each line, so a reader sees the lines written so
// far, and binary mode keeps the line end a single byte.
void record(const std::string& line) {
  wchar_t path[MAX_PATH];
  DWORD n = ::GetEnvironmentVariableW(L"KORVEL_RDP_RECORD", path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  FILE* f = _wfopen(path, L"ab");
  if (!f) return;
  std::string text = line + "\n";
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// Writes a value so that its type shows as well: the string 5 is quoted and the number 5 is not. A
// VT_BOOL holding 1 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0) and gives "bool?". A type
// without its own case gives its number, such as "vt0" for an empty VARIANT.
std::string valueText(const VARIANT* v) {
  if (v->vt == VT_BOOL) return v->boolVal == VARIANT_TRUE ? "true" : v->boolVal == VARIANT_FALSE ? "false" : "bool?";
  if (v->vt == VT_BSTR) return "\"" + narrow(v->bstrVal, static_cast<int>(::SysStringLen(v->bstrVal))) + "\"";
  if (v->vt == VT_I4) return std::to_string(v->lVal);
  if (v->vt == VT_I2) return std::to_string(v->iVal);
  return "vt" + std::to_string(v->vt);
}

// IDispatch by member name over a fixed list; members not listed are unknown.
class Dispatch : public IDispatch {
 public:
  // The order of the names fixes the dispatch ids: the first name is 1, the second 2 and so on.
  explicit Dispatch(std::vector<std::wstring> names) : names_(std::move(names)) {}
  virtual ~Dispatch() = default;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      // Only the first name is a member. Those after it name arguments, which stay unknown without
      // making the call fail.
      if (i > 0) continue;
      // Ids start at 1 because 0 is DISPID_VALUE, the default member. For Control, "Server" is 1
      // and "Connect", in whatever case it is written, is 5.
      for (size_t k = 0; k < names_.size(); ++k)
        if (_wcsicmp(names_[k].c_str(), names[i]) == 0) ids[i] = static_cast<DISPID>(k + 1);
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    // The test for id < 1 comes first, so a negative id never reaches the cast to an unsigned
    // type.
    if (id < 1 || static_cast<size_t>(id) > names_.size()) return DISP_E_MEMBERNOTFOUND;
    const std::wstring& name = names_[id - 1];
    if (flags & DISPATCH_PROPERTYPUT) {
      if (!params || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
      return put(name, &params->rgvarg[0]);
    }
    // Whatever is not a property put goes to get, method calls included, which is why Connect and
    // Disconnect are carried out there. The answer is built locally because result may be null: it
    // is either handed over by a plain copy, with its reference or string, or cleared here.
    VARIANT out;
    ::VariantInit(&out);
    HRESULT hr = get(name, &out);
    if (SUCCEEDED(hr) && result) *result = out;
    else ::VariantClear(&out);
    return hr;
  }

 protected:
  // The value belongs to the caller of Invoke and is only read during the call. In get, out
  // arrives initialised, and what is stored in it passes to Invoke.
  virtual HRESULT put(const std::wstring& name, VARIANT* value) = 0;
  virtual HRESULT get(const std::wstring& name, VARIANT* out) = 0;

 private:
  std::vector<std::wstring> names_;
};

// AdvancedSettings9 and SecuredSettings2: settings that are only recorded.
class Settings : public Dispatch {
 public:
  Settings(std::string kind, std::vector<std::wstring> names) : Dispatch(std::move(names)), kind_(std::move(kind)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The count starts at 1 for the creator. Control::get passes that first reference on in the
  // VARIANT, so it makes no AddRef call.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the member is gone after delete.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 protected:
  HRESULT put(const std::wstring& name, VARIANT* value) override {
    // Gives lines such as "advanced SmartSizing=true". The name is spelled as in the list, not as
    // the caller wrote it.
    record(kind_ + " " + narrow(name.c_str()) + "=" + valueText(value));
    return S_OK;
  }
  HRESULT get(const std::wstring&, VARIANT*) override { return DISP_E_MEMBERNOTFOUND; }

 private:
  std::string kind_;
  std::atomic<ULONG> refs_{1};
};

// One object behind three interfaces with one reference count. A host finds members by name
// through Dispatch; put records the plain settings, while get runs Connect and Disconnect and
// answers the state they leave in connected_ and reason_. Connecting and disconnecting also change
// the child session in the world file.
class Control : public Dispatch, public IOleObject, public IExtendedSettings {
 public:
  Control()
      : Dispatch({L"Server", L"DesktopWidth", L"DesktopHeight", L"ColorDepth", L"Connect", L"Disconnect",
                  L"Connected", L"ExtendedDisconnectReason", L"AdvancedSettings9", L"SecuredSettings2"}) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // IUnknown is reached through IDispatch every time, since COM identifies an object by that one
    // pointer and each of the three bases has its own IUnknown.
    if (iid == IID_IUnknown || iid == IID_IDispatch) *out = static_cast<IDispatch*>(this);
    else if (iid == IID_IOleObject) *out = static_cast<IOleObject*>(this);
    else if (iid == kIIDExtendedSettings) *out = static_cast<IExtendedSettings*>(this);
    else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) {
      if (site_) site_->Release();
      delete this;
    }
    return n;
  }

  // IOleObject: what a host window asks of a control that draws nothing.
  HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override {
    // The new site is referenced before the old one is released, so setting the same site again
    // cannot drop its last reference.
    if (site) site->AddRef();
    if (site_) site_->Release();
    site_ = site;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** out) override {
    *out = site_;
    // The caller gets a reference of its own to release. Without a site the answer is E_FAIL and a
    // null pointer.
    if (site_) site_->AddRef();
    return site_ ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  // Every verb succeeds without a window being made, so a host that activates the control can go
  // on.
  HRESULT STDMETHODCALLTYPE DoVerb(LONG, LPMSG, IOleClientSite*, LONG, HWND, LPCRECT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* out) override {
    *out = kControlClass;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetUserType(DWORD, LPOLESTR* out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetExtent(DWORD, SIZEL*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD, SIZEL* out) override {
    out->cx = out->cy = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Advise(IAdviseSink*, DWORD* out) override {
    *out = 0;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD, DWORD* out) override {
    *out = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

  // The extended settings.
  HRESULT STDMETHODCALLTYPE put_Property(BSTR name, VARIANT* value) override {
    if (!name || !value) return E_POINTER;
    record("extended " + narrow(name) + "=" + valueText(value));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Property(BSTR, VARIANT*) override { return E_NOTIMPL; }

 protected:
  HRESULT put(const std::wstring& name, VARIANT* value) override {
    // These are methods or read-only members, so a put to them fails and leaves no line in the
    // record. The four others, from Server to ColorDepth, are recorded but not kept, and get does
    // not answer them.
    if (name == L"Connect" || name == L"Disconnect" || name == L"Connected" || name == L"ExtendedDisconnectReason" ||
        name == L"AdvancedSettings9" || name == L"SecuredSettings2")
      return DISP_E_MEMBERNOTFOUND;
    record("put " + narrow(name.c_str()) + "=" + valueText(value));
    return S_OK;
  }
  HRESULT get(const std::wstring& name, VARIANT* out) override {
    if (name == L"Connect") {
      record("connect");
      // KORVEL_RDP_OUTCOME: "connecting" stays connecting, "refused:N" ends
      // disconnected with extended reason N; else connected.
      wchar_t outcome[64] = {};
      ::GetEnvironmentVariableW(L"KORVEL_RDP_OUTCOME", outcome, 64);
      // The default, which also holds when the outcome is unset or not one of the two known forms.
      connected_ = 1;
      if (wcscmp(outcome, L"connecting") == 0) connected_ = 2;
      // The prefix has 8 characters, so "refused:5" leaves "5" to convert and ends with connected_
      // 0 and reason_ 5.
      if (wcsncmp(outcome, L"refused:", 8) == 0) {
        connected_ = 0;
        reason_ = _wtoi(outcome + 8);
      }
      // Tests for non-zero, so the "connecting" outcome makes the child session active too; a
      // refused connect leaves the world alone.
      if (connected_ != 0) childSessionConnected(true);
      return S_OK;
    }
    if (name == L"Disconnect") {
      record("disconnect");
      // Must come before connected_ is cleared. After a refused connect, or on a second
      // Disconnect, the world is not touched.
      if (connected_ != 0) childSessionConnected(false);
      connected_ = 0;
      return S_OK;
    }
    if (name == L"Connected") {
      out->vt = VT_I2;
      out->iVal = static_cast<SHORT>(connected_);
      return S_OK;
    }
    if (name == L"ExtendedDisconnectReason") {
      out->vt = VT_I4;
      out->lVal = reason_;
      return S_OK;
    }
    if (name == L"AdvancedSettings9" || name == L"SecuredSettings2") {
      bool advanced = name == L"AdvancedSettings9";
      std::vector<std::wstring> names =
          advanced ? std::vector<std::wstring>{L"EnableCredSspSupport", L"AuthenticationLevel",
                                               L"NegotiateSecurityLayer", L"SmartSizing", L"PerformanceFlags",
                                               L"GrabFocusOnConnect", L"RedirectClipboard", L"RedirectDrives",
                                               L"RedirectPrinters", L"RedirectPorts", L"RedirectSmartCards"}
                   : std::vector<std::wstring>{L"KeyboardHookMode", L"AudioRedirectionMode"};
      out->vt = VT_DISPATCH;
      // Each read makes a new object, which loses nothing because settings are only recorded. Its
      // first reference goes into the VARIANT, and Invoke passes it to the caller or releases it.
      out->pdispVal = new Settings(advanced ? "advanced" : "secured", std::move(names));
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  std::atomic<ULONG> refs_{1};
  IOleClientSite* site_ = nullptr;
  // What Connected answers: 0 disconnected, 1 connected, 2 connecting.
  int connected_ = 0;
  long reason_ = 0;
};

// Hands out Control objects. The single instance is static and never deleted, so AddRef and
// Release return fixed numbers and QueryInterface need not count.
class Factory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    Control* c = new Control();
    // The new control starts with one reference and a successful query adds the caller's. The
    // Release below then leaves 1, or deletes the control when the interface is unknown.
    HRESULT hr = static_cast<IDispatch*>(c)->QueryInterface(iid, out);
    static_cast<IDispatch*>(c)->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory factory;

}  // namespace

extern "C" __declspec(dllexport) HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (clsid != kControlClass) {
    *out = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return factory.QueryInterface(iid, out);
}

// Live controls are not counted, so the answer is always that the DLL must stay loaded.
extern "C" __declspec(dllexport) HRESULT __stdcall DllCanUnloadNow() { return S_FALSE; }
