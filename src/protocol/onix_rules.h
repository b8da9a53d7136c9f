// The pure rules of ONIX API requests: which methods and paths may be sent.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvel::protocol {

// nil when the method and the path (with an optional query, relative to the
// API's base address) may be sent; else why not.
core::Error ONIXAPIPathOK(std::string_view method, std::string_view path);

// Whether this is the probe request the sign-in uses to test a token.
bool ONIXAPIProbe(std::string_view method, std::string_view path);

// The API's base address (scheme://host/path/api/v1/) of an address the
// user typed, a Swagger page's address or one ending in /api or /api/v1.
core::Error NormalizeONIXAPIURL(std::string_view address, std::string& base);

// The id of a kept connection: 16 hexadecimal digits of SHA-256 over the
// base address, a NUL and the lower-cased database.
std::string ONIXConn(std::string_view base, std::string_view database);

// Whether an answer body is a non-empty JSON list of agendas, each with a
// non-zero "Id" and a non-blank "Name".
bool ONIXAgendasOK(std::string_view body);

// The database an ONIX API token belongs to: tokens begin with ONIX's fixed
// vendor prefix and end in "." and the database name; any other token gives
// "" (no database known). prefix is that vendor prefix, a build setting
// (KORVEL_ONIX_TOKEN_PREFIX); while it is not set no database is known.
std::string ONIXAPITokenDatabase(std::string_view token, std::string_view prefix);
std::string ONIXAPITokenDatabase(std::string_view token);

// A database name: 1 to 63 of letters, digits, "_" first, then also "." and "-".
bool ONIXAPIDatabaseOK(std::string_view name);

}  // namespace korvel::protocol
