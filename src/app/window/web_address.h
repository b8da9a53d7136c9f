// Web addresses read by the rules of Go's net/url.Parse, which the service's
// addresses and the view's navigations are judged by: the scheme lower-cased,
// the host (with its port) as written, the path in its escaped form.
#pragma once

#include <optional>
#include <string>

namespace korvel::app {

struct WebAddress {
  std::string scheme;    // lower case; "" when the text has none
  std::string opaque;    // what follows "scheme:" when no "/" follows it
  std::string user;      // the user information before "@", as written
  bool hasUser = false;
  std::string host;      // host and port, as written
  std::string path;      // escaped form, as written
  std::string query;     // after "?", as written
  bool forceQuery = false;
  std::string fragment;  // after "#", as written
  bool hasFragment = false;

  // The address written back as text.
  std::string Text() const;
};

// The address, or none when it does not parse.
std::optional<WebAddress> ParseWebAddress(const std::string& text);

}  // namespace korvel::app
