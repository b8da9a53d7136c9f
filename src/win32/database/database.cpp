#include "win32/database/database.h"

#include <climits>
#include <map>
#include <utility>

#include "core/failure.h"
#include "core/format.h"
#include "win32/database/value_text.h"

namespace korvel::win32 {

namespace {

// Errors in the statement (DB_E_ERRORSINCOMMAND).
constexpr HRESULT kErrorsInCommand = static_cast<HRESULT>(0x80040E14);
// The ADO schema of tables.
constexpr long kSchemaTables = 20;
// Seconds a statement may run.
constexpr long kCommandTimeout = 60;

struct dbConn {
  ComPtr<IDispatch> conn;
  bool rollback = false;
};

// Touched only on the executor thread.
std::map<std::int64_t, dbConn> dbConns;
std::int64_t nextDB = 1;

// A provider's text, trimmed; "" when it says nothing.
std::string said(const std::string& text) {
  std::string trimmed(trimSpace(text));
  return trimmed == "<nil>" ? "" : trimmed;
}

// The text of a failure through the connection's Errors collection, its
// first error's description, else oleMsg.
std::string connMsg(IDispatch* conn, const OleError& err) {
  Variant errorsv;
  if (!GetProperty(conn, L"Errors", {}, errorsv)) {
    if (ComPtr<IDispatch> errors = DispatchValue(errorsv)) {
      Variant countv;
      long count = 0;
      if (!GetProperty(errors.get(), L"Count", {}, countv) && IntValue(countv, count) && count > 0) {
        Variant itemv;
        if (!GetProperty(errors.get(), L"Item", CallArgs().Int(0), itemv)) {
          if (ComPtr<IDispatch> item = DispatchValue(itemv)) {
            Variant desc;
            if (!GetProperty(item.get(), L"Description", {}, desc) && desc.type() == VT_BSTR) {
              std::string text = said(BstrText(desc.get()->bstrVal));
              if (!text.empty()) return text;
            }
          }
        }
      }
    }
  }
  return oleMsg(err);
}

// A property that must be read, else the operation fails.
void prop(IDispatch* obj, std::wstring_view name, const CallArgs& args, Variant& out) {
  if (OleError e = GetProperty(obj, name, args, out)) core::Fail("ADO %s: %s", e.member, oleMsg(e));
}

void fieldsOf(IDispatch* rs, Table& t) {
  Variant fieldsv;
  prop(rs, L"Fields", {}, fieldsv);
  ComPtr<IDispatch> fields = DispatchValue(fieldsv);
  Variant countv;
  prop(fields.get(), L"Count", {}, countv);
  long n = 0;
  IntValue(countv, n);
  t.Names.emplace();
  t.Types.emplace();
  for (long i = 0; i < n; ++i) {
    Variant itemv;
    prop(fields.get(), L"Item", CallArgs().Int(i), itemv);
    ComPtr<IDispatch> field = DispatchValue(itemv);
    Variant name, type;
    prop(field.get(), L"Name", {}, name);
    prop(field.get(), L"Type", {}, type);
    long ty = 0;
    IntValue(type, ty);
    t.Names->push_back(name.type() == VT_BSTR ? BstrText(name.get()->bstrVal) : "");
    t.Types->push_back(static_cast<std::int32_t>(ty));
  }
}

void readRows(IDispatch* rs, std::size_t count, std::int64_t max, Table& t) {
  if (count == 0) return;
  Variant eof;
  prop(rs, L"EOF", {}, eof);
  long e = 0;
  if (eof.type() == VT_BOOL) e = eof.get()->boolVal;
  else IntValue(eof, e);
  if ((e & 0xFFFF) != 0) return;

  // One row beyond max tells whether there are more; at the largest count
  // that fits the call's 32-bit argument, all remaining rows are asked for.
  long want = max >= 0 && max < LONG_MAX ? static_cast<long>(max + 1) : -1;
  Variant rows;
  if (OleError err = CallMethod(rs, L"GetRows", CallArgs().Int(want), rows)) core::Fail("ADO GetRows: %s", oleMsg(err));
  SAFEARRAY* array = rows.get()->parray;
  if (rows.type() != (VT_ARRAY | VT_VARIANT) || !array || ::SafeArrayGetElemsize(array) != sizeof(VARIANT))
    core::Fail("ADO GetRows: no array (VT %d)", rows.type());
  UINT dims = ::SafeArrayGetDim(array);
  if (dims < 1 || dims > 2) core::Fail("ADO GetRows: an array of %d dimensions", dims);
  unsigned long long elements = 1;
  for (UINT d = 1; d <= dims; ++d) elements *= ArrayDimSize(array, d);
  ArrayData data;
  if (HRESULT hr = data.Access(array); FAILED(hr)) core::Fail("SafeArrayAccessData: 0x%X", static_cast<std::uint32_t>(hr));
  const VARIANT* cells = static_cast<const VARIANT*>(data.get());
  unsigned long long available = elements / count;
  for (unsigned long long j = 0;; ++j) {
    if (j >= available) break;
    if (max >= 0 && j >= static_cast<unsigned long long>(max)) {
      t.More = true;
      break;
    }
    std::vector<std::string> row;
    row.reserve(count);
    for (std::size_t i = 0; i < count; ++i) row.push_back(variantText(cells[j * count + i]));
    if (!t.Rows) t.Rows.emplace();
    t.Rows->push_back(std::move(row));
  }
}

// Reads a recordset into a table; closes and releases it on every way out.
Table recordset(ComPtr<IDispatch> rs, std::int64_t max) {
  ScopeExit close([&] {
    Variant ignored;
    CallMethod(rs.get(), L"Close", {}, ignored);
  });
  Table t;
  fieldsOf(rs.get(), t);
  readRows(rs.get(), t.Names->size(), max, t);
  return t;
}

std::tuple<Table, core::Error> query(const Variant& result, std::int64_t max) {
  ComPtr<IDispatch> rs = DispatchValue(result);
  if (!rs) return {Table{}, {}};
  return {recordset(std::move(rs), max), {}};
}

}  // namespace

std::string oleMsg(const OleError& err) {
  if (std::string d = said(err.description); !d.empty()) return d;
  if (err.exception && err.scode == kErrorsInCommand) return "syntax error in the statement (the provider gave no text)";
  return core::Format("COM error 0x%08X (the provider gave no text)", static_cast<std::uint32_t>(err.code()));
}

std::tuple<std::int64_t, core::Error> DBOpen(std::string connString, bool rollback) {
  ComPtr<IUnknown> object;
  if (core::Error e = CreateObject(L"ADODB.Connection", object))
    return {0, core::Error::New(core::Format("ADO is not available: %v", e))};
  ComPtr<IDispatch> conn;
  if (core::Error e = DispatchOf(object, conn)) return {0, core::Error::New(core::Format("ADO: %v", e))};
  object.reset();
  Variant ignored;
  if (OleError e = CallMethod(conn.get(), L"Open", CallArgs().Text(connString), ignored))
    return {0, core::Error::New(oleMsg(e))};
  Variant timeout;
  timeout.get()->vt = VT_I4;
  timeout.get()->lVal = kCommandTimeout;
  PutProperty(conn.get(), L"CommandTimeout", timeout);
  if (rollback) {
    if (OleError e = CallMethod(conn.get(), L"BeginTrans", {}, ignored))
      return {0, core::Error::New(core::Format("no transaction: %s", oleMsg(e)))};
  }
  std::int64_t handle = nextDB++;
  dbConns[handle] = dbConn{std::move(conn), rollback};
  return {handle, {}};
}

void DBClose(std::int64_t handle) {
  auto it = dbConns.find(handle);
  if (it == dbConns.end()) return;
  dbConn c = std::move(it->second);
  dbConns.erase(it);
  Variant ignored;
  if (c.rollback) CallMethod(c.conn.get(), L"RollbackTrans", {}, ignored);
  CallMethod(c.conn.get(), L"Close", {}, ignored);
}

std::tuple<Table, core::Error> DBQuery(std::int64_t handle, std::string statement, std::int64_t max) {
  auto it = dbConns.find(handle);
  if (it == dbConns.end()) return {Table{}, core::Error::New("database is not open")};
  IDispatch* conn = it->second.conn.get();
  Variant result;
  if (OleError e = CallMethod(conn, L"Execute", CallArgs().Text(statement), result))
    return {Table{}, core::Error::New(connMsg(conn, e))};
  return query(result, max);
}

std::tuple<Table, core::Error> DBTables(std::int64_t handle) {
  auto it = dbConns.find(handle);
  if (it == dbConns.end()) return {Table{}, core::Error::New("database is not open")};
  IDispatch* conn = it->second.conn.get();
  Variant result;
  if (OleError e = CallMethod(conn, L"OpenSchema", CallArgs().Int(kSchemaTables), result))
    return {Table{}, core::Error::New(oleMsg(e))};
  return query(result, -1);
}

}  // namespace korvel::win32
