// The addresses of the KROS account's sign-in pages: which page is the
// sign-in page a KROS desktop program opened (an OpenID Connect
// authorization for the client "Kros.Desktop" that sends the browser back to
// the program's loopback address), and which address the browser reached
// afterwards. URLs are read as the web reads them: scheme, authority, path
// (percent-decoded) and query.
#pragma once

#include <string>
#include <string_view>

namespace korvel::protocol {

struct URLParts {
  std::string scheme;    // lower case
  bool authority = false;  // "//" followed
  std::string host;      // host and port as written ("localhost:5123")
  std::string hostname;  // the host without port and IPv6 brackets
  std::string port;      // digits, "" when none
  std::string path;      // percent-decoded
  std::string rawQuery;  // after "?", before "#"
};

// Parses an absolute or relative URL; false when it is not one (control
// characters, bad percent escapes, a port that is not digits, a host with
// characters no host holds).
bool parseURL(std::string_view text, URLParts& out);
// The first value of key in a query, percent- and "+"-decoded; false when
// the query has none.
bool queryValue(std::string_view rawQuery, std::string_view key, std::string& out);

// The KROS account service's host, a build setting.
std::string_view KROSHost();

// Whether address is the KROS account's sign-in page for a KROS desktop
// program; redirect is then the program's loopback callback.
bool loginRedirect(std::string_view address, URLParts& redirect);
// Whether address is the program's callback with an authorization code:
// the browser was sent back to the program signed in.
bool backInProgram(std::string_view address, const URLParts& redirect);
// Whether address is another page of the KROS account host, not one of its
// protocol endpoints ("/connect/").
bool krosOtherPage(std::string_view address);
// Whether a browser's address bar text shows the sign-in page.
bool krosAddressBar(std::string_view text);

}  // namespace korvel::protocol
