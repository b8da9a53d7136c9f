// The ABRA Flexi connector as the rest of the app sees it: the start-up's
// target, the "flexi" message (one request at a time, under the shared work
// gate), the sign-in from the app's window, forgetting the login, and the
// watcher that tells the service when the kept login vanishes or returns.
// The kept login "flexi" holds the user, password, server address and, for
// a local https server, the certificate's pin.
#pragma once

#include <windows.h>

#include <string>

#include "app/connectors/flexi/exchange.h"
#include "app/session/client.h"
#include "core/error.h"
#include "protocol/msg.h"

namespace korvel::app {

// "flexi:" and the address of the login kept in dir when it has a user and
// an address; else "".
std::string FlexiTarget(const std::string& dir);

// One "flexi" message: the server's answer, or why there is none.
core::Error runFlexi(Client& c, const Conn& conn, const protocol::Msg& msg, FlexiAnswer& out);
// Its "flexireply": code, mime and text (base64, left out when empty), or err.
protocol::Msg flexiReply(Client& c, const Conn& conn, const protocol::Msg& msg);

// The sign-in: checks the address, asks for the name and password, tests
// them against the server and keeps the login; every outcome is shown.
void flexiLogin(Client& c, const std::string& lang, const std::string& address, HWND parent);
// Forgets the kept login (the chosen program stays).
void forgetFlexi(Client& c);

// Under loginMu: sends the news of the kept login, if any.
void reportFlexiLogin(Client& c);
// The news: a "login" message of a login that vanished (once) or came back.
bool flexiLoginNews(Client& c, protocol::Msg& news);

}  // namespace korvel::app
