// POHODA/PAMICA XML jobs: the service's "xml" message runs the chosen
// program's command line in XML mode on one vetted request, in a job folder
// of its own, and answers with the program's response file or an error.
// Client::xml and Client::runXML (declared with the Client) are the job; the
// pure parts are here for the job and its tests.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace korvel::app {

// Whether db is a database name an XML job may name:
// ^[A-Za-z0-9_.-]{1,100}(?: \(\d{1,3}\))?$ without "..".
bool xmlDatabaseName(const std::string& db);

// The five arguments in double quotes, joined by single blanks, nothing
// escaped. An argument that would change the line's meaning is refused: a
// double quote or NUL anywhere, or a backslash at its end (it would escape
// the closing quote for a program that reads its line by the C rules).
core::Error programCmdLine(const std::vector<std::string>& args, std::string& line);

// The text of "job.ini" (UTF-8; the caller converts it to Windows-1250).
std::string xmlJobINI(const std::string& request, const std::string& response, const std::string& database);

}  // namespace korvel::app
