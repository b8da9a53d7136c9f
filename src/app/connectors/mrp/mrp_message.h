// The road of an "mrp" message: the request decoded and checked, the work
// gate taken alone, MRP-K/S as the program in use, the kept connection and
// its fingerprints compared with the service's, one command-line run, the
// outcome words, the refusal list kept, and the "mrpreply".
#pragma once

#include <string>

#include "app/session/client.h"
#include "core/error.h"
#include "protocol/login.h"
#include "protocol/mrp/conn.h"
#include "protocol/mrp/request.h"
#include "protocol/msg.h"

namespace korvel::app {

// The "mrpreply" of one "mrp" message: text (the reply's JSON) or err.
protocol::Msg mrpAnswer(Client& c, const Conn& conn, const protocol::Msg& msg);
// The kept login "mrp" (read under loginMu) and its connection; false when
// no usable connection is kept: an invalid record or a password of fewer
// than 8 characters.
bool keptMRPConn(Client& c, protocol::Login& login, protocol::MRPConn& kept);
core::Error runMRP(Client& c, const Conn& conn, const protocol::Msg& msg, protocol::MRPReply& reply);
// Notes or clears one refusal of the kept connection's MRP user.
void mrpDenyNote(Client& c, const protocol::MRPConn& conn, const std::string& command, int result);

}  // namespace korvel::app
