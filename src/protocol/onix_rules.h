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

// A database name: 1 to 63 of letters, digits, "_" first, then also "." and "-".
bool ONIXAPIDatabaseOK(std::string_view name);

}  // namespace korvel::protocol
