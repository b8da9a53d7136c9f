// The operations that fill a program's own sign-in window with the login
// the user keeps in the Korvel app (reached through the login hooks, never
// read here): POHODA/PAMICA's user sign-in dialog, KROS Omega's and Olymp's
// WinForms sign-in windows and MRP-K/S's TInUsrLogForm. They run on the
// executor thread only. Their result is a word ("ok", "no_account",
// "rejected", "not_login", "not_filled", "conn_changed") or, for MRP-K/S,
// a sentence saying why nothing was logged in.
#pragma once

#include <string>

#include "win32/dispatch/call_reply.h"

namespace korvel::win32 {

// The operation "ProgramLogin": fills window h of program key.
std::string ProgramLogin(Handle h, std::string key);
// The operation "ProgramLoginConn": as ProgramLogin, but "conn_changed"
// (nothing typed) unless conn is empty or the id of the program's kept
// connection.
std::string ProgramLoginConn(Handle h, std::string conn, std::string key);
// The operation "KeptLoginRefused": the program refused what ProgramLogin
// typed last for key; marks that login refused when it is still the kept
// one. True when a typed login was remembered for key.
bool KeptLoginRefused(std::string key);

// The fills by program, for a window already recognised.
std::string krosLogin(Handle h, const std::string& key, const std::string& user, const std::string& password);
std::string mrpLogin(Handle h, const std::string& user, const std::string& password);

}  // namespace korvel::win32
