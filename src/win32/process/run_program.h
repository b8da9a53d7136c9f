// Running an outside program to its end: the accounting programs' command
// lines (XML jobs) are run this way, here and by the worker on the
// assistant's own desktop.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <tuple>

#include "core/error.h"

namespace korvel::win32 {

// Starts exe with line as the process's whole command line, verbatim, in
// the working folder dir, inside a job object; waits until it ends. When
// the deadline passes or stop is requested first, the process and all it
// started (its job) are ended. A program that ended by itself is never cut
// short: what it started goes on.
// Answers the exit code (-1 when the process never reached an exit) and the
// error: the failure to start or wait, or the report of a non-zero exit.
// Neither the error nor anything logged holds the command line: it may hold
// a password.
std::tuple<int, core::Error> RunProgram(const std::string& exe, const std::string& line, const std::string& dir,
                                        std::chrono::steady_clock::time_point deadline, std::stop_token stop = {});

}  // namespace korvel::win32
