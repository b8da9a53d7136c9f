// One command-line run of MRP-K/S: a private run folder that only the
// Windows user can open, command.xml (with the kept MRP password) and the
// import document written there, mrpks.exe started suspended inside a job
// object that ends it with us, a time limit, and what MRP-K/S left behind
// (result file, exported files, its log's new lines) turned into a reply or
// a precise error. The run folder, command.xml with it, is removed however
// the run ends; what a crash of ours leaves is removed by the next run or
// at start.
//
// Callers hold the Client's work gate exclusively, so one run at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "core/error.h"
#include "protocol/mrp/conn.h"
#include "protocol/mrp/request.h"

namespace korvel::app {

// The runs' common folder's name under the data folder.
extern std::string mrpRunDir;
// The time limit of a run (5 minutes; tests shorten it).
extern std::chrono::milliseconds mrpRunLimit;

core::Error mrpRun(const std::string& exe, const protocol::MRPConn& conn, const std::string& password,
                   const protocol::MRPRequest& req, protocol::MRPReply& reply);

// %LOCALAPPDATA%\Trindle\ + mrpRunDir.
core::Error mrpBase(std::string& out);
// Removes an earlier run's folder unless an mrpks.exe started for it runs.
core::Error mrpCleanup(const std::string& path);
// Whether an mrpks.exe whose command line names the folder runs.
bool mrpRunning(const std::string& path);
// Makes the folder with the list that admits the user alone, or puts that
// list on an existing folder.
core::Error mrpOwnDir(const std::string& path);
// Removes a folder with all it holds, with retries; a failure is logged.
void mrpRemove(const std::string& path);

// The command-line logs' sizes before a run, and their text added since.
std::map<std::string, std::int64_t> mrpLogSizes();
std::string mrpLogAdded(const std::map<std::string, std::int64_t>& sizes);
// Whether the run's log shows that MRP-K/S began the command.
bool mrpStarted(const std::string& log);

}  // namespace korvel::app
