// Connection strings and database names as the guard reads them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::app {

// A main database or catalog name: 1 to 100 of A-Z, a-z, 0-9 and "_".
bool dbName(std::string_view s);

// The pairs of a connection string: keys trimmed and lower-cased, values trimmed.
struct ConnectionParts {
  std::vector<std::string> keys;  // in order
  std::map<std::string, std::string> pairs;
};
// False when a key comes twice (twice names it).
bool parseConnection(std::string_view conn, ConnectionParts& out, std::string& twice);

// Whether a connection string's provider, read as "DBOpen"'s rule reads it,
// is Jet 4.0.
bool jetProvider(std::string_view conn);

// The database handles that a call opened, read from its reply: a plain
// "DBOpen", and each "DBOpen" of a "Batch" that succeeded. jet comes from the
// provider as the rule read it, never from a text elsewhere in the string.
struct OpenedHandle {
  std::int64_t handle = 0;
  bool jet = false;
};
std::vector<OpenedHandle> openedHandles(std::string_view callJSON, std::string_view replyJSON);

}  // namespace korvel::app
