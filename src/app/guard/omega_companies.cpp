// KROS Omega's connected companies: their folders come from Omega's own Jet
// database, read through ADO's dispatch interfaces.
#include <windows.h>
#include <oleauto.h>

#include "app/guard/guard.h"
#include "app/guard/paths.h"
#include "core/utf.h"
#include "win32/base/handle.h"

namespace korvel::app {

namespace {

constexpr int kMaxRows = 10000;

using win32::ComPtr;
using win32::Variant;

HRESULT invoke(IDispatch* d, const wchar_t* name, WORD flags, std::vector<VARIANT> args, Variant& result) {
  DISPID id = 0;
  LPOLESTR n = const_cast<LPOLESTR>(name);
  HRESULT hr = d->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  // Arguments go in reverse order.
  std::vector<VARIANT> rev(args.rbegin(), args.rend());
  DISPPARAMS p{rev.empty() ? nullptr : rev.data(), nullptr, static_cast<UINT>(rev.size()), 0};
  return d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &p, result.put(), nullptr, nullptr);
}

VARIANT bstrArg(const std::wstring& s, win32::Bstr& keep) {
  keep = win32::Bstr(s.c_str());
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = keep.get();
  return v;
}

VARIANT intArg(long i) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = i;
  return v;
}

ComPtr<IDispatch> dispatchOf(Variant& v) {
  if (v.type() != VT_DISPATCH || !v.get()->pdispVal) return {};
  return ComPtr<IDispatch>::Borrow(v.get()->pdispVal);
}

// A field's value in its plain text form; NULL and empty give "".
std::string text(Variant& v) {
  if (v.type() == VT_NULL || v.type() == VT_EMPTY) return "";
  if (v.type() == VT_BSTR) return core::Narrow(std::wstring_view(v.get()->bstrVal, ::SysStringLen(v.get()->bstrVal)));
  Variant s;
  if (FAILED(::VariantChangeTypeEx(s.put(), v.get(), MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT),
                                   0, VT_BSTR)))
    return "";
  return core::Narrow(std::wstring_view(s.get()->bstrVal, ::SysStringLen(s.get()->bstrVal)));
}

}  // namespace

std::vector<std::vector<std::string>> jetRows(const std::string& file, const std::string& query) {
  std::vector<std::vector<std::string>> rows;
  CLSID clsid;
  if (FAILED(::CLSIDFromProgID(L"ADODB.Connection", &clsid))) return rows;
  ComPtr<IDispatch> conn;
  if (FAILED(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, conn.put_void()))) return rows;
  win32::Bstr b1, b2;
  Variant ignored;
  if (FAILED(invoke(conn.get(), L"Open", DISPATCH_METHOD,
                    {bstrArg(core::Widen("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + file + ";Mode=Read;"), b1)},
                    ignored)))
    return rows;
  win32::ScopeExit close([&] {
    Variant r;
    invoke(conn.get(), L"Close", DISPATCH_METHOD, {}, r);
  });
  Variant rsv;
  if (FAILED(invoke(conn.get(), L"Execute", DISPATCH_METHOD, {bstrArg(core::Widen(query), b2)}, rsv))) return rows;
  ComPtr<IDispatch> rs = dispatchOf(rsv);
  if (!rs) return rows;
  Variant fieldsv;
  if (FAILED(invoke(rs.get(), L"Fields", DISPATCH_PROPERTYGET, {}, fieldsv))) return rows;
  ComPtr<IDispatch> fields = dispatchOf(fieldsv);
  if (!fields) return rows;
  Variant countv;
  if (FAILED(invoke(fields.get(), L"Count", DISPATCH_PROPERTYGET, {}, countv))) return rows;
  Variant count;
  if (FAILED(::VariantChangeType(count.put(), countv.get(), 0, VT_I4))) return rows;
  long n = count.get()->lVal;
  while (static_cast<int>(rows.size()) < kMaxRows) {
    Variant eof;
    if (FAILED(invoke(rs.get(), L"EOF", DISPATCH_PROPERTYGET, {}, eof)) || eof.type() != VT_BOOL ||
        eof.get()->boolVal != VARIANT_FALSE)
      break;
    std::vector<std::string> row;
    for (long i = 0; i < n; ++i) {
      Variant itemv;
      std::string value;
      if (SUCCEEDED(invoke(fields.get(), L"Item", DISPATCH_PROPERTYGET | DISPATCH_METHOD, {intArg(i)}, itemv)))
        if (ComPtr<IDispatch> item = dispatchOf(itemv)) {
          Variant v;
          if (SUCCEEDED(invoke(item.get(), L"Value", DISPATCH_PROPERTYGET, {}, v))) value = text(v);
        }
      row.push_back(std::move(value));
    }
    rows.push_back(std::move(row));
    Variant moved;
    if (FAILED(invoke(rs.get(), L"MoveNext", DISPATCH_METHOD, {}, moved))) break;
  }
  return rows;
}

std::vector<std::string> Guard::omegaFolders(const std::string& exe) {
  std::vector<std::string> out;
  std::string program = folderOf(exe);
  auto rows = jetRows_(joinPath(program, "Omega.mdb"),
                       "SELECT C100_AdresarSuboru, C101_MenoSuboru FROM T002_PripojeneFirmy");
  for (const auto& row : rows) {
    if (row.size() < 2) continue;
    std::string folder = row[0], name = row[1];
    auto trimmed = [](std::string s) {
      std::size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
      return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    folder = trimmed(folder);
    name = trimmed(name);
    if (folder.empty() || name.empty()) continue;
    if (!isAbs(folder)) folder = joinPath(program, folder);
    folder = cleanPath(folder);
    // A drive root (its folder is itself) holds the company under its file name.
    if (folderOf(folder) == folder) folder = joinPath(folder, name);
    out.push_back(folder);
  }
  return out;
}

}  // namespace korvel::app
