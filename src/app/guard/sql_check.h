// The read-only test of the SQL that "DBQuery" runs on a program database.
// Hand-written scanners: time and stack stay linear in the text, whatever
// the service sends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvel::app {

// The text with every literal blanked to '' and every bracketed or
// backquoted name to [], and the quoted names' contents.
struct SQLParts {
  std::string blanked;
  std::vector<std::string> names;
};
core::Error sqlParts(std::string_view sql, SQLParts& out);

// The first part of a dotted name (database or server) that is not one of
// the program's databases; "" when none.
std::string otherDatabase(std::string_view sql, const std::vector<std::string>& allowed);

// Allows one reading statement without comments that names no other
// database file (Jet) or database or server (SQL Server).
core::Error checkSQL(std::string_view sql, bool jet, const std::vector<std::string>& allowed);

}  // namespace korvel::app
