#include "win32/automation/automation.h"

#include "core/format.h"
#include "core/utf.h"
#include "win32/base/error.h"

namespace korvel::win32 {

std::string OleError::Text() const {
  std::string what = description.empty() ? SystemMessage(static_cast<DWORD>(code())) : description;
  return core::Format("%s: 0x%08X %s", member, static_cast<std::uint32_t>(code()), what);
}

CallArgs& CallArgs::Int(long v) {
  Variant x;
  x.get()->vt = VT_I4;
  x.get()->lVal = v;
  values_.push_back(std::move(x));
  return *this;
}

CallArgs& CallArgs::Text(std::string_view utf8) {
  std::wstring w = core::Widen(utf8);
  Variant x;
  x.get()->vt = VT_BSTR;
  x.get()->bstrVal = ::SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
  values_.push_back(std::move(x));
  return *this;
}

CallArgs& CallArgs::Bool(bool v) {
  Variant x;
  x.get()->vt = VT_BOOL;
  x.get()->boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  values_.push_back(std::move(x));
  return *this;
}

core::Error CreateObject(std::wstring_view progID, ComPtr<IUnknown>& out) {
  std::wstring id(progID);
  CLSID clsid;
  HRESULT hr = ::CLSIDFromProgID(id.c_str(), &clsid);
  if (FAILED(hr)) return HResultError("CLSIDFromProgID " + core::Narrow(id), hr);
  hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, out.put_void());
  if (FAILED(hr)) return HResultError("CoCreateInstance " + core::Narrow(id), hr);
  return {};
}

core::Error DispatchOf(const ComPtr<IUnknown>& object, ComPtr<IDispatch>& out) {
  HRESULT hr = object.As(IID_IDispatch, out);
  if (FAILED(hr)) return HResultError("QueryInterface IDispatch", hr);
  if (!out) return HResultError("QueryInterface IDispatch", E_NOINTERFACE);
  return {};
}

namespace {

OleError invokeWith(IDispatch* object, std::wstring_view member, WORD kind, std::vector<VARIANT> reversed,
                    DISPID* named, UINT namedCount, Variant& result) {
  OleError e;
  e.member = core::Narrow(member);
  if (!object) {
    e.hr = E_POINTER;
    return e;
  }
  std::wstring name(member);
  LPOLESTR n = name.data();
  DISPID id = 0;
  e.hr = object->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(e.hr)) return e;
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), named, static_cast<UINT>(reversed.size()), namedCount};
  EXCEPINFO info{};
  UINT argErr = 0;
  e.hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &params, result.put(), &info, &argErr);
  if (e.hr == DISP_E_EXCEPTION) {
    if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
    e.exception = true;
    e.scode = info.scode;
    if (info.bstrDescription) e.description = BstrText(info.bstrDescription);
  }
  if (info.bstrSource) ::SysFreeString(info.bstrSource);
  if (info.bstrDescription) ::SysFreeString(info.bstrDescription);
  if (info.bstrHelpFile) ::SysFreeString(info.bstrHelpFile);
  return e;
}

}  // namespace

OleError Invoke(IDispatch* object, std::wstring_view member, WORD kind, const CallArgs& args, Variant& result) {
  // Arguments go in reverse order; the values stay owned by args.
  std::vector<VARIANT> reversed;
  for (auto it = args.values().rbegin(); it != args.values().rend(); ++it) reversed.push_back(*it->get());
  return invokeWith(object, member, kind, std::move(reversed), nullptr, 0, result);
}

OleError PutProperty(IDispatch* object, std::wstring_view member, const Variant& value) {
  DISPID put = DISPID_PROPERTYPUT;
  Variant ignored;
  return invokeWith(object, member, DISPATCH_PROPERTYPUT, {*value.get()}, &put, 1, ignored);
}

ComPtr<IDispatch> DispatchValue(const Variant& v) {
  if (v.type() != VT_DISPATCH || !v.get()->pdispVal) return {};
  return ComPtr<IDispatch>::Borrow(v.get()->pdispVal);
}

std::string BstrText(BSTR b) {
  if (!b) return "";
  return core::Narrow(std::wstring_view(b, ::SysStringLen(b)));
}

bool IntValue(const Variant& v, long& out) {
  if (v.type() == VT_I4) {
    out = v.get()->lVal;
    return true;
  }
  Variant c;
  if (FAILED(::VariantChangeType(c.put(), const_cast<VARIANT*>(v.get()), 0, VT_I4))) return false;
  out = c.get()->lVal;
  return true;
}

HRESULT ArrayData::Access(SAFEARRAY* array) {
  reset();
  HRESULT hr = ::SafeArrayAccessData(array, &data_);
  if (SUCCEEDED(hr)) {
    array_ = array;
  } else {
    data_ = nullptr;
  }
  return hr;
}

void ArrayData::reset() {
  if (array_) ::SafeArrayUnaccessData(array_);
  array_ = nullptr;
  data_ = nullptr;
}

ULONG ArrayDimSize(SAFEARRAY* array, UINT dim) {
  if (!array || dim == 0 || dim > ::SafeArrayGetDim(array)) return 0;
  LONG lo = 0, hi = -1;
  if (FAILED(::SafeArrayGetLBound(array, dim, &lo)) || FAILED(::SafeArrayGetUBound(array, dim, &hi))) return 0;
  if (hi < lo) return 0;
  return static_cast<ULONG>(static_cast<long long>(hi) - lo + 1);
}

}  // namespace korvel::win32
