// The stand-in's database: a small table set read from a script file, the
// statements it understands, and the record of what it received.
//
// The script is UTF-8, one directive a line, fields apart by tabs:
//   table   NAME
//   column  NAME  ADO-TYPE-NUMBER
//   row     CELL  CELL ...
//   repeat  N     CELL  CELL ...      N rows; "%d" in a cell is the row number from 1
//   fail    STATEMENT  0xCODE  EXCEPTION-DESCRIPTION  ERRORS-DESCRIPTION
//   quirk   TABLE  getrows-int | getrows-bytes
// A cell is null, empty, s:TEXT (\r \n \t \\ escapes), i1: i2: i4: i8: ui1: ui4:
// ui8: r4: r8: cy: (the raw 1/10,000 count) date: (an OLE date) bool:0|1
// bytes:N (a byte array of N bytes) or dec:HIGH32:LOW64:SCALE:NEGATIVE.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

namespace adostandin {

struct Column {
  std::wstring name;
  long type = 202;
};

struct Table {
  std::wstring name;
  std::vector<Column> columns;
  std::vector<std::vector<std::string>> rows;  // cell specs
  std::string quirk;
};

// A statement the script makes fail the way a provider fails it.
struct Failing {
  std::wstring statement;
  HRESULT code = E_FAIL;
  std::wstring description;  // of the exception; may be empty
  std::wstring errors;       // the connection's Errors item; empty: no item
};

struct Database {
  std::vector<Table> tables;
  std::vector<Failing> failing;
  Table* find(const std::wstring& name);
};

// Reads a script; false (and why) when the file cannot be read or is malformed.
bool LoadScript(const std::wstring& path, Database& out, std::wstring& problem);
// The value of a cell spec.
HRESULT MakeVariant(const std::string& spec, VARIANT* out);

std::wstring Widen(const std::string& s);
std::string Narrow(const std::wstring& s);
bool SameText(const std::wstring& a, const std::wstring& b);
std::wstring Trim(const std::wstring& s);

// Appends one line to the record beside the script (path + ".log").
void Record(const std::wstring& scriptPath, const std::wstring& line);

}  // namespace adostandin
