// The app's end of the pipe to the worker on the assistant's desktop: every
// exchange dials its own connection, checks who serves it, carries one
// request and its answer, and closes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>

#include "app/side/pipe_msg.h"
#include "core/error.h"
#include "win32/pipe/pipe.h"

namespace korvel::app {

// A connection to the worker of the child session. The pipe's server must be
// a process in that session, not in this process's own, and run the image
// worker (this executable's own image when worker is ""): a pipe that another
// program made under the name gets nothing.
core::Error dialWorker(std::uint32_t session, win32::PipeConn& out, const std::string& worker = "");

// One message written on the connection.
core::Error sendSide(win32::PipeConn& conn, const sideMsg& m);
// One message read from the connection (a connection that carries one
// answer: nothing read beyond it is kept).
core::Error readSide(win32::PipeConn& conn, sideMsg& out);

// Asks the worker who it is: its build identity and its session.
std::tuple<std::string, std::uint32_t, core::Error> hello(std::uint32_t session, const std::string& worker = "");
// Asks the worker to end; nothing is reported.
void quitWorker(std::uint32_t session, const std::string& worker = "");

// Relays one desktop call on an open connection: sends the call with the
// chosen program, answers each question before a guarded step with go(),
// and gives the raw JSON of the worker's Reply, or a Reply of its own when
// the call could not be sent or its answer was lost.
std::string relayCall(win32::PipeConn& conn, const std::string& call, const std::string& exe,
                      const std::function<bool()>& go);

}  // namespace korvel::app
