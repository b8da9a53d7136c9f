// What the session asks of the connectors. These parts of the app are not
// built in this version: data requests are answered with an error that says
// so, and no ABRA Flexi or ONIX hook or watcher runs.
#include "app/session/client.h"

namespace korvel::app {

namespace {

void notBuilt(Client& c, const Conn& conn, const protocol::Msg& request, const char* replyType, const char* what) {
  protocol::Msg answer;
  answer.Type = replyType;
  answer.Seq = request.Seq;
  answer.Err = core::Format("%s requests are not built in this version of the agent", what);
  c.sendOn(conn, answer);
}

}  // namespace

void Client::flexi(const Conn& conn, const protocol::Msg& msg) {
  notBuilt(*this, conn, msg, "flexireply", "ABRA Flexi");
}

void Client::watchFlexiLogin(std::stop_token) {}
void Client::useONIXAPI() {}

}  // namespace korvel::app
