// KROS Omega's connected companies: their folders come from Omega's own Jet
// database, read through ADO's dispatch interfaces.
#include <windows.h>
#include <oleauto.h>

#include "app/guard/guard.h"
#include "app/guard/paths.h"
#include "win32/automation/automation.h"

namespace korvel::app {

namespace {

// Ends the reading of a recordset that never reports its end; rows past this count are dropped
// without an error.
constexpr int kMaxRows = 10000;

using win32::CallArgs;
using win32::ComPtr;
using win32::Variant;

// A field's value in its plain text form (numbers in decimal, texts as they
// are); NULL and empty give "".
std::string text(const Variant& v) {
  if (v.type() == VT_NULL || v.type() == VT_EMPTY) return "";
  if (v.type() == VT_BSTR) return win32::BstrText(v.get()->bstrVal);
  // The conversion uses a fixed locale instead of the user's, so a double 1.5 becomes "1.5" even
  // where the user's settings write "1,5".
  Variant s;
  if (FAILED(::VariantChangeTypeEx(s.put(), const_cast<VARIANT*>(v.get()), MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT),
                                   0, VT_BSTR)))
    return "";
  return win32::BstrText(s.get()->bstrVal);
}

}  // namespace

// The win32 calls here test true on failure, while IntValue tests true on success. A failure
// during the loop keeps the rows already read.
std::vector<std::vector<std::string>> jetRows(const std::string& file, const std::string& query) {
  std::vector<std::vector<std::string>> rows;
  ComPtr<IUnknown> object;
  ComPtr<IDispatch> conn;
  if (win32::CreateObject(L"ADODB.Connection", object) || win32::DispatchOf(object, conn)) return rows;
  object.reset();
  Variant ignored;
  if (win32::CallMethod(conn.get(), L"Open",
                        CallArgs().Text("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + file + ";Mode=Read;"), ignored))
    return rows;
  // Set up only once Open has succeeded, so each return below closes the connection. Being
  // declared after conn, it runs before conn is released.
  win32::ScopeExit close([&] {
    Variant r;
    win32::CallMethod(conn.get(), L"Close", {}, r);
  });
  Variant rsv;
  if (win32::CallMethod(conn.get(), L"Execute", CallArgs().Text(query), rsv)) return rows;
  ComPtr<IDispatch> rs = win32::DispatchValue(rsv);
  if (!rs) return rows;
  // Fetched once for all rows: ADO's Fields collection follows the current record, so the same
  // object gives new values after MoveNext.
  Variant fieldsv;
  if (win32::GetProperty(rs.get(), L"Fields", {}, fieldsv)) return rows;
  ComPtr<IDispatch> fields = win32::DispatchValue(fieldsv);
  if (!fields) return rows;
  Variant countv;
  long n = 0;
  if (win32::GetProperty(fields.get(), L"Count", {}, countv) || !win32::IntValue(countv, n)) return rows;
  while (static_cast<int>(rows.size()) < kMaxRows) {
    Variant eof;
    if (win32::GetProperty(rs.get(), L"EOF", {}, eof) || eof.type() != VT_BOOL || eof.get()->boolVal != VARIANT_FALSE)
      break;
    std::vector<std::string> row;
    for (long i = 0; i < n; ++i) {
      Variant itemv;
      std::string value;
      // A field that cannot be read still adds "", which keeps later columns at their index;
      // omegaFolders relies on row[0] and row[1].
      if (!win32::GetProperty(fields.get(), L"Item", CallArgs().Int(i), itemv))
        if (ComPtr<IDispatch> item = win32::DispatchValue(itemv)) {
          Variant v;
          if (!win32::GetProperty(item.get(), L"Value", {}, v)) value = text(v);
        }
      row.push_back(std::move(value));
    }
    rows.push_back(std::move(row));
    Variant moved;
    // Without this stop a failed move would read the same record again until kMaxRows.
    if (win32::CallMethod(rs.get(), L"MoveNext", {}, moved)) break;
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
    // An empty folder must not reach joinPath, which would answer the program's own folder for it.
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
