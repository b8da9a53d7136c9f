// The kept login of product "mrp" as the MRP-K/S connector sees it: the
// connection record built from it, the text the service learns of it, and
// the page's MRP-K/S sign-in and forgetting.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "core/error.h"
#include "protocol/login.h"
#include "protocol/mrp/conn.h"

namespace korvel::app {

class Client;

// The connection record of a kept login: the API fields only with a key of
// exactly 32 bytes; never the password or the key.
protocol::MRPConn mrpConn(const protocol::Login& login);

// The "login" message's text for product "mrp": the connection's JSON, or ""
// when no usable connection is kept (an invalid record or a password of
// fewer than 8 characters). Never the password or the key.
std::string shownMRP(const protocol::Login& login);

// A text in the page's language: Slovak, Czech, English.
using MRPPicker = std::function<std::string(const std::string& sk, const std::string& cs, const std::string& en)>;

// The user's text for the field that MRPConn::Field names; "" for a field
// without one (the API fields, which the sign-in does not keep).
std::string mrpFieldText(const std::string& key, const MRPPicker& pick);
// The user's text for a failed test export: the known refusals by identity,
// result 3, else where the details are.
std::string mrpCheckText(const core::Error& err, int result, const MRPPicker& pick);

// The page's MRP-K/S sign-in: the connection's public details as JSON, the
// MRP user and password from the credential prompt, a test export, and the
// login kept. Runs on a task of its own (byUser); talks to the user through
// message boxes only.
void mrpLogin(Client& c, const std::string& lang, const std::string& text, HWND parent);
// The page's logout of product "mrp": the connection goes, the refusal list
// stays.
void forgetMRP(Client& c, const MRPPicker& pick);

}  // namespace korvel::app
