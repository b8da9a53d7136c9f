// The database operations: connections opened through ADO by their
// connection string, numbered from 1 per process, queried one statement at a
// time, every cell answered as text. They run on the executor thread (its
// COM apartment); the handles are kept without a lock.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "win32/automation/automation.h"

namespace korvel::win32 {

// The answer of a query: field names, ADO type numbers, rows of texts, and
// whether the result held more rows than were asked for.
struct Table {
  std::optional<std::vector<std::string>> Names;
  std::optional<std::vector<std::int32_t>> Types;
  std::optional<std::vector<std::vector<std::string>>> Rows;
  bool More = false;

  template <class V>
  void Fields(V& v) {
    v("Names", Names);
    v("Types", Types);
    v("Rows", Rows);
    v("More", More);
  }
  bool operator==(const Table&) const = default;
};

// "DBOpen": opens a connection; with rollback, inside a transaction that is
// rolled back when the handle is closed. Answers the handle.
std::tuple<std::int64_t, core::Error> DBOpen(std::string conn, bool rollback);
// "DBClose": rolls back (when so opened) and closes; an unknown handle is
// no error.
void DBClose(std::int64_t handle);
// "DBQuery": runs one statement; at most max rows (negative: all).
std::tuple<Table, core::Error> DBQuery(std::int64_t handle, std::string statement, std::int64_t max);
// "DBTables": the database's tables.
std::tuple<Table, core::Error> DBTables(std::int64_t handle);

// The text of one cell by its variant type.
std::string variantText(const VARIANT& v);

// The text of a failed dispatch call: the provider's description, else a
// text for its code.
std::string oleMsg(const OleError& err);

}  // namespace korvel::win32
