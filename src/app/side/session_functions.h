// The questions the assistant's desktop asks Windows about sessions: whether
// child sessions can be used, which child session of this sign-in exists,
// who is signed in to a session and since when, and whether this copy runs
// inside a child session.
//
// The Windows calls sit behind a table of functions: the product uses
// Windows' own (wtsapi32.dll looked up by name in the system folder, since
// older Windows lack the child-session procedures), and a unit test can put
// a session world of its own behind them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvel::app {

// One entry of the list of sessions.
struct SessionEntry {
  std::uint32_t id = 0;
  std::uint32_t state = 0;  // WTS_CONNECTSTATE_CLASS; 6 is WTSListen
};

// Information classes asked of a session.
inline constexpr int kSessionUserName = 5;
inline constexpr int kSessionDomainName = 7;
inline constexpr int kSessionClientName = 10;
inline constexpr int kSessionClientProtocol = 16;
inline constexpr int kSessionInfo = 24;  // the WTSINFOW record

struct SessionFunctions {
  // The Windows session of a process; false when it cannot be read.
  std::function<bool(std::uint32_t pid, std::uint32_t& session)> sessionOf;
  // Whether the procedures the desktop needs exist: WTSEnableChildSessions,
  // WTSGetChildSessionId (wtsapi32.dll) and AtlAxWinInit (atl.dll).
  std::function<bool()> childProcedures;
  // Whether WTSGetChildSessionId alone exists.
  std::function<bool()> childIdProcedure;
  // WTSGetChildSessionId: true and the id on success; on failure false, the
  // id as the call left it (all ones when it set it so) and the error code.
  std::function<bool(std::uint32_t& id, std::uint32_t& error)> childSessionId;
  // WTSIsChildSessionsEnabled succeeded and reported a non-zero flag.
  std::function<bool()> childSessionsEnabled;
  // WTSQuerySessionInformationW of the current server: a copy of the bytes.
  std::function<bool(std::uint32_t id, int infoClass, std::string& bytes)> sessionQuery;
  // WTSEnumerateSessionsW of the current server.
  std::function<bool(std::vector<SessionEntry>& out)> sessions;
  // WTSLogoffSession of the current server, waiting; 0 or the error code.
  std::function<std::uint32_t(std::uint32_t id)> logoff;
  // This computer's name; false when it cannot be read.
  std::function<bool(std::string& name)> computerName;
  // The values "EditionID" and "InstallationType" of the key of Windows'
  // current version in HKLM; false when the key cannot be opened for reading
  // (a missing value reads as "").
  std::function<bool(std::string& edition, std::string& installation)> windowsEdition;
  // Milliseconds since the computer started (GetTickCount64).
  std::function<std::uint64_t()> tickCount;
  // Unix time in seconds.
  std::function<std::int64_t()> unixNow;
  // The process can be opened with limited query rights and still runs.
  std::function<bool(std::uint32_t pid)> running;
};

// The table in use; Windows' functions unless a test replaced them.
SessionFunctions& sessionFunctions();
// Windows' own functions.
SessionFunctions windowsSessionFunctions();

// What Windows tells of this sign-in's child session.
struct ChildSession {
  std::uint32_t id = 0;
  bool exists = false;
  bool known = false;  // false: Windows does not tell
};

// sessionOf through the table.
bool sessionOf(std::uint32_t pid, std::uint32_t& session);
// This process's session through the table.
bool ownSession(std::uint32_t& session);

bool SideSupported();
bool childSessionsEnabled();
ChildSession childSessionKnown();
std::uint32_t ChildSessionNow();
bool noChildByList();
bool sessionQuery(std::uint32_t id, int infoClass, std::string& bytes);
// The answer of sessionQuery read as UTF-16 up to the first NUL, as UTF-8.
std::string sessionText(std::uint32_t id, int infoClass, bool* ok = nullptr);
bool fromHere(std::uint32_t id);
// The session's logon time, FILETIME ticks; 0 when unknown.
std::int64_t logonTime(std::uint32_t id);
// The computer's start, Unix seconds.
std::int64_t bootTime();
bool alive(std::uint32_t pid, std::uint32_t session);
// A FILETIME logon time lies within [at - 5 s, at + 60 s] (Unix seconds).
bool signedInSince(std::int64_t logonFiletime, std::int64_t at);
// FILETIME ticks as Unix seconds.
std::int64_t filetimeUnix(std::int64_t filetime);

// The sessions of this computer but session 0 and listening ones: the user
// as domain + "\" + user name ("" without a user name), and whether both
// texts could be read.
struct UserSession {
  std::uint32_t id = 0;
  std::string user;
  bool known = false;
};
std::vector<UserSession> userSessions();
// The session is listed with a known, non-empty user that no other listed
// session has (ignoring case), and no other listed session has an unknown user.
bool loneSession(std::uint32_t id, const std::vector<UserSession>& sessions);

// Whether this copy runs inside a Windows child session (the assistant's
// own desktop or another program's), from the mark of the data folder dir
// or the session's own properties.
bool InSideSession(const std::string& dir);

}  // namespace korvel::app
