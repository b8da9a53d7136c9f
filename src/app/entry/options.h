// The command line, read with the rules of Go's flag package: "-x" and "--x"
// alike, a value as the next argument or after "=", a boolean takes a value
// only after "=", parsing stops at the first word that is no option.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvel::app {

struct Options {
  std::string server;  // defaults to the built-in address
  std::string exe;
  bool autostart = true;
  bool version = false;
  std::int64_t afterUpdate = 0;
  bool sessionWorker = false;
  std::uint32_t session = 0;
  bool enableSide = false;
  std::vector<std::string> rest;  // the words after the options
};

enum class ParseResult { Ok, Help, Bad };

// Parses args (after the program name). On Help or Bad, message holds what
// to print to standard error: the error line (for Bad) and the usage.
ParseResult ParseOptions(const std::vector<std::string>& args, const std::string& program,
                         const std::string& defaultServer, Options& out, std::string& message);

// The usage text, options sorted by name as Go prints them.
std::string Usage(const std::string& program, const std::string& defaultServer);

}  // namespace korvel::app
