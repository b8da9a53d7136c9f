// The tests' side of the ADO stand-in (tests/standins/ado_standin): its
// registration as "ADODB.Connection" in the test prefix, and a database of
// its own kind, a table script in a temporary folder, with the record of
// what the stand-in received.
#pragma once

#include <string>
#include <vector>

#include "support/files.h"

namespace korvel::test {

// Registers ado_standin.dll (beside the test program) for the current
// user as the class of "ADODB.Connection"; the same for every test.
void RegisterAdoStandin();

// A table script file; see tests/standins/ado_standin/script.h.
class AdoDatabase {
 public:
  // Writes the script to name in the folder.
  AdoDatabase(const TempDir& dir, const std::wstring& name, const std::string& script);
  const std::wstring& path() const { return path_; }
  std::string pathUTF8() const;
  // A read-only Jet connection string to the file.
  std::string JetConnection() const;
  // What the stand-in recorded, line by line ("execute SELECT ...", "begin",
  // "rollback", "getrows 11", "close", ...).
  std::vector<std::string> Record() const;
  // The statements it was asked to execute, in order.
  std::vector<std::string> Statements() const;

 private:
  std::wstring path_;
};

}  // namespace korvel::test
