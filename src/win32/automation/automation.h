// COM automation: objects made by their program identifier and driven
// through IDispatch by member name, with every VARIANT, BSTR and SAFEARRAY
// in an owner. Used on a thread whose COM apartment is initialised.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "win32/base/handle.h"

namespace korvel::win32 {

// The outcome of one dispatch call. When the object raised an exception
// (DISP_E_EXCEPTION), its code and description are kept.
struct OleError {
  HRESULT hr = S_OK;
  bool exception = false;  // the call carried an exception record
  HRESULT scode = S_OK;    // the exception's code (or its wCode as a result)
  std::string description;  // the exception's description, "" when none
  std::string member;       // the member called

  explicit operator bool() const { return FAILED(hr); }
  // The code that names what went wrong: the exception's when there is one.
  HRESULT code() const { return exception && scode != S_OK ? scode : hr; }
  // "member: 0x%08X" and the description or the system's text.
  std::string Text() const;
};

// The arguments of a dispatch call, in order: 32-bit integers and texts.
class CallArgs {
 public:
  CallArgs() = default;
  CallArgs& Int(long v);
  CallArgs& Text(std::string_view utf8);
  CallArgs& Bool(bool v);
  const std::vector<Variant>& values() const { return values_; }

 private:
  std::vector<Variant> values_;
};

// The object of a program identifier ("ADODB.Connection"), asked for its
// dispatch interface; the first reference is released. An error names
// the failing step: the identifier, the creation or the interface.
core::Error CreateObject(std::wstring_view progID, ComPtr<IUnknown>& out);
core::Error DispatchOf(const ComPtr<IUnknown>& object, ComPtr<IDispatch>& out);

// Calls a member by name: a method, a property get or a property put.
OleError Invoke(IDispatch* object, std::wstring_view member, WORD kind, const CallArgs& args, Variant& result);
inline OleError CallMethod(IDispatch* object, std::wstring_view member, const CallArgs& args, Variant& result) {
  return Invoke(object, member, DISPATCH_METHOD, args, result);
}
inline OleError GetProperty(IDispatch* object, std::wstring_view member, const CallArgs& args, Variant& result) {
  return Invoke(object, member, DISPATCH_PROPERTYGET, args, result);
}
OleError PutProperty(IDispatch* object, std::wstring_view member, const Variant& value);

// The dispatch interface a VT_DISPATCH value holds (a reference of its own);
// empty for any other value.
ComPtr<IDispatch> DispatchValue(const Variant& v);
// The UTF-8 text of a BSTR value ("" for a null BSTR).
std::string BstrText(BSTR b);
// A value as a 32-bit integer, through the standard conversion; false when
// it converts to none.
bool IntValue(const Variant& v, long& out);

// Owns SafeArrayAccessData's lock on an array's data.
class ArrayData {
 public:
  ArrayData() = default;
  ~ArrayData() { reset(); }
  ArrayData(const ArrayData&) = delete;
  ArrayData& operator=(const ArrayData&) = delete;
  // Locks the array's data; the result of SafeArrayAccessData.
  HRESULT Access(SAFEARRAY* array);
  void* get() const { return data_; }
  void reset();

 private:
  SAFEARRAY* array_ = nullptr;
  void* data_ = nullptr;
};

// The number of elements of an array's dimension dim (counted from 1); 0
// when the array has no such dimension.
ULONG ArrayDimSize(SAFEARRAY* array, UINT dim);

}  // namespace korvel::win32
