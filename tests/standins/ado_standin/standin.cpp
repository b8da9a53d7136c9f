// The DLL's entry points: a class factory for the stand-in Connection. A
// test registers the class under its identifier and "ADODB.Connection".
#include <windows.h>
#include <oleauto.h>

#include "objects.h"

namespace {

// {4B6F7276-656C-4164-6F53-74616E64496E}
const CLSID kConnectionClass = {0x4B6F7276, 0x656C, 0x4164, {0x6F, 0x53, 0x74, 0x61, 0x6E, 0x64, 0x49, 0x6E}};

class Factory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    IDispatch* conn = adostandin::NewConnection();
    HRESULT hr = conn->QueryInterface(iid, out);
    conn->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

extern "C" __declspec(dllexport) HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!IsEqualCLSID(clsid, kConnectionClass)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

extern "C" __declspec(dllexport) HRESULT __stdcall DllCanUnloadNow() { return S_FALSE; }
