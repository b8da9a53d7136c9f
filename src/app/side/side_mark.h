// The mark file "side-session.json" of the data folder: which child session
// of this sign-in is the app's, so that the next start of the app finds the
// same child session again and a copy started inside it knows it is there.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/json.h"

namespace korvel::app {

struct sideMark {
  std::uint32_t parent = 0;        // the Windows session of the app that wrote it
  std::uint32_t pid = 0;           // the app's process id
  std::uint32_t child = 0;         // the owned child session (0: none)
  std::int64_t logon = 0;          // the parent session's logon time (FILETIME)
  std::int64_t at = 0;             // when it was written, Unix seconds
  std::int64_t childLogon = 0;     // the child session's logon time
  std::uint32_t candidate = 0;     // a child session that may be the app's (only when child is 0)
  std::int64_t candidateLogon = 0;  // the candidate's logon time
  template <class V>
  void Fields(V& v) {
    using core::json::kOmitEmpty;
    v("parent", parent);
    v("pid", pid);
    v("child", child);
    v("logon", logon);
    v("at", at);
    v("childLogon", childLogon, kOmitEmpty);
    v("candidate", candidate, kOmitEmpty);
    v("candidateLogon", candidateLogon, kOmitEmpty);
  }
  bool operator==(const sideMark&) const = default;
};

// The mark file's path in the data folder dir.
std::string markPath(const std::string& dir);

// Reads the mark; false when it cannot be read or decoded.
bool readMark(const std::string& dir, sideMark& out);

// Writes the mark to a ".tmp" sibling (owner only) and moves it over the
// mark; a failed move is tried again up to 20 times in all, 50 ms apart, and
// the last error is returned.
core::Error storeMark(const std::string& dir, const sideMark& m);

// Removes the mark; a mark that is already gone is no error.
core::Error removeMark(const std::string& dir);

}  // namespace korvel::app
