// The files of a command-line run of MRP-K/S: command.xml, which names the
// connection, the command and the paths; result.xml as MRP-K/S writes it
// back; the cleaned result document the service gets; and the test that
// keeps the MRP password out of everything that leaves the computer.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/error.h"
#include "protocol/mrp/conn.h"

namespace korvel::protocol {

// XML character data as command.xml writes it: & < > " ' tab LF CR as
// &amp; &lt; &gt; &#34; &#39; &#x9; &#xA; &#xD;, characters outside XML's
// range and invalid UTF-8 as U+FFFD.
std::string mrpEscape(std::string_view s);

// command.xml: the connection, the password, the command with its profile,
// the data path, the result path and the filter, CR LF after the
// declaration and at the end only.
std::string mrpCommandFile(const MRPConn& conn, std::string_view password, std::string_view command,
                           std::string_view path, std::string_view results,
                           const std::map<std::string, std::string>& filter);

struct MRPResult {
  int Result = 0;
  std::string Message, Detail;
  long long Count = 0;
  std::string Data;  // the inner markup of Data, trimmed
};

// Reads result.xml for the command asked.
core::Error ParseMRPResult(std::string_view data, std::string_view command, MRPResult& out);
// The cleaned one-line result document of parsed values.
std::string mrpResultDocument(std::string_view command, const MRPResult& r);
// ParseMRPResult, then the cleaned document, withheld when it shows the
// password; the clean document is parsed again before it is used.
core::Error mrpCleanResult(std::string_view data, std::string_view password, std::string_view command,
                           std::string& clean, MRPResult& out);
// Whether the data shows the password (plain, escaped either way, in
// Windows-1250, or as the text of XML character data or an attribute).
bool mrpLeaks(std::string_view data, std::string_view password);

}  // namespace korvel::protocol
